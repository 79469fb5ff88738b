#include "contact/elenco.h"

#include "../tests/modello.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The list as first written: records by value in a vector.
using Modello = std::vector<Contatto>;

// A short text from a small alphabet, so equal keys, prefixes, case variants, empty fields,
// bytes above 127, NUL and the byte 0x01 that follows a NUL in the ordering keys all turn up
// often; now and then longer than the 24 key bytes the loader orders by first.
std::string testoCasuale(std::mt19937& gen) {
    static const std::string alfabeto("aAbB\xe8\xc3z\0\x01 ", 10);
    std::string t;
    const int lunghezza = static_cast<int>(gen() % 4);
    for (int i = 0; i < lunghezza; ++i) t += alfabeto[gen() % alfabeto.size()];
    if (gen() % 8 == 0) t = std::string(22 + gen() % 6, 'a') + t;
    return t;
}

Contatto casuale(std::mt19937& gen, int serie) {
    std::string nome = testoCasuale(gen);
    std::string cognome = testoCasuale(gen);
    std::string telefono = std::to_string(serie);
    std::string email = testoCasuale(gen);
    // E-mails with ";" and CRs, which the line must carry so that they read back.
    switch (gen() % 16) {
        case 0: email += ";x"; break;
        case 1: email += '\r'; break;
        case 2: email = "\r\r"; break;
        default: break;
    }
    return Contatto(nome, cognome, telefono, email);
}

}  // namespace

TEST(InserisciOrdinato, PlacesRecordsAsTheExamplesSay) {
    const VetC base{Contatto("Luca", "Bianchi", "", ""), Contatto("Mario", "Rossi", "", "")};
    struct Caso {
        Contatto nuovo;
        std::size_t posizione;
    };
    const Caso casi[] = {
        {Contatto("Anna", "Bianchi", "", ""), 0},
        {Contatto("Zeno", "Rossi", "", ""), 2},
        {Contatto("Mario", "Rossi", "nuovo", ""), 1},  // before the equal record
        {Contatto("Zeta", "", "", ""), 0},             // empty surname first
        {Contatto("a", "rossi", "", ""), 2},           // lower case after upper case
        {Contatto("a", "\xe8", "", ""), 2},            // bytes above 127 after ASCII
    };
    for (const auto& caso : casi) {
        VetC elenco = base;
        inserisciOrdinato(elenco, caso.nuovo);
        ASSERT_EQ(elenco.size(), 3u);
        EXPECT_EQ(elenco[caso.posizione].getTelefono(), caso.nuovo.getTelefono())
            << caso.nuovo.getCognome();
        EXPECT_EQ(elenco[caso.posizione].getNome(), caso.nuovo.getNome());
    }
    VetC vuoto;
    inserisciOrdinato(vuoto, Contatto("a", "b", "c", "d"));
    EXPECT_EQ(vuoto.size(), 1u);
}

