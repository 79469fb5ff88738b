/*
 * Folds characters to one case through a table sorted by `da`, and lists the characters that fold
 * to a given one by scanning the whole table.
 */
#include "testo/maiuscole.h"

#include <algorithm>
#include <iterator>

namespace {

struct Piega {
    char32_t da;
    char32_t a;
};

constexpr Piega tabella[] = {
#include "testo/maiuscole_tabella.inc"
};

}  // namespace

char32_t piegaMaiuscole(char32_t punto) {
    if (punto < 0x80) return punto >= 'A' && punto <= 'Z' ? punto + ('a' - 'A') : punto;
    const auto trovata = std::lower_bound(std::begin(tabella), std::end(tabella), punto,
                                          [](const Piega& p, char32_t c) { return p.da < c; });
    return trovata != std::end(tabella) && trovata->da == punto ? trovata->a : punto;
}

std::vector<char32_t> formeMaiuscole(char32_t piegato) {
    std::vector<char32_t> forme;
    // For 'k' this adds 'k' itself, and the table adds 'K' and U+212A, so it must list ASCII
    // capitals even though piegaMaiuscole answers those without it.
    if (piegaMaiuscole(piegato) == piegato) forme.push_back(piegato);
    for (const Piega& p : tabella)
        if (p.a == piegato) forme.push_back(p.da);
    std::sort(forme.begin(), forme.end());
    return forme;
}
