// The walk of a book in list order is held to the loaded list: for a book in order it hands on
// exactly the list's records, and anything else stops it where the rules say.

#include "storage/sequenza.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../tests/cartella.h"
#include "../tests/modello.h"
#include "contact/elenco.h"
#include "storage/rubrica.h"

namespace {

// How the walk must end on `testo`, from the rules written out: the first line ending in a
// line feed without three ";" makes the book incompatible, the first record whose key is less
// than the one before puts it out of order, whichever comes first.
EsitoSequenza atteso(std::string testo) {
    if (testo.starts_with("\xEF\xBB\xBF")) testo.erase(0, 3);
    std::pair<std::string, std::string> prima;
    bool primo = true;
    std::size_t p = 0;
    while (p < testo.size()) {
        const std::size_t lf = testo.find('\n', p);
        const std::string linea = testo.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
        p = lf == std::string::npos ? testo.size() : lf + 1;
        if (std::count(linea.begin(), linea.end(), ';') < 3) {
            if (lf == std::string::npos) break;
            return EsitoSequenza::NonCompatibile;
        }
        const std::size_t a = linea.find(';');
        const std::size_t b = linea.find(';', a + 1);
        std::pair<std::string, std::string> chiave{linea.substr(a + 1, b - a - 1), linea.substr(0, a)};
        if (!primo && chiave < prima) return EsitoSequenza::FuoriOrdine;
        prima = chiave;
        primo = false;
    }
    return EsitoSequenza::Finita;
}

// A source handing `testo` on in reads of random lengths.
Fonte fonteDi(const std::string& testo, std::mt19937& gen) {
    return [&testo, &gen, letti = std::size_t{0}](char* dove, std::size_t quanti) mutable {
        const std::size_t n = std::min({quanti, testo.size() - letti, std::size_t{1} + gen() % 97});
        std::copy_n(testo.data() + letti, n, dove);
        letti += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

// Walks `testo` through a buffer of `blocco` bytes and reads of random lengths, and checks the
// walk against the rules and, when it goes to the end, against the loaded list: the same
// records in the same order, and the same lines written. Returns how it ended.
EsitoSequenza verifica(const std::string& testo, std::size_t blocco, std::mt19937& gen) {
    std::string tratti;
    const EsitoSequenza esito = scorriInOrdine(
        fonteDi(testo, gen),
        [&](std::string_view righe) {
            EXPECT_FALSE(righe.empty());
            tratti += righe;
            return true;
        },
        blocco);
    EXPECT_EQ(esito, atteso(testo));
    if (esito != EsitoSequenza::Finita) return esito;
    VetC elenco;
    std::string senzaBom = testo;
    if (senzaBom.starts_with("\xEF\xBB\xBF")) senzaBom.erase(0, 3);
    EXPECT_TRUE(caricaTesto(senzaBom, elenco, false));
    std::vector<std::string> date;  // the records handed on, as the list reads them
    perOgniRecord(tratti, [&](std::string_view riga) { date.emplace_back(riga); });
    std::vector<std::string> attese;
    for (std::size_t i = 0; i < elenco.size(); ++i) attese.emplace_back(elenco.riga(i));
    EXPECT_EQ(date, attese);
    std::string csv(marcaPerPrimaRiga(tratti));  // the mark the save puts before such a book
    EXPECT_TRUE(scriviRigheRubrica(tratti, [&](std::string_view t) {
        csv += t;
        return true;
    }));
    EXPECT_EQ(csv, righeRubrica(elenco));
    return esito;
}

}  // namespace

// Random books in order and not (bad lines, CR LF, a byte-order mark, NUL bytes, keys longer
// than the buffer, equal keys, a last line without its line end), read through buffers of a
// few bytes to a few hundred and reads of any length.
TEST(ScorriInOrdine, HandsOnTheLoadedListsRecordsOrStopsWhereTheRulesSay) {
    std::mt19937 gen(4242);
    int esiti[5] = {};
    for (int prova = 0; prova < 3000; ++prova) {
        const std::string testo = prova % 5 == 0 ? libroCasuale(gen) : libroInOrdine(gen);
        const EsitoSequenza esito = verifica(testo, 1 + gen() % 300, gen);
        ASSERT_FALSE(::testing::Test::HasFailure()) << "prova " << prova;
        ++esiti[static_cast<int>(esito)];
    }
    // Every way of ending was really met.
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::Finita)], 500);
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::FuoriOrdine)], 300);
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::NonCompatibile)], 30);
}

