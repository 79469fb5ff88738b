#include "testo/ricerca.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testo/maiuscole.h"
#include "testo/utf8.h"

namespace {

// Where trovaPiegato finds `cercato` in `testo`, and the text it found; -1 when nowhere.
std::pair<long, std::string> trovaIn(const std::string& testo, std::string_view cercato) {
    const TestoPiegato piegato = piegaTesto(cercato);
    const char* fine = testo.data() + testo.size();
    const char* termine = nullptr;
    const char* trovato = trovaPiegato(testo.data(), fine, piegato, termine);
    if (trovato == fine) return {-1, ""};
    return {trovato - testo.data(), std::string(trovato, termine)};
}

}  // namespace

TEST(PiegaMaiuscole, FoldsEveryScriptOneCharacterForOne) {
    EXPECT_EQ(piegaMaiuscole(U'A'), U'a');
    EXPECT_EQ(piegaMaiuscole(U'z'), U'z');
    EXPECT_EQ(piegaMaiuscole(U'Ü'), U'ü');
    EXPECT_EQ(piegaMaiuscole(U'É'), U'é');
    EXPECT_EQ(piegaMaiuscole(U'И'), U'и');
    EXPECT_EQ(piegaMaiuscole(U'Σ'), U'σ');
    EXPECT_EQ(piegaMaiuscole(U'ς'), U'σ');
    EXPECT_EQ(piegaMaiuscole(U'\u212A'), U'k');  // the Kelvin sign
    EXPECT_EQ(piegaMaiuscole(U'ẞ'), U'ß');       // simple folding: one character, not "ss"
    EXPECT_EQ(piegaMaiuscole(U'€'), U'€');
    EXPECT_EQ(formeMaiuscole(U'k'), (std::vector<char32_t>{U'K', U'k', U'\u212A'}));
    EXPECT_EQ(formeMaiuscole(U'σ'), (std::vector<char32_t>{U'Σ', U'ς', U'σ'}));
}

TEST(TrovaPiegato, FindsTheTextWhateverItsCase) {
    struct Caso {
        std::string testo;
        std::string cercato;
        long dove;
        std::string trovato;
    };
    const Caso casi[] = {
        {"Hans;Müller;1;h@x", "MÜLLER", 5, "Müller"},
        {"Éric;Dupont;2;", "éric", 0, "Éric"},
        {"Иван;Иванов;3;", "иванов", 9, "Иванов"},
        {"mario;ROSSI", "rossi", 6, "ROSSI"},
        {"un grado \xE2\x84\xAA" "elvin", "kelvin", 9, "\xE2\x84\xAA" "elvin"},  // Kelvin sign
        {"Strasse", "STRAßE", -1, ""},                  // no full folding
        {"caf\xE9;Caf\xC9", "caf\xE9", 0, "caf\xE9"},   // Latin-1 bytes: exact, no case
        {"\xC3", "\xC3", 0, "\xC3"},                    // a cut character is a byte
        {"Ab", "abc", -1, ""},
    };
    for (const Caso& c : casi) {
        const auto [dove, trovato] = trovaIn(c.testo, c.cercato);
        EXPECT_EQ(dove, c.dove) << c.testo << " / " << c.cercato;
        EXPECT_EQ(trovato, c.trovato) << c.testo << " / " << c.cercato;
    }
}

// Long texts go sixteen bytes at a time: the sifting must never pass over a place where a
// form of the text starts, wherever it falls in a block and whatever form each character has.
TEST(TrovaPiegato, FindsTheFirstPlaceAsCharacterByCharacterFoldingDoes) {
    const std::string pezzi[] = {"a", "A", "s", "S", "\xC5\xBF" /* long s */, "k",
                                 "\xE2\x84\xAA", "\xC3\xA9", "\xC3\x89", "x", ";", "\xC3"};
    auto piegato = [](const std::string& t) {
        // Folded character by character; a byte that starts no character stands for itself.
        std::u32string u;
        for (std::size_t i = 0; i < t.size();) {
            char32_t punto = 0;
            const std::size_t n = decodificaUtf8(std::string_view(t).substr(i), punto);
            u += n == 0 ? char32_t{0x110000} + static_cast<unsigned char>(t[i])
                        : piegaMaiuscole(punto);
            i += n == 0 ? 1 : n;
        }
        return u;
    };
    std::mt19937 gen(19);
    for (int prova = 0; prova < 3000; ++prova) {
        std::string testo;
        const int n = static_cast<int>(gen() % 60);
        for (int i = 0; i < n; ++i) testo += pezzi[gen() % std::size(pezzi)];
        std::string cercato;
        const int m = 1 + static_cast<int>(gen() % 3);
        for (int i = 0; i < m; ++i) cercato += pezzi[gen() % 10];  // whole characters
        // The expected first place: the first character boundary whose folded text goes on
        // with the folded query.
        const std::u32string q = piegato(cercato);
        long atteso = -1;
        for (std::size_t i = 0; i < testo.size() && atteso < 0; ++i)
            for (std::size_t j = i + 1; j <= testo.size() && atteso < 0; ++j)
                if (piegato(testo.substr(i, j - i)) == q) atteso = static_cast<long>(i);
        ASSERT_EQ(trovaIn(testo, cercato).first, atteso) << "prova " << prova;
    }
}

