// The loader reads a text in two passes (lines checked, shown and keyed first, records made
// afterwards in list order). These tests hold it to the plain way: every line parsed and
// shown in reading order, each record put in its place by the linear scan of sorted
// insertion, the whole file refused at its first bad line.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/cattura.h"
#include "contact/elenco.h"
#include "storage/rubrica.h"

namespace {

// Sorted insertion as written: scan from the front for the first record with a greater
// surname, or an equal surname and a first name greater or equal.
void inserisciScansione(VetC& elenco, const Contatto& nuovo) {
    std::size_t pos = 0;
    while (pos < elenco.size() && !(elenco[pos].getCognome() > nuovo.getCognome() ||
                                    (elenco[pos].getCognome() == nuovo.getCognome() &&
                                     elenco[pos].getNome() >= nuovo.getNome())))
        ++pos;
    elenco.insert(elenco.begin() + static_cast<std::ptrdiff_t>(pos), nuovo);
}

struct Esito {
    bool caricato;
    std::string schermo;
    std::string errori;
    std::vector<std::string> righe;
};

std::vector<std::string> righe(const VetC& elenco) {
    std::vector<std::string> r;
    for (const auto& c : elenco)
        r.push_back(c.getCognome() + '|' + c.getNome() + '|' + c.getTelefono() + '|' +
                    c.getEmail());
    return r;
}

// The plain way: one line at a time through caricaContatto, then the linear insertion.
Esito caricaRigaPerRiga(const std::string& testo) {
    Cattura cattura("");
    VetC elenco;
    bool caricato = true;
    try {
        VetC letti;
        std::size_t inizio = 0;
        for (auto fine = testo.find('\n'); fine != std::string::npos;
             fine = testo.find('\n', inizio)) {
            caricaContatto(testo.substr(inizio, fine - inizio + 1), letti);
            inizio = fine + 1;
        }
        const std::string coda = testo.substr(inizio);
        if (std::count(coda.begin(), coda.end(), ';') >= 3) caricaContatto(coda + '\n', letti);
        for (const Contatto& c : letti) inserisciScansione(elenco, c);
    } catch (const std::runtime_error& errore) {
        std::cerr << "\n\t\a" << errore.what();
        elenco.clear();
        caricato = false;
    }
    return {caricato, cattura.schermo(), cattura.erroriScritti(), righe(elenco)};
}

Esito caricaTutto(const std::string& testo) {
    Cattura cattura("");
    VetC elenco;
    const bool caricato = caricaTesto(testo, elenco);
    return {caricato, cattura.schermo(), cattura.erroriScritti(), righe(elenco)};
}

// A text of a few lines from a small alphabet, so that equal keys, keys longer than any
// prefix the ordering keeps, NUL bytes, CRs, empty fields, extra ";" in the e-mail, a last
// line without its line end and, now and then, a bad line all turn up.
std::string testoCasuale(std::mt19937& gen) {
    static const std::string alfabeto("aAb\xc3\xa8z\0 \r", 9);
    auto campo = [&] {
        std::string t;
        if (gen() % 4 == 0) t = std::string(10 + gen() % 20, 'x');
        const int lunghezza = static_cast<int>(gen() % 4);
        for (int i = 0; i < lunghezza; ++i) t += alfabeto[gen() % alfabeto.size()];
        return t;
    };
    std::string testo;
    const int quante = static_cast<int>(gen() % 30);
    for (int i = 0; i < quante; ++i) {
        if (gen() % 60 == 0) {
            testo += campo() + ";" + campo() + "\n";  // two fields: incompatible
            continue;
        }
        testo += campo() + ';' + campo() + ';' + std::to_string(i) + ';' + campo();
        if (gen() % 8 == 0) testo += ";altro";
        testo += gen() % 10 == 0 ? "\r\n" : "\n";
    }
    switch (gen() % 4) {
        case 0:
            testo += "ultima;senza;fine;riga";
            break;
        case 1:
            testo += "coda;corta";
            break;
        default:
            break;
    }
    return testo;
}

}  // namespace

TEST(CaricaTesto, ShowsLoadsAndRefusesAsLineByLineLoadingDoes) {
    std::mt19937 gen(2026);
    int rifiutati = 0;
    for (int prova = 0; prova < 2000; ++prova) {
        const std::string testo = testoCasuale(gen);
        const Esito atteso = caricaRigaPerRiga(testo);
        const Esito ottenuto = caricaTutto(testo);
        ASSERT_EQ(ottenuto.caricato, atteso.caricato) << "prova " << prova;
        ASSERT_EQ(ottenuto.schermo, atteso.schermo) << "prova " << prova;
        ASSERT_EQ(ottenuto.errori, atteso.errori) << "prova " << prova;
        ASSERT_EQ(ottenuto.righe, atteso.righe) << "prova " << prova;
        rifiutati += atteso.caricato ? 0 : 1;
    }
    // Both outcomes were really exercised.
    EXPECT_GT(rifiutati, 50);
    EXPECT_LT(rifiutati, 1950);
}
