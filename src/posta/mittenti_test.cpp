/*
 * Checks the contact made from a mailbox and the keys gathered from a list. The first test runs a
 * table, each contact compared as one line of text; the second compares whole sets, so that an
 * extra key fails as a missing one does.
 */
#include "posta/mittenti.h"

#include <gtest/gtest.h>

namespace {

std::string campi(const Contatto& c) {
    return c.getNome() + '|' + c.getCognome() + '|' + c.getTelefono() + '|' + c.getEmail();
}

}  // namespace

TEST(ContattoDaCasella, SplitsTheNameOrTakesTheLocalPartAndCleansEveryField) {
    struct Caso {
        Casella casella;
        const char* atteso;
    };
    const Caso casi[] = {
        {{"Mario Rossi", "mario@x.it"}, "Mario|Rossi||mario@x.it"},
        {{"Rossi, Mario", "mario@x.it"}, "Mario|Rossi||mario@x.it"},
        {{"Gian Maria De Rossi", "g@x.it"}, "Gian Maria De|Rossi||g@x.it"},
        {{"Mario", "m@x.it"}, "Mario|||m@x.it"},
        {{"", "mario.rossi@x.it"}, "mario.rossi|||mario.rossi@x.it"},
        {{"", "\"mario rossi\"@x.it"}, "mario rossi|||\"mario rossi\"@x.it"},
        // Cleaned as an import cleans: ";" a ",", control characters gone, a name that
        // cleaning empties is no name.
        {{"Mario;Ugo Ros\x01si", "m@x.it"}, "Mario,Ugo|Rossi||m@x.it"},
        {{"Mario\nUgo Rossi", "m@x.it"}, "Mario Ugo|Rossi||m@x.it"},
        {{"\x1B", "m@x.it"}, "m|||m@x.it"},
    };
    for (const Caso& caso : casi)
        EXPECT_EQ(campi(contattoDaCasella(caso.casella)), caso.atteso) << caso.casella.nome;
}

TEST(IndirizziNoti, TakesEveryAddressOfEveryEmailFieldCaseFolded) {
    VetC elenco;
    elenco.push_back(Contatto("Mario", "Rossi", "", "Mario@X.it, m2@y.it"));
    // The blank in front and the comma at the end must add no key of their own.
    elenco.push_back(Contatto("Anna", "", "", " Anna Bianchi <ANNA@b.it> ,"));
    elenco.push_back(Contatto("Ugo", "", "06 1", ""));
    const std::set<std::string> attesi = {"mario@x.it", "m2@y.it", "anna@b.it"};
    EXPECT_EQ(indirizziNoti(elenco), attesi);
}