// Runs of equal keys where they are hardest: across every place a block can end, closed by
// the book's last line without its line end (with a CR, too), after a byte-order mark.
TEST(ScorriInOrdine, TurnsRunsOfEqualKeysRoundWhereverTheyLie) {
    const std::string libri[] = {
        "a;k;1;\na;k;2;\na;k;3;",
        "a;k;1;\r\na;k;2;\r",
        std::string("\xEF\xBB\xBF") + "a;k;1;\na;k;2;\nz;z;3;\n",
        "a;j;0;\na;k;1;x\na;k;2;y\na;k;3;z\nb;k;4;\nb;k;5;\n",
        "a;k;1;\na;k;2;\ncoda;corta",
    };
    std::mt19937 gen(3);
    for (const std::string& libro : libri)
        for (std::size_t blocco = 1; blocco <= 40; ++blocco) {
            EXPECT_EQ(verifica(libro, blocco, gen), EsitoSequenza::Finita) << libro;
            ASSERT_FALSE(::testing::Test::HasFailure()) << libro << " blocco " << blocco;
        }
}

TEST(ScorriInOrdine, StopsWhenTheSourceOrTheReceiverFails) {
    const std::string testo = "a;a;1;\nb;b;2;\nc;c;3;\n";
    int letture = 0;
    const Fonte guasta = [&](char* dove, std::size_t quanti) -> std::ptrdiff_t {
        if (letture++ > 0) return -1;
        const std::size_t n = std::min<std::size_t>(quanti, 8);
        std::copy_n(testo.data(), n, dove);
        return static_cast<std::ptrdiff_t>(n);
    };
    EXPECT_EQ(scorriInOrdine(guasta, [](std::string_view) { return true; }, 64),
              EsitoSequenza::NonLetta);
    std::size_t letti = 0;
    const Fonte intera = [&](char* dove, std::size_t quanti) {
        const std::size_t n = std::min(quanti, testo.size() - letti);
        std::copy_n(testo.data() + letti, n, dove);
        letti += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    EXPECT_EQ(scorriInOrdine(intera, [](std::string_view) { return false; }), EsitoSequenza::Fermata);
    EXPECT_EQ(leggiInOrdine("/nessuna/cartella/rubrica.txt", [](std::string_view) { return true; }),
              EsitoSequenza::NonLetta);
}

// A book file large enough to be read ahead by a thread of its own: its bytes come through
// the source whole and in order, whatever the reads ask for; the walk hands on what it hands
// on for the same text in memory, stops at a key out of order late in the file, and a
// receiver that stops it halfway is the last thing called. (Texts of megabytes are compared
// with EXPECT_TRUE: a failure's report stays short.)
TEST(LeggiInOrdine, LargeFilesAreReadAheadAndWalkedAsTheirText) {
    std::string inOrdine;
    for (std::size_t i = 0; inOrdine.size() < (std::size_t{9} << 20); ++i)
        inOrdine.append("n;").append(std::to_string(1000000 + i / 3)).append(";")
            .append(std::to_string(i)).append(i % 4 == 0 ? ";e\r\n" : ";e\n");
    std::string fuoriOrdine = inOrdine;
    fuoriOrdine.insert(fuoriOrdine.find('\n', fuoriOrdine.size() * 4 / 5) + 1, "n;0;x;e\n");
    CartellaTemporanea cartella;
    const std::string nome = cartella / "grande.txt";

    scriviFile(nome, inOrdine);
    std::mt19937 gen(11);
    std::string letto;
    ASSERT_TRUE(leggiAPezzi(nome, [&](const Fonte& fonte) {
        std::vector<char> spazio(1 << 20);
        for (;;) {
            const std::ptrdiff_t n = fonte(spazio.data(), 1 + gen() % spazio.size());
            if (n <= 0) return n == 0;
            letto.append(spazio.data(), static_cast<std::size_t>(n));
        }
    }));
    EXPECT_TRUE(letto == inOrdine);

    for (const std::string* testo : {&inOrdine, &fuoriOrdine}) {
        scriviFile(nome, *testo);
        std::string dalFile;
        std::string dallaMemoria;
        const EsitoSequenza esito = leggiInOrdine(nome, [&](std::string_view righe) {
            dalFile += righe;
            return true;
        });
        EXPECT_EQ(esito, scorriInOrdine(fonteDi(*testo, gen), [&](std::string_view righe) {
                      dallaMemoria += righe;
                      return true;
                  }));
        EXPECT_EQ(esito, testo == &inOrdine ? EsitoSequenza::Finita : EsitoSequenza::FuoriOrdine);
        // (How much is handed on before a stop depends on the reads.)
        if (esito == EsitoSequenza::Finita) {
            EXPECT_TRUE(dalFile == dallaMemoria);
        }
    }
    std::size_t dati = 0;
    bool dopoLaFermata = false;
    EXPECT_EQ(leggiInOrdine(nome,
                            [&](std::string_view righe) {
                                dopoLaFermata = dopoLaFermata || dati > inOrdine.size() / 2;
                                dati += righe.size();
                                return dati <= inOrdine.size() / 2;
                            }),
              EsitoSequenza::Fermata);
    EXPECT_FALSE(dopoLaFermata);
}

namespace {

// A FonteDa over `testo` whose reads stop at a length that depends on where they start (so
// that it may be called from two threads at once); from `vuotoDa` up to `vuotoA` it reads as
// the end of the file.
FonteDa fonteDaDi(const std::string& testo, std::size_t vuotoDa = 0, std::size_t vuotoA = 0) {
    return [&testo, vuotoDa, vuotoA](std::uint64_t dove, char* in,
                                     std::size_t quanti) -> std::ptrdiff_t {
        if (dove >= testo.size() || (dove >= vuotoDa && dove < vuotoA)) return 0;
        const std::size_t n = std::min<std::size_t>(
            {quanti, testo.size() - static_cast<std::size_t>(dove), 1 + dove * 2654435761u % 61});
        std::copy_n(testo.data() + dove, n, in);
        return static_cast<std::ptrdiff_t>(n);
    };
}

// What a walk in two halves of `testo` put where: the bytes of its stretches laid at their
// places, every place taken once. `lacune` tells whether a byte was left out or put twice.
struct Posati {
    std::string testo;
    bool lacune = false;
};

EsitoSequenza scorriAPartiIn(const std::string& testo, std::uint64_t soglia, Posati& posati,
                             const std::function<bool(std::uint64_t)>& accetta = nullptr,
                             std::size_t vuotoDa = 0, std::size_t vuotoA = 0) {
    std::mutex chiave;
    std::vector<std::pair<std::uint64_t, std::string>> pezzi;
    const EsitoSequenza esito = scorriInOrdineAParti(
        testo.size(), fonteDaDi(testo, vuotoDa, vuotoA),
        [&](std::uint64_t dove, std::string_view righe) {
            EXPECT_FALSE(righe.empty());
            const std::lock_guard<std::mutex> tenuta(chiave);
            pezzi.emplace_back(dove, righe);
            return accetta == nullptr || accetta(dove);
        },
        soglia);
    std::sort(pezzi.begin(), pezzi.end());
    posati = {};
    for (const auto& [dove, pezzo] : pezzi) {
        posati.lacune = posati.lacune || dove != posati.testo.size();
        posati.testo += pezzo;
    }
    return esito;
}

// The stretches of one walk of the whole `testo`, one after the other.
std::string sequenziale(const std::string& testo) {
    std::string tratti;
    std::size_t letti = 0;
    scorriInOrdine(
        [&](char* in, std::size_t quanti) {
            const std::size_t n = std::min(quanti, testo.size() - letti);
            std::copy_n(testo.data() + letti, n, in);
            letti += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](std::string_view righe) {
            tratti += righe;
            return true;
        });
    return tratti;
}

}  // namespace

// Cut in two near the middle, random books (bad lines, CR LF, a byte-order mark, equal keys
// that run across the middle, keys out of order anywhere, a last line without its line end)
// end as one walk of the whole ends, and when that goes to the end their stretches, laid at
// their places, are its text with nothing left out or put twice.
TEST(ScorriInOrdineAParti, EndsAsOneWalkAndLaysItsTextInPlace) {
    std::mt19937 gen(2026);
    int esiti[5] = {};
    for (int prova = 0; prova < 3000; ++prova) {
        std::string testo = prova % 5 == 0 ? libroCasuale(gen) : libroInOrdine(gen);
        if (prova % 3 == 0) {
            // Long runs of equal keys, where a cut is hardest to find.
            const std::string copia = testo;
            testo.clear();
            for (std::size_t lf, p = 0; (lf = copia.find('\n', p)) != std::string::npos; p = lf + 1)
                for (unsigned k = gen() % 4; k-- > 0;) testo.append(copia, p, lf + 1 - p);
        }
        Posati posati;
        const EsitoSequenza esito = scorriAPartiIn(testo, gen() % 2, posati);
        ASSERT_EQ(esito, atteso(testo)) << "prova " << prova;
        ++esiti[static_cast<int>(esito)];
        if (esito != EsitoSequenza::Finita) continue;
        EXPECT_FALSE(posati.lacune) << "prova " << prova;
        ASSERT_TRUE(posati.testo == sequenziale(testo)) << "prova " << prova;
    }
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::Finita)], 1000);
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::FuoriOrdine)], 300);
    EXPECT_GT(esiti[static_cast<int>(EsitoSequenza::NonCompatibile)], 30);
}