TEST(TrovaTesto, FindsTheFirstPlaceByteForByte) {
    std::mt19937 gen(7);
    for (int prova = 0; prova < 3000; ++prova) {
        std::string testo;
        const int n = static_cast<int>(gen() % 70);
        for (int i = 0; i < n; ++i) testo += "ab\0\xff"[gen() % 4];
        std::string cercato;
        const int m = 1 + static_cast<int>(gen() % 4);
        for (int i = 0; i < m; ++i) cercato += "ab\0\xff"[gen() % 4];
        const char* fine = testo.data() + testo.size();
        const auto atteso = testo.find(cercato);
        const char* trovato = trovaTesto(testo.data(), fine, cercato);
        ASSERT_EQ(trovato == fine ? std::string::npos
                                  : static_cast<std::size_t>(trovato - testo.data()),
                  atteso)
            << "prova " << prova;
    }
}

// The sifting of sixteen places at a time must stop at the first place a slow walk finds:
// the word in either case of its letters, and with trovaAsciiOAlto any byte from 0x80 on
// but those of the two-byte characters the walk may pass over (here é, not è).
TEST(TrovaAscii, FindsTheFirstPlaceAsASlowWalkDoes) {
    const char pezzi[] = {'a', 'A', 'b', 'B', '1', ';', '\xC3', '\xA9', '\xA8', '\x7F', '\xE2'};
    Fermate fermate(0x800 - 0x80, true);
    fermate[0xE9 - 0x80] = false;
    std::mt19937 gen(23);
    for (int prova = 0; prova < 6000; ++prova) {
        std::string testo;
        const int n = static_cast<int>(gen() % 70);
        for (int i = 0; i < n; ++i) testo += pezzi[gen() % std::size(pezzi)];
        std::string parola;
        const int m = 1 + static_cast<int>(gen() % 3);
        for (int i = 0; i < m; ++i) parola += "ab1;"[gen() % 4];
        // Each byte's stop, worked out from the text: é's two bytes are passed over.
        std::vector<bool> ferma(testo.size());
        for (std::size_t i = 0; i < testo.size(); ++i) {
            const bool e = testo.compare(i, 2, "\xC3\xA9") == 0;
            const bool dopoE = i > 0 && testo.compare(i - 1, 2, "\xC3\xA9") == 0;
            ferma[i] = static_cast<unsigned char>(testo[i]) >= 0x80 && !e && !dopoE;
        }
        long ascii = -1;
        long alto = -1;
        long soloAlto = -1;
        for (std::size_t i = 0; i < testo.size(); ++i) {
            std::string pezzo = testo.substr(i, parola.size());
            for (char& c : pezzo)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (ascii < 0 && pezzo == parola) ascii = static_cast<long>(i);
            if (alto < 0 && (pezzo == parola || ferma[i])) alto = static_cast<long>(i);
            if (soloAlto < 0 && ferma[i]) soloAlto = static_cast<long>(i);
        }
        const char* fine = testo.data() + testo.size();
        const auto dove = [&](const char* p) { return p == fine ? -1L : static_cast<long>(p - testo.data()); };
        ASSERT_EQ(dove(trovaAscii(testo.data(), fine, parola)), ascii) << "prova " << prova;
        ASSERT_EQ(dove(trovaAsciiOAlto(testo.data(), fine, parola, fermate)), alto) << "prova " << prova;
        ASSERT_EQ(dove(trovaAlto(testo.data(), fine, fermate)), soloAlto) << "prova " << prova;
    }
}
