#include "commands/comandi.h"

#include <gtest/gtest.h>

#include "../tests/cattura.h"
#include "console/terminale.h"

namespace {

VetC dueContatti() {
    return {Contatto("Rosa", "Bianchi", "02 111", "rb@example.it"),
            Contatto("Mario", "Rossi", "06 555", "mr@example.it")};
}

}  // namespace

TEST(Corrisponde, IsAnExactCaseSensitiveRunInAnyField) {
    const Contatto c("Mario", "Rossi", "06 555", "posta.elettronica.lunga.quaranta@dominio.it");
    struct Caso {
        std::string testo;
        bool atteso;
    };
    const Caso casi[] = {{"Ros", true},  {"ros", false}, {"ario", true}, {"555", true},
                         {"6 5", true},  {"minio.it", true}, {"Mario Rossi", false},
                         {" ", true},    {"06 5555", false}, {"x", false}};
    for (const auto& caso : casi) EXPECT_EQ(corrisponde(c, caso.testo), caso.atteso) << caso.testo;
    EXPECT_FALSE(corrisponde(Contatto("", "", "", ""), "a"));
}

TEST(CercaContatto, ShowsListPositionsNotARunningCount) {
    const VetC elenco = dueContatti();
    Cattura cattura("555\n.");
    cercaContatto(elenco);
    EXPECT_EQ(cattura.schermo(),
              TITOLO + "\n\n\tNome , cognome , telefono , o email del contatto da cercare :\n\t" +
                  "\n\tn.1" + elenco[1].toString() + "\n" + "\n\tContatti trovati : 1");
}

TEST(ModificaContatto, EndOfInputWhileTypingPutsTheOldRecordBack) {
    VetC elenco = dueContatti();
    Cattura cattura("Rossi\nsNuovo\nCognome\n");
    EXPECT_THROW(modificaContatto(elenco), FineSessione);
    ASSERT_EQ(elenco.size(), 2u);
    EXPECT_EQ(elenco[1].getNome(), "Mario");
}

TEST(AggiungiContatto, EndOfInputLeavesTheListAsItWas) {
    VetC elenco = dueContatti();
    Cattura cattura("Anna\nVerdi\n");
    EXPECT_THROW(aggiungiContatto(elenco), FineSessione);
    EXPECT_EQ(elenco.size(), 2u);
}