// Where the halves meet: a first name starting with U+FEFF is a name there, whatever the
// book's start holds; a key out of order right at the cut; a book of one key, which has
// no cut; a first half that reads shorter than it was when cut; a receiver that stops.
TEST(ScorriInOrdineAParti, TheCutChangesNothing) {
    const std::string marca = "\xEF\xBB\xBF";
    std::string conMarche;  // every line's first name starts with U+FEFF
    std::string unaChiave;
    std::string discesa;    // every key less than the one before
    for (int i = 0; i < 400; ++i) {
        const std::string numero = std::to_string(1000 + i);
        conMarche.append(marca).append("n;c").append(numero).append(";").append(numero).append(";\n");
        unaChiave += "n;c;" + numero + ";\n";
        discesa += "n;c" + std::to_string(2000 - i) + ";1;\n";
    }
    for (const std::string* testo : {&conMarche, &unaChiave}) {
        Posati posati;
        EXPECT_EQ(scorriAPartiIn(*testo, 0, posati), EsitoSequenza::Finita);
        EXPECT_FALSE(posati.lacune);
        EXPECT_TRUE(posati.testo == sequenziale(*testo));
        EXPECT_EQ(posati.testo.size(), testo->size() - (testo == &conMarche ? 3 : 0));
    }
    Posati posati;
    EXPECT_EQ(scorriAPartiIn(discesa, 0, posati), EsitoSequenza::FuoriOrdine);
    // Lines in order up to the cut, and out of order right after it only.
    std::string cutDopo;
    for (int i = 0; i < 200; ++i) cutDopo += "n;c" + std::to_string(1000 + i) + ";1;\n";
    for (int i = 0; i < 200; ++i) cutDopo += "n;b" + std::to_string(1000 + i) + ";1;\n";
    EXPECT_EQ(atteso(cutDopo), EsitoSequenza::FuoriOrdine);
    EXPECT_EQ(scorriAPartiIn(cutDopo, 0, posati), EsitoSequenza::FuoriOrdine);
    // The first half reads as ending early, the rest as it was: the book changed under the
    // walk.
    std::string inOrdine;
    for (int i = 0; i < 400; ++i) inOrdine += "n;c" + std::to_string(1000 + i) + ";1;\n";
    EXPECT_EQ(scorriAPartiIn(inOrdine, 0, posati, nullptr, inOrdine.size() / 4,
                             inOrdine.size() / 2 - 1),
              EsitoSequenza::NonLetta);
    // A receiver that stops, in either half, stops the walk.
    EXPECT_EQ(scorriAPartiIn(inOrdine, 0, posati, [](std::uint64_t d) { return d != 0; }),
              EsitoSequenza::Fermata);
    EXPECT_EQ(scorriAPartiIn(inOrdine, 0, posati, [](std::uint64_t d) { return d == 0; }),
              EsitoSequenza::Fermata);
    // At or above its threshold only is a book cut: below it, one walk of the whole.
    EXPECT_EQ(scorriAPartiIn(inOrdine, inOrdine.size() + 1, posati), EsitoSequenza::Finita);
    EXPECT_TRUE(posati.testo == inOrdine);
}
