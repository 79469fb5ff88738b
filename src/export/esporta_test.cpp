#include "export/esporta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "../tests/cartella.h"
#include "../tests/modello.h"
#include "storage/rubrica.h"
#include "storage/scrittura.h"

TEST(NomeEsportazione, CutsTheExtensionOfTheLastComponentOnly) {
    struct Caso {
        std::string nome;
        std::string csv;
    };
    const Caso casi[] = {
        {"rubrica.txt", "rubrica.csv"},
        {"rubrica", "rubrica.csv"},
        {"vecchia.bak.txt", "vecchia.bak.csv"},
        {"rubrica.csv", "rubrica.csv"},
        {"../rubrica", "../rubrica.csv"},
        {"archivio.2024/rubrica", "archivio.2024/rubrica.csv"},
        {"archivio.2024/rubrica.txt", "archivio.2024/rubrica.csv"},
        {"/tmp/a.b/c.d.e", "/tmp/a.b/c.d.csv"},
        {".rubrica", ".csv"},
        {"", ".csv"},
    };
    for (const auto& caso : casi) {
        EXPECT_EQ(nomeEsportazione(caso.nome, ".csv"), caso.csv) << caso.nome;
        EXPECT_EQ(nomeEsportazione(caso.nome, ".xml"),
                  caso.csv.substr(0, caso.csv.size() - 4) + ".xml");
    }
}

