/*
 * Cuts a display name in two at its first comma or, without one, before its last word; both ways
 * use the same word joiner, so neither field keeps outer or repeated blanks.
 */
#include "contact/nomi.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of `testo` joined by one space.
std::string parole(std::string_view testo) {
    std::string risultato;
    std::size_t i = 0;
    while (i < testo.size()) {
        while (i < testo.size() && blank(testo[i])) ++i;
        const std::size_t inizio = i;
        while (i < testo.size() && !blank(testo[i])) ++i;
        // Only trailing blanks were left; going on would add a space with no word after it.
        if (i == inizio) break;
        if (!risultato.empty()) risultato += ' ';
        risultato.append(testo.substr(inizio, i - inizio));
    }
    return risultato;
}

}  // namespace

NomeDiviso dividiNomeVisualizzato(std::string_view nomeVisualizzato) {
    const std::size_t virgola = nomeVisualizzato.find(',');
    if (virgola != std::string_view::npos)
        return {parole(nomeVisualizzato.substr(virgola + 1)), parole(nomeVisualizzato.substr(0, virgola))};
    std::string tutto = parole(nomeVisualizzato);
    // The words are now one space apart with none at the end, so this space precedes the last
    // word.
    const std::size_t ultimo = tutto.rfind(' ');
    if (ultimo == std::string::npos) return {std::move(tutto), {}};
    return {tutto.substr(0, ultimo), tutto.substr(ultimo + 1)};
}
