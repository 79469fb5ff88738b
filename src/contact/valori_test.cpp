#include "contact/valori.h"

#include <gtest/gtest.h>

namespace {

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
    for (const Caso& caso : casi) EXPECT_EQ(indirizziDelCampo(caso.campo), caso.valori) << caso.campo;
}

TEST(NumeriDelCampo, SplitsOnlyAtACommaThatABlankFollows) {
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
    EXPECT_EQ(numeriDelCampo(unisciValori(numeri)), numeri);
    const std::vector<std::string> indirizzi = {"a@b.it", "c@d.it"};
    EXPECT_EQ(unisciValori(indirizzi), "a@b.it, c@d.it");
    EXPECT_EQ(indirizziDelCampo(unisciValori(indirizzi)), (std::vector<std::string_view>{"a@b.it", "c@d.it"}));
}