TEST(DocumentoXML, HasTheFixedLayout) {
    EXPECT_EQ(documentoXML({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA></RUBRICA>");
    const VetC elenco{Contatto("Luca", "B&B", "", "l@b"), Contatto("M", "<R>", "1", "m")};
    EXPECT_EQ(documentoXML(elenco),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA>"
              "<CONTATTO><NOME>Luca</NOME><COGNOME>B&amp;B</COGNOME><TELEFONO></TELEFONO>"
              "<EMAIL>l@b</EMAIL></CONTATTO>\n"
              "<CONTATTO><NOME>M</NOME><COGNOME>&lt;R&gt;</COGNOME><TELEFONO>1</TELEFONO>"
              "<EMAIL>m</EMAIL></CONTATTO>\n</RUBRICA>");
}

TEST(TestoXML, GivesWellFormedUtf8ForAnyBytes) {
    struct Caso {
        std::string valore;
        std::string xml;
    };
    const Caso casi[] = {
        {"Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x98\x80", "Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Citt\xe0", "Citt\xc3\xa0"},           // Latin-1 / Windows-1252 byte
        {"\x80uro", "\xe2\x82\xac" "uro"},      // Windows-1252 euro sign
        {"\x81", "\xef\xbf\xbd"},               // undefined in Windows-1252
        {"a\x01" "b\x1b", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"a\rb\tc", "a&#13;b\tc"},
        {"\xef\xbf\xbe", "\xef\xbf\xbd"},       // U+FFFE is not an XML character
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // a surrogate is not UTF-8
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},       // overlong form
    };
    for (const auto& caso : casi) EXPECT_EQ(testoXML(caso.valore), caso.xml) << caso.valore;
}

namespace {

// What reaches a file when `produttore` writes `formato`, the format's line rule applied;
// `riuscito` receives whether it succeeded (when not asked for, it must).
std::string scritto(Formato formato, const Produttore& produttore, bool* riuscito = nullptr) {
    std::string file;
    ScritturaTesto scrittura(
        [&](std::string_view blocco) {
            file += blocco;
            return true;
        },
        formato == Formato::VCard || formato == Formato::Mutt ? Righe::ComeSono : Righe::Testo);
    const bool esito = scrittura.scriviTutto(produttore);
    if (riuscito != nullptr)
        *riuscito = esito;
    else
        EXPECT_TRUE(esito);
    return file;
}

}  // namespace

// Every format written from a book in order as it is read is what the loaded list writes,
// byte for byte (mutt's keys numbered alike among equal names): random books with CR LF,
// extra ";", NUL bytes, long and equal keys, a byte-order mark, a last line without its line
// end, read through a small buffer.
TEST(ScriviFormatoInOrdine, WritesWhatTheLoadedListWrites) {
    std::mt19937 gen(77);
    int confrontati = 0;
    for (int prova = 0; prova < 1500; ++prova) {
        const std::string testo = libroInOrdine(gen);
        const std::size_t blocco = 1 + gen() % 200;
        const auto cammino = [&](const Tratto& tratto) {
            std::size_t letti = 0;
            return scorriInOrdine(
                [&](char* dove, std::size_t quanti) {
                    const std::size_t n = std::min(quanti, testo.size() - letti);
                    std::copy_n(testo.data() + letti, n, dove);
                    letti += n;
                    return static_cast<std::ptrdiff_t>(n);
                },
                tratto, blocco);
        };
        EsitoSequenza esito = EsitoSequenza::Finita;
        std::string senzaBom = testo;
        if (senzaBom.starts_with("\xEF\xBB\xBF")) senzaBom.erase(0, 3);
        VetC elenco;
        const bool caricato = caricaTesto(senzaBom, elenco, false);
        for (const Formato formato :
             {Formato::CSV, Formato::XML, Formato::VCard, Formato::LDIF, Formato::Mutt}) {
            bool riuscito = false;
            const std::string inOrdine = scritto(
                formato,
                [&](const Pezzo& pezzo) {
                    return scriviFormatoInOrdine(cammino, formato, pezzo, esito);
                },
                &riuscito);
            EXPECT_EQ(riuscito, esito == EsitoSequenza::Finita);
            if (esito != EsitoSequenza::Finita) break;
            ASSERT_TRUE(caricato) << "prova " << prova;
            ASSERT_EQ(inOrdine, scritto(formato, [&](const Pezzo& pezzo) {
                          return scriviFormato(elenco, formato, pezzo);
                      })) << "prova " << prova << " formato " << static_cast<int>(formato);
            ++confrontati;
        }
    }
    EXPECT_GT(confrontati, 1500);  // most books were in order, in every format
}

// The CSV written in place from a book file, small and large enough to be walked in two
// halves, is what the export in order writes (as a file gets it here, with no CR added), as
// long as the lines come out as they stand; a CR, or a byte-order mark to add, says so and
// stops. A write that fails stops it too.
TEST(ScriviCSVAParti, PutsTheExportInOrderInPlaceOrSaysWhyNot) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r.txt";
    std::string grande;  // runs of equal keys, one of them across the middle
    for (std::size_t i = 0; grande.size() < (std::size_t{9} << 20); ++i)
        grande.append("n;").append(std::to_string(1000000 + i / 3)).append(";")
            .append(std::to_string(i)).append(";e\n");
    std::string conCr = grande;
    conCr.insert(conCr.find('\n', conCr.size() * 3 / 4), "\r");
    struct Caso {
        std::string testo;
        bool diverso;
    };
    const Caso casi[] = {
        {"a;a;1;\nb;b;2;\nb;b;3;\nc;c;4;x", false},
        {"a;a;1;\nb;b;2;\nb;b;3;", false},
        {"\xEF\xBB\xBF" "a;a;1;\nb;b;2;\n", false},
        {grande, false},
        {"\xEF\xBB\xBF" + grande, false},
        {conCr, true},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "a;a;1;\nb;b;2;\n", true},
    };
    for (const Caso& caso : casi) {
        scriviFile(nome, caso.testo);
        std::string atteso;
        EsitoSequenza esito = EsitoSequenza::NonLetta;
        ASSERT_TRUE(scriviFormatoInOrdine(
            [&](const Tratto& tratto) { return leggiInOrdine(nome, tratto); }, Formato::CSV,
            [&](std::string_view pezzo) {
                atteso += pezzo;
                return true;
            },
            esito)) << caso.testo.size();
        std::mutex chiave;
        std::string posato;
        bool diverso = false;
        esito = scriviCSVAParti(
            nome,
            [&](std::uint64_t dove, std::string_view testo) {
                const std::lock_guard<std::mutex> tenuta(chiave);
                if (posato.size() < dove + testo.size()) posato.resize(dove + testo.size(), '\0');
                posato.replace(dove, testo.size(), testo);
                return true;
            },
            diverso);
        EXPECT_EQ(diverso, caso.diverso) << caso.testo.size();
        EXPECT_EQ(esito, caso.diverso ? EsitoSequenza::Fermata : EsitoSequenza::Finita);
        if (!caso.diverso) {
            EXPECT_TRUE(posato == atteso) << caso.testo.size();
        }
    }
    scriviFile(nome, grande);
    bool diverso = true;
    EXPECT_EQ(scriviCSVAParti(nome, [](std::uint64_t, std::string_view) { return false; }, diverso),
              EsitoSequenza::Fermata);
    EXPECT_FALSE(diverso);
}
