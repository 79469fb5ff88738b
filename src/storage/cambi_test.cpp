/*
 * Checks the change list in memory, as text and on disk. The first two tests work on values alone:
 * one folds series of changes, the other writes and parses text. The last uses a temporary folder,
 * and its steps depend on their order: no file, then a saved one, then the same file overwritten
 * with other text.
 */
#include "storage/cambi.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../tests/cartella.h"
#include "storage/disco.h"

TEST(NotaCambio, ChainsChangesOfTheSameContactAndDropsThoseUndone) {
    struct Caso {
        const char* nome;
        std::vector<std::pair<std::string, std::string>> modifiche;
        std::vector<Cambio> cambi;
    };
    const Caso casi[] = {
        {"one change", {{"a;;;", "b;;;"}}, {{"a;;;", "b;;;"}}},
        {"left as it was", {{"a;;;", "a;;;"}}, {}},
        {"changed twice", {{"a;;;", "b;;;"}, {"b;;;", "c;;;"}}, {{"a;;;", "c;;;"}}},
        {"changed back", {{"a;;;", "b;;;"}, {"b;;;", "a;;;"}}, {}},
        {"two contacts", {{"a;;;", "b;;;"}, {"x;;;", "y;;;"}, {"b;;;", "c;;;"}},
         {{"a;;;", "c;;;"}, {"x;;;", "y;;;"}}},
    };
    for (const Caso& caso : casi) {
        std::vector<Cambio> cambi;
        // In the last case b to c passes over the x entry and alters the first in place, so the
        // order stays.
        for (const auto& [prima, dopo] : caso.modifiche) notaCambio(cambi, prima, dopo);
        EXPECT_EQ(cambi, caso.cambi) << caso.nome;
    }
}

TEST(TestoCambi, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    // The empty old line gives a text line that begins with its tab.
    const std::vector<Cambio> cambi = {{"a;b;06\t2;m", "a\\b;c;\r;"}, {"", "x;y;z;w"}};
    std::vector<Cambio> letti;
    ASSERT_TRUE(leggiTestoCambi(testoCambi(cambi), letti));
    EXPECT_EQ(letti, cambi);
    // As Windows writes it, CR LF.
    ASSERT_TRUE(leggiTestoCambi("rubrica-modifiche 1\r\na;;;\tb\\r;;;\r\n", letti));
    EXPECT_EQ(letti, (std::vector<Cambio>{{"a;;;", "b\r;;;"}}));
    // Refused in turn: no heading, another heading, no tab, no final line feed, and a backslash
    // before x.
    for (const std::string testo :
         {"", "rubrica-modifiche 2\n", "rubrica-modifiche 1\na;b;c;d\n",
          "rubrica-modifiche 1\na\tb", "rubrica-modifiche 1\na\\x\tb\n"})
        EXPECT_FALSE(leggiTestoCambi(testo, letti)) << testo;
}

TEST(CaricaCambi, NoFileIsNoChangeAndAnUnreadableOneIsAFailure) {
    CartellaTemporanea cartella;
    const std::string rubrica = cartella / "rubrica.txt";
    EXPECT_EQ(nomeFileCambi(rubrica), cartella / ".rubrica.txt.sincro.modifiche");
    // Filled beforehand, so that the empty list afterwards proves that loading clears it.
    std::vector<Cambio> cambi = {{"a", "b"}};
    EXPECT_TRUE(caricaCambi(rubrica, cambi));
    EXPECT_TRUE(cambi.empty());
    ASSERT_TRUE(salvaCambi(rubrica, {{"a;;;", "b;;;"}}));
    EXPECT_TRUE(caricaCambi(rubrica, cambi));
    EXPECT_EQ(cambi, (std::vector<Cambio>{{"a;;;", "b;;;"}}));
    ASSERT_TRUE(sostituisciFile(nomeFileCambi(rubrica), std::string_view("altro\n")));
    EXPECT_FALSE(caricaCambi(rubrica, cambi));
    EXPECT_TRUE(cambi.empty());
}
