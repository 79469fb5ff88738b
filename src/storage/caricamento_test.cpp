// The loader checks and shows every line, then orders the whole text's records at once. These
// tests hold it to the plain way: every line parsed and shown in reading order, each record
// put in its place in a vector of records by the linear scan of sorted insertion, the whole
// file refused at its first bad line; and then to the same saved file.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../tests/cartella.h"
#include "../tests/cattura.h"
#include "../tests/modello.h"
#include "contact/elenco.h"
#include "storage/disco.h"
#include "storage/rubrica.h"

namespace {

struct Esito {
    bool caricato;
    std::string schermo;
    std::string errori;
    std::vector<std::string> righe;
    std::vector<Contatto> contatti;
};

// The plain way: one line at a time through caricaContatto (each into a list of its own, to
// take the record it parsed), then the linear insertion into a vector.
Esito caricaRigaPerRiga(const std::string& testo) {
    Cattura cattura("");
    std::vector<Contatto> elenco;
    bool caricato = true;
    try {
        auto caricaUna = [&](const std::string& riga) {
            VetC uno;
            caricaContatto(riga, uno);
            inserisciScansione(elenco, uno[0]);
        };
        std::size_t inizio = 0;
        for (auto fine = testo.find('\n'); fine != std::string::npos;
             fine = testo.find('\n', inizio)) {
            caricaUna(testo.substr(inizio, fine - inizio + 1));
            inizio = fine + 1;
        }
        const std::string coda = testo.substr(inizio);
        if (std::count(coda.begin(), coda.end(), ';') >= 3) caricaUna(coda + '\n');
    } catch (const std::runtime_error& errore) {
        std::cerr << "\n\t\a" << errore.what();
        elenco.clear();
        caricato = false;
    }
    return {caricato, cattura.schermo(), cattura.erroriScritti(), righe(elenco), elenco};
}

Esito caricaTutto(const std::string& testo) {
    Cattura cattura("");
    VetC elenco;
    const bool caricato = caricaTesto(testo, elenco);
    return {caricato, cattura.schermo(), cattura.erroriScritti(), righe(elenco), {}};
}

}  // namespace

