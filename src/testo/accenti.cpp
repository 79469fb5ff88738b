/*
 * Turns text into a plain form for searching, without case or accents, and looks for words in it.
 * aggiungiPiano does the folding, one character at a time, and the other public functions that
 * fold build on it. Words to look for must already be plain, as parolePiane returns them;
 * contienePiano folds only the text.
 */
#include "testo/accenti.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "testo/ricerca.h"
#include "testo/utf8.h"

namespace {

struct FormaSemplice {
    char32_t da;
    // Read through the iterator of lower_bound, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    const char* a;  // its plain form in UTF-8, possibly empty
};

// Must stay sorted by da, since it is searched by halves. Capital letters outside ASCII need
// entries too, because minuscola changes only A-Z.
constexpr FormaSemplice tabella[] = {
#include "testo/accenti_tabella.inc"
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A Hangul syllable's letters, computed as Unicode defines its canonical decomposition.
void aggiungiHangul(std::string& uscita, char32_t sillaba) {
    constexpr char32_t base = 0xAC00;
    constexpr char32_t finali = 28;
    constexpr char32_t mediali = 21;
    const char32_t indice = sillaba - base;
    // The index counts 588 syllables per initial and 28 per vowel. U+D55C has index 10588: initial
    // 18 (U+1112), remainder 4, so vowel 0 (U+1161) and final 4 (U+11AB).
    aggiungiUtf8(uscita, 0x1100 + indice / (mediali * finali));
    aggiungiUtf8(uscita, 0x1161 + (indice % (mediali * finali)) / finali);
    // Final 0 means the syllable has none, so nothing is written for it.
    if (indice % finali != 0) aggiungiUtf8(uscita, 0x11A7 + indice % finali);
}

// Appends the plain form of the character `punto`, whose UTF-8 bytes are `byte`.
void aggiungiCarattere(std::string& uscita, char32_t punto, std::string_view byte) {
    if (punto >= 0xAC00 && punto <= 0xD7A3) {
        aggiungiHangul(uscita, punto);
        return;
    }
    const auto trovato = std::lower_bound(std::begin(tabella), std::end(tabella), punto,
                                          [](const FormaSemplice& p, char32_t c) { return p.da < c; });
    const bool semplice = trovato != std::end(tabella) && trovato->da == punto;
    // An entry with an empty form appends nothing, which is how a combining accent disappears.
    uscita += semplice ? std::string_view(trovato->a) : byte;
}

}  // namespace

void aggiungiPiano(std::string& uscita, std::string_view testo) {
    std::size_t i = 0;
    while (i < testo.size()) {
        const char c = testo[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            uscita += minuscola(c);
            ++i;
            continue;
        }
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        if (n == 0) {
            // 0xFF never occurs in valid UTF-8, so a marked stray byte cannot match a word typed
            // as valid text. Only one byte is skipped, so that reading resumes at the next.
            uscita += '\xFF';
            uscita += c;
            ++i;
            continue;
        }
        aggiungiCarattere(uscita, punto, testo.substr(i, n));
        i += n;
    }
}

std::string inPiano(std::string_view testo) {
    std::string piano;
    aggiungiPiano(piano, testo);
    return piano;
}

std::vector<std::string> parolePiane(std::string_view testo) {
    std::vector<std::string> parole;
    std::size_t i = 0;
    while (i < testo.size()) {
        while (i < testo.size() && blank(testo[i])) ++i;
        const std::size_t inizio = i;
        while (i < testo.size() && !blank(testo[i])) ++i;
        if (i == inizio) break;
        std::string parola = inPiano(testo.substr(inizio, i - inizio));
        // A word made only of combining accents folds to nothing.
        if (!parola.empty()) parole.push_back(std::move(parola));
    }
    return parole;
}

bool soloAscii(std::string_view testo) {
    return std::none_of(testo.begin(), testo.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool contienePiano(std::string_view testo, std::string_view parola, std::string& appoggio) {
    if (soloAscii(testo)) {
        // ASCII text keeps its length and stays ASCII when folded, so a longer word or one with
        // other bytes cannot be in it.
        if (!soloAscii(parola) || parola.size() > testo.size()) return false;
        const char* const fine = testo.data() + testo.size();
        return trovaAscii(testo.data(), fine, parola) != fine;
    }
    appoggio.clear();
    aggiungiPiano(appoggio, testo);
    return appoggio.find(parola) != std::string::npos;
}

Fermate fermatePer(std::string_view parola) {
    bool suoi[256] = {};
    for (const char c : parola) suoi[static_cast<unsigned char>(c)] = true;
    Fermate fermate(0x800 - 0x80, false);
    std::string byte;
    std::string piano;
    for (char32_t punto = 0x80; punto < 0x800; ++punto) {
        byte.clear();
        aggiungiUtf8(byte, punto);
        piano.clear();
        aggiungiPiano(piano, byte);
        // A match consists only of the word's bytes, so a character whose form shares none can be
        // passed over: for "niccolo", ü (u) is passed and ò (o) is a stop. One that folds to
        // nothing must stop the walk, as it may lie between the letters of a match.
        fermate[punto - 0x80] = piano.empty() || std::any_of(piano.begin(), piano.end(), [&](char c) {
                                    return suoi[static_cast<unsigned char>(c)];
                                });
    }
    return fermate;
}
