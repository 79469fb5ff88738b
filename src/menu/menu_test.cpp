/*
 * Feeds scripted keys to the menu and to the whole session loop through Cattura, then compares
 * everything drawn with the expected text. Each Cattura is made before the call it observes. One
 * menu is expected per key read, so the number of menus also shows how many keys the loop itself
 * consumed.
 */
#include "menu/menu.h"

#include <gtest/gtest.h>

#include "../tests/cattura.h"

namespace {

// Spelled out instead of built from the menu's own table, so a changed, missing or reordered entry
// there fails these tests.
std::string menuAtteso(int dim) {
    return TITOLO + "\n\tcontatti presenti nell'elenco : " + std::to_string(dim) +
           "\n\n\t\tMenu'\n\n"
           "\n\tn - apri / crea File\n\ta - aggiungi contatto\n\tc - cerca contatto"
           "\n\tm - modifica contatto\n\td - elimina contatto\n\tv - visualizza elenco"
           "\n\ts - salva dati su file\n\tx - esporta XML\n\tw - esporta CSV\n\te - esci\n"
           "\n\tscelta : ";
}

}  // namespace

TEST(Menu, DrawsTheCountAndTheTenLinesThenReadsOneKey) {
    Cattura cattura("xy");
    EXPECT_EQ(menu(1234), 'x');
    EXPECT_EQ(cattura.schermo(), menuAtteso(1234));
}

TEST(CicloPrincipale, EveryCommandNeedingAFileSaysSoAndPauses) {
    struct Caso {
        char tasto;
        std::string messaggio;
    };
    const std::string nessuno = "\n\n\t\aNessun file aperto!!";
    const Caso casi[] = {
        {'a', "\n\n\t\aPrima di aggiungere contatti devi creare un nuovo file\n\to aprire un file "
              "creato in precedenza!!"},
        {'c', nessuno}, {'m', nessuno}, {'d', nessuno}, {'v', nessuno},
        {'s', "\n\n\t\aDevi prima aprire o creare un file !!"},
        {'x', nessuno}, {'w', nessuno},
    };
    for (const auto& caso : casi) {
        // With "c.e", 'c' prints the message, '.' answers its pause and 'e' leaves without a
        // question, as nothing was modified. Were '.' left unread, a third menu would appear.
        Cattura cattura(std::string(1, caso.tasto) + ".e");
        EXPECT_EQ(cicloPrincipale(), 0);
        EXPECT_EQ(cattura.schermo(), menuAtteso(0) + caso.messaggio + menuAtteso(0)) << caso.tasto;
    }
}

TEST(CicloPrincipale, OtherKeysOnlyRedrawAndEndOfInputGivesStatusOne) {
    // Keys are case-sensitive: 'A', 'E', Escape and 'z' match no entry, so with 'n' five menus are
    // drawn.
    Cattura cattura("AE\x1bzn");
    EXPECT_EQ(cicloPrincipale(), 1);
    // 'n' reached the open dialogue, whose name prompt then met the end of input.
    EXPECT_EQ(cattura.schermo(), menuAtteso(0) + menuAtteso(0) + menuAtteso(0) + menuAtteso(0) +
                                     menuAtteso(0) + TITOLO + TITOLO +
                                     "\n\n\t\tNome del file da aprire o da creare : ");
}