// Random lists, loaded and then changed at random, against the vector of records: every
// record read back, every line, and every search answer must be the same.
TEST(VetC, BehavesAsAVectorOfRecords) {
    std::mt19937 gen(12345);
    const std::string ricerche[] = {"a", "A", "aa", "\xe8", std::string(1, '\0'), " ", "\r",
                                    "x", "1", "b\r", std::string(23, 'a')};
    for (int prova = 0; prova < 1500; ++prova) {
        // A loaded text first (lines in any order, CR LF now and then, maybe no last line
        // feed), then adds, inserts, deletes and modifies.
        Modello modello;
        std::string testo;
        std::vector<std::uint64_t> inizi;
        const int letti = static_cast<int>(gen() % 30);
        for (int i = 0; i < letti; ++i) {
            const Contatto c(testoCasuale(gen), testoCasuale(gen), std::to_string(i),
                             testoCasuale(gen) + (gen() % 6 == 0 ? ";;" : ""));
            inizi.push_back(testo.size());
            testo += c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail();
            if (i + 1 < letti || gen() % 3 != 0) testo += gen() % 4 == 0 ? "\r\n" : "\n";
            inserisciScansione(modello, c);
        }
        VetC elenco;
        elenco.adotta(testo, inizi);
        ASSERT_EQ(righe(elenco), righe(modello)) << "prova " << prova;

        const int passi = static_cast<int>(gen() % 30);
        for (int passo = 0; passo < passi; ++passo) {
            const Contatto c = casuale(gen, 100 + passo);
            const std::size_t dove = modello.empty() ? 0 : gen() % modello.size();
            switch (gen() % 5) {
                case 0:
                    inserisciScansione(modello, c);
                    inserisciOrdinato(elenco, c);
                    break;
                case 1: {  // insert at an index: where the linear scan puts it
                    inserisciScansione(modello, c);
                    std::size_t pos = 0;
                    while (testoDi(modello[pos]) != testoDi(c)) ++pos;
                    elenco.insert(pos, c);
                    break;
                }
                case 2:
                    if (modello.empty()) break;
                    modello.erase(modello.begin() + static_cast<std::ptrdiff_t>(dove));
                    elenco.erase(dove);
                    break;
                case 3:  // modify: out, then in again by sorted insertion
                    if (modello.empty()) break;
                    modello.erase(modello.begin() + static_cast<std::ptrdiff_t>(dove));
                    elenco.erase(dove);
                    inserisciScansione(modello, c);
                    inserisciOrdinato(elenco, c);
                    break;
                default: {  // append: a surname after every other
                    Contatto ultimo = c;
                    ultimo.setCognome(std::string(3 + static_cast<std::size_t>(passo), '\xff'));
                    modello.push_back(ultimo);
                    elenco.push_back(ultimo);
                    break;
                }
            }
            ASSERT_EQ(elenco.size(), modello.size());
            ASSERT_EQ(elenco.empty(), modello.empty());
        }
        ASSERT_EQ(righe(elenco), righe(modello)) << "prova " << prova;
        if (!modello.empty()) {  // taken out and put back: as it was
            const std::size_t dove = gen() % modello.size();
            const VetC::Tolto tolto = elenco.erase(dove);
            elenco.rimetti(dove, tolto);
            ASSERT_EQ(righe(elenco), righe(modello)) << "prova " << prova;
        }
        for (std::size_t i = 0; i < modello.size(); ++i) {
            const Contatto& c = modello[i];
            std::string_view campo[4];
            elenco.campi(i, campo);
            ASSERT_EQ(testoDi(Contatto(std::string(campo[0]), std::string(campo[1]),
                                       std::string(campo[2]), std::string(campo[3]))),
                      testoDi(c));
            ASSERT_EQ(elenco.riga(i),
                      c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail());
        }
        for (const std::string& cercato : ricerche) {
            const std::vector<std::size_t> attese = posizioniAttese(modello, cercato);
            ASSERT_EQ(elenco.posizioniCon(cercato), attese) << "prova " << prova;
        }
        // The answer kept for the last text is dropped when the list changes.
        if (!modello.empty()) {
            const std::size_t prima = elenco.posizioniCon("a").size();
            const bool conA = testoDi(modello[0]).find('a') != std::string::npos;
            elenco.erase(0);
            EXPECT_EQ(elenco.posizioniCon("a").size(), prima - (conA ? 1 : 0));
        }
        elenco.clear();
        EXPECT_TRUE(elenco.empty());
        EXPECT_TRUE(elenco.posizioniCon("a").empty());
    }
}

// The word-at-a-time comparison against the plain one, for fields of every length up to a few
// words, ending right at the end of the memory that can be read (each byte then read once
// only) or well before it.
TEST(ConfrontaChiaviEntro, OrdersAsConfrontaChiavi) {
    std::mt19937 gen(99);
    static const std::string alfabeto("ab\0\x01\x7f\x80\xff", 7);
    auto campo = [&] {
        std::string t(gen() % 20, 'a');
        for (char& c : t) c = alfabeto[gen() % (gen() % 2 == 0 ? 2 : alfabeto.size())];
        return t;
    };
    auto segno = [](int x) { return (x > 0) - (x < 0); };
    for (int prova = 0; prova < 20000; ++prova) {
        const std::string cognomeA = campo(), nomeA = campo();
        std::string cognomeB = gen() % 2 == 0 ? cognomeA : campo();
        const std::string nomeB = gen() % 2 == 0 ? nomeA : campo();
        if (gen() % 4 == 0 && !cognomeB.empty()) cognomeB.pop_back();
        // a's fields, then b's, then `spazio` bytes that may be read but are no field's.
        const std::size_t spazio = gen() % 2 == 0 ? 0 : 16;
        std::string memoria = cognomeA;
        memoria += nomeA;
        memoria += cognomeB;
        memoria += nomeB;
        memoria.append(spazio, 'z');
        const char* p = memoria.data();
        const ChiaveVista a{{p, cognomeA.size()}, {p + cognomeA.size(), nomeA.size()}};
        p += cognomeA.size() + nomeA.size();
        const ChiaveVista b{{p, cognomeB.size()}, {p + cognomeB.size(), nomeB.size()}};
        const char* limite = memoria.data() + memoria.size();
        ASSERT_EQ(segno(confrontaChiaviEntro(a, b, limite)), segno(confrontaChiavi(a, b))) << prova;
        ASSERT_EQ(segno(confrontaChiaviEntro(b, a, limite)), segno(confrontaChiavi(b, a))) << prova;
    }
}
