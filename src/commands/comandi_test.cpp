/*
 * Drives the contact commands with scripted input and checks the screen text, the list and the
 * modified flag they leave. Tests that run a command build their own two-contact list, so no list
 * change carries over from one to another. Where a change is tested, the script runs out on
 * purpose: the command ends in FineSessione, and list and flag are compared at that step.
 */
#include "commands/comandi.h"

#include <gtest/gtest.h>

#include "../tests/cattura.h"
#include "console/terminale.h"

namespace {

// Sorted by surname, so Rossi sits at index 1, the position the expectations below rely on.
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
    // "Mario Rossi" fails because no run may span two fields; " " matches inside the telephone.
    const Caso casi[] = {{"Ros", true},  {"ros", false}, {"ario", true}, {"555", true},
                         {"6 5", true},  {"minio.it", true}, {"Mario Rossi", false},
                         {" ", true},    {"06 5555", false}, {"x", false}};
    for (const auto& caso : casi) EXPECT_EQ(corrisponde(c, caso.testo), caso.atteso) << caso.testo;
    EXPECT_FALSE(corrisponde(Contatto("", "", "", ""), "a"));
}

TEST(CercaContatto, ShowsListPositionsNotARunningCount) {
    const VetC elenco = dueContatti();
    // "555" occurs only in Rossi's telephone; "." is the key that ends the pause.
    Cattura cattura("555\n.");
    cercaContatto(elenco);
    EXPECT_EQ(cattura.schermo(),
              TITOLO + "\n\n\tNome , cognome , telefono , o email del contatto da cercare :\n\t" +
                  "\n\tn.1" + elenco[1].toString() + "\n" + "\n\tContatti trovati : 1");
}

TEST(ModificaEElimina, TheFlagIsSetTheMomentTheListChanges) {
    // Input ends at each step of the dialogue; whatever the list holds then, the flag says.
    struct Caso {
        const char* nome;
        void (*comando)(VetC&, bool&);
        std::string tasti;
        std::string cognomeInPosizione1;  // "" when the list has one contact left
        bool modificato;
    };
    // Static, so the lambda needs no capture and still converts to the plain function pointer in
    // Caso.
    static std::vector<Cambio> cambi;
    const auto modifica = [](VetC& elenco, bool& modificato) {
        modificaContatto(elenco, modificato, cambi);
    };
    // The "s" has no line end because the confirmation reads a single key; what follows it is
    // already the first new field.
    const Caso casi[] = {
        {"modify, at the question", modifica, "Rossi\n", "Rossi", false},
        {"modify, while typing", modifica, "Rossi\nsNuovo\nCognome\n", "Rossi", false},
        {"modify, at the pause", modifica, "Rossi\nsNuovo\nVerdi\n1\nn@v\n", "Verdi", true},
        {"delete, at the question", eliminaContatto, "Rossi\n", "Rossi", false},
        {"delete, at the pause", eliminaContatto, "Rossi\ns", "", true},
    };
    for (const auto& caso : casi) {
        VetC elenco = dueContatti();
        bool modificato = false;
        Cattura cattura(caso.tasti);
        EXPECT_THROW(caso.comando(elenco, modificato), FineSessione) << caso.nome;
        EXPECT_EQ(modificato, caso.modificato) << caso.nome;
        if (caso.cognomeInPosizione1.empty()) {
            ASSERT_EQ(elenco.size(), 1u) << caso.nome;
        } else {
            ASSERT_EQ(elenco.size(), 2u) << caso.nome;
            EXPECT_EQ(elenco[1].getCognome(), caso.cognomeInPosizione1) << caso.nome;
        }
    }
}

TEST(AggiungiContatto, EndOfInputLeavesTheListAndTheFlagAsTheyWere) {
    VetC elenco = dueContatti();
    bool modificato = false;
    // Answers two of the four fields, so input ends at the third.
    Cattura cattura("Anna\nVerdi\n");
    EXPECT_THROW(aggiungiContatto(elenco, modificato), FineSessione);
    EXPECT_EQ(elenco.size(), 2u);
    EXPECT_FALSE(modificato);
}
