/*
 * Checks the three-way merge of book lines and the line prints it rests on. Books are written as
 * short text lines, turned into sorted lists for the two sides and into bare prints for the base,
 * then run through unisci and applicaUnione. The outcome is compared as the text righeRubrica
 * gives, so the order of the merged list is checked along with its content.
 */
#include "storage/unione.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/rubrica.h"

namespace {

// A list of the book lines `righe` ("nome;cognome;telefono;email" each), in sorted order.
VetC elencoDi(const std::vector<std::string>& righe) {
    VetC elenco;
    for (const std::string& riga : righe) {
        std::string campo[4];
        std::size_t k = 0;
        for (const char c : riga) {
            // Only the first three semicolons separate fields; a later one stays in the fourth.
            // "a;1;;" gives "a", "1" and two empty fields.
            if (c == ';' && k < 3) ++k;
            else campo[k] += c;
        }
        inserisciOrdinato(elenco, Contatto(campo[0], campo[1], campo[2], campo[3]));
    }
    return elenco;
}

// The prints keep the order of `righe`, since unisci sorts its own copy of the base.
ImpronteRighe improntePerRighe(const std::vector<std::string>& righe) {
    ImpronteRighe impronte;
    for (const std::string& riga : righe) impronte.push_back(improntaRiga(riga));
    return impronte;
}

}  // namespace

TEST(Unisci, IsYoursLessWhatTheyRemovedPlusWhatTheyAdded) {
    struct Caso {
        const char* nome;
        std::vector<std::string> base, tue, loro;
        std::string risultato;
        std::size_t aggiunti, eliminati;
    };
    // Where copies are involved, the counts follow from those in each book. With one in the base,
    // three there and two here, one of the two additions is already here, so one is added. With
    // two in the base, none there and one here, one removal is already done, so one remains.
    const Caso casi[] = {
        {"nothing changed there", {"a;1;;", "b;2;;"}, {"a;1;;", "c;3;;"}, {"a;1;;", "b;2;;"},
         "a;1;;\nc;3;;\n", 0, 0},
        {"added there", {"a;1;;"}, {"a;1;;", "c;3;;"}, {"a;1;;", "b;2;;"},
         "a;1;;\nb;2;;\nc;3;;\n", 1, 0},
        {"removed there", {"a;1;;", "b;2;;"}, {"a;1;;", "b;2;;", "c;3;;"}, {"b;2;;"},
         "b;2;;\nc;3;;\n", 0, 1},
        {"removed there, changed here: kept", {"a;1;;"}, {"a;1;x;"}, {},
         "a;1;x;\n", 0, 0},
        {"changed on both sides: both kept", {"a;1;;"}, {"a;1;qui;"}, {"a;1;la;"},
         "a;1;la;\na;1;qui;\n", 1, 0},
        {"changed the same way on both sides: once", {"a;1;;"}, {"a;1;x;"}, {"a;1;x;"},
         "a;1;x;\n", 0, 0},
        {"removed on both sides", {"a;1;;", "b;2;;"}, {"b;2;;"}, {"b;2;;"}, "b;2;;\n", 0, 0},
        {"added on both sides: once", {}, {"a;1;;"}, {"a;1;;"}, "a;1;;\n", 0, 0},
        {"copies: one more on both sides", {"a;1;;"}, {"a;1;;", "a;1;;"}, {"a;1;;", "a;1;;"},
         "a;1;;\na;1;;\n", 0, 0},
        {"copies: two more there, one of them here", {"a;1;;"}, {"a;1;;", "a;1;;"},
         {"a;1;;", "a;1;;", "a;1;;"}, "a;1;;\na;1;;\na;1;;\n", 1, 0},
        {"copies: one fewer on both sides", {"a;1;;", "a;1;;"}, {"a;1;;"}, {"a;1;;"},
         "a;1;;\n", 0, 0},
        {"copies: one of three removed there", {"a;1;;", "a;1;;", "a;1;;"},
         {"a;1;;", "a;1;;", "a;1;;"}, {"a;1;;", "a;1;;"}, "a;1;;\na;1;;\n", 0, 1},
        {"copies: one more there", {"a;1;;"}, {"a;1;;", "b;2;;"}, {"a;1;;", "a;1;;"},
         "a;1;;\na;1;;\nb;2;;\n", 1, 0},
        {"copies: they removed two, one is left here", {"a;1;;", "a;1;;"}, {"a;1;;"}, {},
         "", 0, 1},
        {"the other program emptied the book", {"a;1;;", "b;2;;"}, {"a;1;;", "b;2;;", "c;3;;"},
         {}, "c;3;;\n", 0, 2},
        {"an empty base", {}, {"a;1;;"}, {"b;2;;"}, "a;1;;\nb;2;;\n", 1, 0},
    };
    for (const Caso& caso : casi) {
        VetC tue = elencoDi(caso.tue);
        const VetC loro = elencoDi(caso.loro);
        const Unione unione = unisci(improntePerRighe(caso.base), tue, loro);
        EXPECT_EQ(unione.daAggiungere.size(), caso.aggiunti) << caso.nome;
        EXPECT_EQ(unione.daTogliere.size(), caso.eliminati) << caso.nome;
        bool modificato = false;
        // The positions in `unione` refer to both lists as unisci saw them, so neither may change
        // before this call.
        applicaUnione(unione, loro, tue, modificato);
        EXPECT_EQ(righeRubrica(tue), caso.risultato) << caso.nome;
        EXPECT_EQ(modificato, caso.aggiunti + caso.eliminati > 0) << caso.nome;
    }
}

TEST(Unisci, ASessionThatChangedNothingGetsTheirBookWhole) {
    // Yours is the base: the merge is theirs, line for line, whatever they did.
    const std::vector<std::string> base = {"a;1;;", "b;2;;", "b;2;;", "c;3;x;", "d;4;;"};
    const std::vector<std::string> loro = {"b;2;;", "c;3;y;", "e;5;;", "e;5;;", "a;0;;"};
    VetC tue = elencoDi(base);
    const VetC suoi = elencoDi(loro);
    bool modificato = false;
    // The plan is complete before `tue` is touched: four lines go (a;1, one of the two b;2, c;3;x,
    // d;4) and four come in (a;0, c;3;y, both e;5).
    applicaUnione(unisci(improntePerRighe(base), tue, suoi), suoi, tue, modificato);
    EXPECT_EQ(righeRubrica(tue), righeRubrica(suoi));
}

TEST(ImprontaRiga, TellsApartLinesThatDifferInOneByteOrInLength) {
    const std::string lunga(100, 'x');
    // ";;;" and the same with a zero byte after it fill the last word alike, so only the length
    // mixed in separates them.
    std::vector<std::string> righe = {"", ";;;", std::string(";;;\0", 4), "a;b;c;d", "a;b;c;e",
                                      "b;b;c;d", "a;b;c;d ", lunga, lunga + "x", "a;b;c;" + lunga};
    std::string z = lunga;
    // Byte 63 is the last of the eighth whole word, so this difference passes through the
    // eight-byte loop and not the tail.
    z[63] = 'y';
    righe.push_back(z);
    for (std::size_t i = 0; i < righe.size(); ++i) {
        // The copy holds the same bytes elsewhere in memory: the print must depend on content
        // alone.
        EXPECT_EQ(improntaRiga(righe[i]), improntaRiga(std::string(righe[i])));
        for (std::size_t j = i + 1; j < righe.size(); ++j)
            EXPECT_NE(improntaRiga(righe[i]), improntaRiga(righe[j])) << i << " " << j;
    }
}
