/*
 * Checks telephone numbers compared by digits at three levels: one number reduced to its digits, a
 * query accepted or refused as a number, and a search in a field that may hold several numbers.
 */
#include "contact/numeri.h"

#include <gtest/gtest.h>

TEST(CifreNumero, KeepsTheDigitsWithoutTheInternationalPrefixAndItaly39) {
    struct Caso {
        const char* numero;
        const char* cifre;
    };
    // A "+" counts as a prefix only before the first digit, so "interno 12+3" gives 123. After
    // "00" only 39 is dropped too, so "0049 176 12345678" keeps its 49.
    const Caso casi[] = {
        {"0176 12345678", "017612345678"},
        {"(02) 123-45.67/8", "0212345678"},
        {"+39 06 1234567", "061234567"},
        {"0039 06 1234567", "061234567"},
        {"06 1234567", "061234567"},
        {"+49 176 12345678", "4917612345678"},
        {"0049 176 12345678", "4917612345678"},
        {"3939 123", "3939123"},  // no prefix: 39 stays
        {"+1 555 0100", "15550100"},
        {"interno 12+3", "123"},
        {"", ""},
    };
    for (const Caso& caso : casi) EXPECT_EQ(cifreNumero(caso.numero), caso.cifre) << caso.numero;
}

// An empty answer has several causes: a character no number uses ("333#1"), no digit at all
// ("+-/.()"), or nothing left once the prefix is gone ("+39").
TEST(CifreCercate, OnlyForATextThatLooksLikeANumber) {
    EXPECT_EQ(cifreCercate("017612345678"), "017612345678");
    EXPECT_EQ(cifreCercate(" +39 (06) 123-45.6/7 "), "061234567");
    EXPECT_EQ(cifreCercate("0039 333"), "333");
    EXPECT_EQ(cifreCercate("mario 333"), "");
    EXPECT_EQ(cifreCercate("333#1"), "");
    EXPECT_EQ(cifreCercate("+-/.()"), "");
    EXPECT_EQ(cifreCercate("+39"), "");
    EXPECT_EQ(cifreCercate(""), "");
}

TEST(NumeroConCifre, LooksInEveryNumberOfTheField) {
    struct Caso {
        const char* campo;
        const char* cifre;
        bool trovato;
    };
    // With a blank after the comma the field is searched as 021111, then 3331234567; without it
    // the digits run on as 0211113331234567, which holds 11113.
    const Caso casi[] = {
        {"0176 12345678", "017612345678", true},
        {"0176 12345678", "12345", true},
        {"0176 12345678", "0177", false},
        {"+39 06 1234567", "061234567", true},
        {"06 1234567", "061234567", true},
        {"0039 333 1234567", "3331234567", true},
        {"02 1111, 333 1234567", "3331234567", true},
        {"02 1111, 333 1234567", "11113", false},      // never across two numbers
        {"02 1111,333 1234567", "11113", true},        // one number with a pause
        {"02 1111, +39 333 1234567", "3331234567", true},
        {" ", "1", false},
    };
    for (const Caso& caso : casi)
        EXPECT_EQ(numeroConCifre(caso.campo, caso.cifre), caso.trovato)
            << caso.campo << " / " << caso.cifre;
}
