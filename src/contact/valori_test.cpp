/*
 * Pins down how fields are split, joined, keyed, merged and compared. The splitting tests run
 * tables of a field and its expected values; the others check single calls, including that a
 * joined list splits back into the same values.
 */
#include "contact/valori.h"

#include <gtest/gtest.h>

namespace {

// One row of a splitting table. The expected views point at string literals, so they stay valid
// for the whole test.
struct Caso {
    const char* campo;
    std::vector<std::string_view> valori;
};

}  // namespace

TEST(IndirizziDelCampo, SplitsAtSemicolonsAndCommasDroppingBlanksAndEmptyPieces) {
    const Caso casi[] = {
        {"mario@casa.it", {"mario@casa.it"}},
        {"paola@casa.it;paola@lavoro.it", {"paola@casa.it", "paola@lavoro.it"}},
        {" a@b.it , c@d.it\t;\te@f.it ", {"a@b.it", "c@d.it", "e@f.it"}},
        {"a@b.it;;, ;c@d.it;", {"a@b.it", "c@d.it"}},
        {"Mario Rossi <m@r.it>", {"Mario Rossi <m@r.it>"}},
        {"", {}},
        {" ", {}},
        {" ; , \t", {}},
    };
    // The field is streamed after the check so that a failure shows which row it came from.
    for (const Caso& caso : casi) EXPECT_EQ(indirizziDelCampo(caso.campo), caso.valori) << caso.campo;
}

TEST(NumeriDelCampo, SplitsOnlyAtACommaThatABlankFollows) {
    // The rows cover both sides of the rule: a tab after the comma separates as a space does,
    // while ",,", a final comma and ";" stay inside the number.
    const Caso casi[] = {
        {"06 1234567", {"06 1234567"}},
        {"06 1234567, 333 1234567", {"06 1234567", "333 1234567"}},
        {"+39 02 1,\t+39 02 2 ,  +39 02 3", {"+39 02 1", "+39 02 2", "+39 02 3"}},
        {"02 1234,,56, 333", {"02 1234,,56", "333"}},
        {"02 1,", {"02 1,"}},
        {"02 1;333 2", {"02 1;333 2"}},
        {"02 1, , 333", {"02 1", "333"}},
        {", 02 1", {"02 1"}},
        {"", {}},
        {" ", {}},
        {", ", {}},
    };
    for (const Caso& caso : casi) EXPECT_EQ(numeriDelCampo(caso.campo), caso.valori) << caso.campo;
}

TEST(UnisciValori, JoinsWithCommaAndBlankAndReadsBackAsTheSameValues) {
    EXPECT_EQ(unisciValori(std::vector<std::string_view>{}), "");
    EXPECT_EQ(unisciValori(std::vector<std::string>{"a@b.it"}), "a@b.it");
    const std::vector<std::string_view> numeri = {"06 1234567", "333 1,2"};
    EXPECT_EQ(unisciValori(numeri), "06 1234567, 333 1,2");
    // The joined text is a temporary that lives until the comparison is done, so the views into it
    // are still valid. "333 1,2" comes back whole because no blank follows its comma.
    EXPECT_EQ(numeriDelCampo(unisciValori(numeri)), numeri);
    const std::vector<std::string> indirizzi = {"a@b.it", "c@d.it"};
    EXPECT_EQ(unisciValori(indirizzi), "a@b.it, c@d.it");
    EXPECT_EQ(indirizziDelCampo(unisciValori(indirizzi)), (std::vector<std::string_view>{"a@b.it", "c@d.it"}));
}

TEST(ChiaviDeiValori, NumbersByTheirDigitsAddressesWithoutCase) {
    EXPECT_EQ(chiaveNumero("+39 (06) 123-45.67"), "39061234567");
    EXPECT_EQ(chiaveNumero("06 1234,,5"), "0612345");
    EXPECT_EQ(chiaveNumero("n/d"), "n/d");  // no digits: the number as it stands
    EXPECT_EQ(chiaveIndirizzo("Mario.Rossi@X.IT"), "mario.rossi@x.it");
    // The first letter is a two-byte character, so this fails if only ASCII letters are folded.
    EXPECT_EQ(chiaveIndirizzo("\xC3\x89lise@x.fr"), chiaveIndirizzo("\xC3\xA9lise@X.fr"));
    EXPECT_EQ(chiaveIndirizzo("A\xE9@x"), "a\xE9@x");  // a byte that is no UTF-8 stays
}

TEST(UnisciNumeriEIndirizzi, EveryValueOnceInOrderTheFirstFormKept) {
    EXPECT_EQ(unisciNumeri({}), "");
    EXPECT_EQ(unisciNumeri({" 06 1 "}), "06 1");
    // The keys are 3331, 061, 3331, 061 and 025: the third and fourth are repeats, the blank
    // fields add nothing, and "02,5" is one number.
    EXPECT_EQ(unisciNumeri({"333 1", "06 1, 333-1", "", " ", "0 6 1", "02,5"}), "333 1, 06 1, 02,5");
    EXPECT_EQ(unisciIndirizzi({"A@x.it", "b@y.it;a@X.IT", "c@z.it, B@Y.IT"}), "A@x.it, b@y.it, c@z.it");
    EXPECT_EQ(unisciIndirizzi({" ", ";"}), "");
}

TEST(InsiemiDeiValori, SameValuesInAnyOrderWithAnySeparator) {
    EXPECT_EQ(insiemeNumeri("06 1, 333 1"), insiemeNumeri("3331, 06-1, 06 1"));
    EXPECT_NE(insiemeNumeri("06 1, 333 1"), insiemeNumeri("06 1"));
    // Without a blank after the comma the left side is the single key 0613331, against 061 and
    // 3331 on the right.
    EXPECT_NE(insiemeNumeri("06 1,333 1"), insiemeNumeri("06 1, 333 1"));  // a pause, not a list
    EXPECT_EQ(insiemeIndirizzi("p@casa.it;p@lavoro.it"), insiemeIndirizzi("P@Lavoro.it, p@casa.it"));
    EXPECT_NE(insiemeIndirizzi("p@casa.it"), insiemeIndirizzi("p@casa.it, q@x.it"));
    EXPECT_EQ(insiemeIndirizzi(" "), insiemeIndirizzi(""));
}

TEST(RipeteUnValore, TheWholeFieldOrOneOfItsValues) {
    // Only the comparison with the whole field can succeed here, since neither "06 1" nor "333 1"
    // equals the full list.
    EXPECT_TRUE(ripeteUnValore("06 1, 333 1", "06 1, 333 1", ""));
    EXPECT_TRUE(ripeteUnValore("333 1", "06 1, 333 1", ""));
    EXPECT_TRUE(ripeteUnValore("b@y", "", "a@x;b@y"));
    EXPECT_FALSE(ripeteUnValore("Mario", "06 1, 333 1", "a@x;b@y"));
    EXPECT_FALSE(ripeteUnValore("06", "06 1", ""));
}