TEST(CaricaTesto, ShowsLoadsAndRefusesAsLineByLineLoadingDoes) {
    std::mt19937 gen(2026);
    int rifiutati = 0;
    for (int prova = 0; prova < 3000; ++prova) {
        // One book in three in order, as the program writes one, which is made without sorting.
        const std::string testo = prova % 3 == 0 ? libroInOrdine(gen) : libroCasuale(gen);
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
    EXPECT_LT(rifiutati, 2950);
}


// Loaded books, changed at random the way the commands change them, then listed, searched
// and saved: the same as the vector of records gives.
TEST(CaricaTesto, ChangedBooksListSearchAndSaveAsTheVectorOfRecords) {
    std::mt19937 gen(4242);
    const std::string ricerche[] = {"a", "x", "xx", "\r", "b\r", "\xc3", std::string(1, '\0'),
                                    "1", "ultima", "a\r", std::string(12, 'x')};
    int provate = 0;
    for (int prova = 0; prova < 800; ++prova) {
        const std::string testo = prova % 3 == 0 ? libroInOrdine(gen) : libroCasuale(gen);
        const Esito atteso = caricaRigaPerRiga(testo);
        if (!atteso.caricato) continue;
        ++provate;
        std::vector<Contatto> modello = atteso.contatti;
        VetC elenco;
        {
            Cattura cattura("");
            ASSERT_TRUE(caricaTesto(testo, elenco));
        }
        const int passi = static_cast<int>(gen() % 12);
        for (int passo = 0; passo < passi; ++passo) {
            const Contatto nuovo(campoLibroCasuale(gen), campoLibroCasuale(gen), "n" + std::to_string(passo),
                                 campoLibroCasuale(gen));
            const std::size_t dove = modello.empty() ? 0 : gen() % modello.size();
            const unsigned azione = modello.empty() ? 0 : gen() % 3;
            if (azione != 0) {  // delete, or modify: delete and add
                modello.erase(modello.begin() + static_cast<std::ptrdiff_t>(dove));
                elenco.erase(dove);
            }
            if (azione != 1) {
                inserisciScansione(modello, nuovo);
                inserisciOrdinato(elenco, nuovo);
            }
        }
        ASSERT_EQ(righe(elenco), righe(modello)) << "prova " << prova;
        // A first name beginning with U+FEFF gets one more mark before it, which a reader drops.
        std::string salvato = !modello.empty() && modello.front().getNome().starts_with("\xEF\xBB\xBF")
                                  ? "\xEF\xBB\xBF"
                                  : "";
        for (const Contatto& c : modello)
            salvato += c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail() + '\n';
        ASSERT_EQ(righeRubrica(elenco), salvato) << "prova " << prova;
        for (const std::string& cercato : ricerche)
            ASSERT_EQ(elenco.posizioniCon(cercato), posizioniAttese(modello, cercato))
                << "prova " << prova << " " << cercato;
    }
    EXPECT_GT(provate, 400);
}

// Books large enough to be ordered bucket by bucket, with keys that share long beginnings and
// run past the bytes first compared (and the 20 after them), zero bytes and bytes above 127 in
// them, many equal keys, and a first part in order before the first key out of order: the
// order of the list is that of sorted insertion, equal keys in reverse reading order. (The
// largest is shared between two threads.)
TEST(CaricaTesto, LargeBooksComeOutInTheOrderOfSortedInsertion) {
    std::mt19937 gen(777);
    const std::string lettere[] = {"a", "b", std::string(1, '\0'), "\xff", "\xc3\xa0"};
    auto campo = [&](std::size_t lunghezzaMassima) {
        // A long shared beginning now and then, so that keys agree well past 20 bytes.
        std::string testo = gen() % 3 == 0 ? std::string(18 + gen() % 30, 'm') : "";
        const std::size_t quante = gen() % (lunghezzaMassima + 1);
        for (std::size_t i = 0; i < quante; ++i) testo += lettere[gen() % 5];
        return testo;
    };
    for (const std::size_t quanti : {200u, 5000u, 40000u, 200000u}) {
        std::vector<std::pair<std::string, std::string>> chiavi(quanti);  // (surname, first name)
        for (auto& chiave : chiavi) chiave = {campo(6), campo(4)};
        // The first tenth in order, as a saved book starts.
        std::sort(chiavi.begin(), chiavi.begin() + static_cast<std::ptrdiff_t>(chiavi.size() / 10));
        std::string testo;
        std::vector<std::string> lette(quanti);
        for (std::size_t i = 0; i < quanti; ++i) {
            const std::string numero = std::to_string(i);
            testo.append(chiavi[i].second).append(";").append(chiavi[i].first).append(";");
            testo.append(numero).append(";\n");
            lette[i].append(chiavi[i].first).append("|").append(chiavi[i].second).append("|");
            lette[i].append(numero).append("|");
        }
        // Sorted insertion of each line in reading order: a stable order of the lines taken
        // from the last, by surname then first name, bytes as unsigned values.
        std::vector<std::size_t> ordine(quanti);
        std::iota(ordine.rbegin(), ordine.rend(), std::size_t{0});
        std::stable_sort(ordine.begin(), ordine.end(), [&](std::size_t a, std::size_t b) {
            return confrontaChiavi({chiavi[a].first, chiavi[a].second},
                                   {chiavi[b].first, chiavi[b].second}) < 0;
        });
        std::vector<std::string> attese;
        attese.reserve(quanti);
        for (const std::size_t k : ordine) attese.push_back(lette[k]);
        const Esito ottenuto = caricaTutto(testo);
        ASSERT_TRUE(ottenuto.caricato);
        EXPECT_EQ(ottenuto.righe, attese) << quanti;
    }
}

// A book file large enough to be read by a thread of its own while it is walked loads as its
// text does, a stretch at a time: in order with runs of equal keys, CR LF line ends, extra ";"
// and a last line without its line end; with a key out of order late in it; with a bad line
// well past the first stretches (the read stopped early); with a byte-order mark first.
TEST(LeggiRubrica, LargeFilesLoadAsTheirTextDoes) {
    std::string inOrdine;
    for (std::size_t i = 0; inOrdine.size() < (std::size_t{9} << 20); ++i) {
        std::string cognome = std::to_string(1000000 + i / 3);
        inOrdine.append("nome;").append(cognome).append(";").append(std::to_string(i));
        inOrdine.append(i % 5 == 0 ? ";e;f\r\n" : ";e\n");
    }
    inOrdine += "ultimo;zz;1;e";
    const auto dopo = [&](double parte) {
        return inOrdine.find('\n', static_cast<std::size_t>(static_cast<double>(inOrdine.size()) * parte)) + 1;
    };
    std::string fuoriOrdine = inOrdine;
    fuoriOrdine.insert(dopo(0.7), "nome;0;x;e\n");
    std::string rotto = inOrdine;
    rotto.insert(dopo(0.6), "senza campi\n");
    const std::string marca = "\xEF\xBB\xBF";
    struct Caso {
        std::string file;
        std::string testo;  // what the file holds for the loader
    };
    const Caso casi[] = {{inOrdine, inOrdine}, {fuoriOrdine, fuoriOrdine}, {rotto, rotto},
                         {marca + fuoriOrdine, fuoriOrdine}};
    CartellaTemporanea cartella;
    const std::string nome = cartella / "grande.txt";
    for (const Caso& caso : casi) {
        scriviFile(nome, caso.file);
        const Esito atteso = caricaTutto(caso.testo);
        Cattura cattura("");
        VetC elenco;
        IdentitaFile identita;
        const Lettura lettura = leggiRubrica(nome, elenco, identita, true);
        EXPECT_EQ(lettura, atteso.caricato ? Lettura::Letta : Lettura::NonCompatibile);
        EXPECT_EQ(identita.dimensione, caso.file.size());
        EXPECT_EQ(cattura.schermo(), atteso.schermo);
        EXPECT_EQ(cattura.erroriScritti(), atteso.errori);
        EXPECT_EQ(righe(elenco), atteso.righe);
    }
    // The bad line was found before the end: the read was stopped, and the book refused.
    EXPECT_FALSE(caricaTutto(rotto).caricato);

    // What the reader is told: more each time, then the whole once, finito.
    scriviFile(nome, inOrdine);
    Tampone contenuto;
    std::vector<std::pair<std::size_t, bool>> detti;
    ASSERT_TRUE(leggiTutto(nome, contenuto, nullptr, [&](std::size_t letti, bool finito) {
        detti.emplace_back(letti, finito);
        return true;
    }));
    ASSERT_FALSE(detti.empty());
    for (std::size_t i = 1; i < detti.size(); ++i) EXPECT_LT(detti[i - 1].first, detti[i].first);
    for (std::size_t i = 0; i < detti.size(); ++i) EXPECT_EQ(detti[i].second, i + 1 == detti.size());
    EXPECT_EQ(detti.back().first, inOrdine.size());
    EXPECT_EQ(contenuto.vista(), inOrdine);
    // Asked for no more at the first word: what was read by then, and nothing more said.
    detti.clear();
    ASSERT_TRUE(leggiTutto(nome, contenuto, nullptr, [&](std::size_t letti, bool finito) {
        detti.emplace_back(letti, finito);
        return false;
    }));
    ASSERT_EQ(detti.size(), 1u);
    EXPECT_EQ(contenuto.vista(), std::string_view(inOrdine).substr(0, detti[0].first));
}
