#include "contact/elenco.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Sorted insertion written the slow, literal way: scan from the front for the first record
// with a greater surname, or an equal surname and a first name greater or equal.
void inserisciScansione(VetC& elenco, const Contatto& nuovo) {
    long pos = -1;
    for (std::size_t i = 0; pos < 0 && i < elenco.size(); ++i) {
        const auto& c = elenco[i];
        if (c.getCognome() > nuovo.getCognome() ||
            (c.getCognome() == nuovo.getCognome() && c.getNome() >= nuovo.getNome()))
            pos = static_cast<long>(i);
    }
    if (pos < 0)
        elenco.push_back(nuovo);
    else
        elenco.insert(elenco.begin() + pos, nuovo);
}

std::vector<std::string> righe(const VetC& elenco) {
    std::vector<std::string> r;
    for (const auto& c : elenco)
        r.push_back(c.getCognome() + '|' + c.getNome() + '|' + c.getTelefono() + '|' + c.getEmail());
    return r;
}

Contatto casuale(std::mt19937& gen, int serie) {
    // A few short texts from a small alphabet, so equal keys, prefixes, case variants,
    // empty fields and bytes above 127 (and NUL) all turn up often.
    static const std::string alfabeto("aAbB\xe8\xc3z\0 ", 9);
    auto testo = [&] {
        std::string t;
        const int lunghezza = static_cast<int>(gen() % 4);
        for (int i = 0; i < lunghezza; ++i) t += alfabeto[gen() % alfabeto.size()];
        if (gen() % 8 == 0) t = std::string(9, 'a') + t;  // longer than the 8-byte prefix
        return t;
    };
    std::string nome = testo();
    std::string cognome = testo();
    return Contatto(nome, cognome, std::to_string(serie), "");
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

TEST(InserisciOrdinato, MatchesTheLinearScanOnRandomLists) {
    std::mt19937 gen(12345);
    for (int prova = 0; prova < 3000; ++prova) {
        VetC lento;
        VetC veloce;
        const int n = static_cast<int>(gen() % 40);
        for (int i = 0; i < n; ++i) {
            const Contatto c = casuale(gen, i);
            inserisciScansione(lento, c);
            inserisciOrdinato(veloce, c);
        }
        ASSERT_EQ(righe(lento), righe(veloce)) << "prova " << prova;
    }
}

TEST(OrdineInserimento, EqualsInsertingEachRecordInReadingOrder) {
    std::mt19937 gen(777);
    for (int prova = 0; prova < 3000; ++prova) {
        VetC letti;
        VetC lento;
        const int n = static_cast<int>(gen() % 60);
        for (int i = 0; i < n; ++i) {
            letti.push_back(casuale(gen, i));
            inserisciScansione(lento, letti.back());
        }
        std::vector<ChiaveLetta> chiavi;
        for (const auto& c : letti) chiavi.push_back({c.cognomeRif(), c.nomeRif()});
        VetC ordinati;
        for (const std::uint32_t indice : ordineInserimento(chiavi)) ordinati.push_back(letti[indice]);
        ASSERT_EQ(righe(lento), righe(ordinati)) << "prova " << prova;
    }
}
