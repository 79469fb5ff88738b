/*
 * Looks up a character's terminal width by binary search in a table of code point ranges, which
 * must be sorted and must not overlap.
 */
#include "testo/larghezze.h"

#include <algorithm>
#include <iterator>

namespace {

struct Intervallo {
    char32_t da, a;
    unsigned char colonne;
};

constexpr Intervallo tabella[] = {
#include "testo/larghezze_tabella.inc"
};

}  // namespace

std::size_t colonneCarattere(char32_t c) {
    // The range before the first one starting beyond `c` is the only one that can hold it.
    const auto dopo = std::upper_bound(std::begin(tabella), std::end(tabella), c,
                                       [](char32_t x, const Intervallo& i) { return x < i.da; });
    if (dopo == std::begin(tabella)) return 1;
    const Intervallo& intervallo = *std::prev(dopo);
    return c <= intervallo.a ? intervallo.colonne : 1;
}
