/*
 * Feeds bytes to the console primitives and compares their results and screen output. Input under
 * Cattura is not interactive, so line and key reads draw in order from the same stream. Two tests
 * rely on this, reading once more to prove that a call took no byte too many.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "../tests/cattura.h"

TEST(ControllaCaratteri, AcceptsAnyNonEmptyTextWithoutSemicolon) {
    struct Caso {
        std::string testo;
        bool accettato;
    };
    const Caso casi[] = {{"", false},     {";", false},  {";Mario", false}, {"Mario;", false},
                         {"Ma;rio", false}, {" ", true}, {"Mario", true},   {"\xe8\t", true}};
    for (const auto& caso : casi) {
        Cattura cattura("");
        EXPECT_EQ(controllaCaratteri(caso.testo), caso.accettato) << caso.testo;
        EXPECT_EQ(cattura.schermo(), caso.accettato ? "" : "\t\t\aValore non corretto...Ripeti!!\n");
    }
}

TEST(LeggiRigaValida, RepeatsWithoutPromptUntilAValueIsGood) {
    // The empty line, ";" and "a;b" each print one error, hence three, and Mario ends the loop.
    Cattura cattura("\n;\na;b\nMario\nresto\n");
    EXPECT_EQ(leggiRigaValida(), "Mario");
    const std::string errore = "\t\t\aValore non corretto...Ripeti!!\n";
    EXPECT_EQ(cattura.schermo(), errore + errore + errore);
    EXPECT_EQ(leggiRiga(), "resto");
}

TEST(LeggiRigaValida, EndOfInputEndsTheSessionInsteadOfLooping) {
    Cattura cattura("\n");
    // EXPECT_THROW would not check stato, so the exception is caught here.
    try {
        leggiRigaValida();
        FAIL() << "no end of session";
    } catch (const FineSessione& fine) {
        EXPECT_EQ(fine.stato, 1);
    }
}

TEST(RispostaSiNo, OnlyLowerCaseSOrNAnswer) {
    struct Caso {
        std::string tasti;
        bool risposta;
        char dopo;
    };
    // Escape is skipped like other keys, since it cancels only on interactive input. A dopo of 0
    // means no byte is left to compare.
    const Caso casi[] = {{"SNy\n\x1bs!", true, '!'}, {"S\rNn?", false, '?'}, {"s", true, 0}};
    for (const auto& caso : casi) {
        Cattura cattura(caso.tasti);
        EXPECT_EQ(rispostaSiNo(), caso.risposta) << caso.tasti;
        if (caso.dopo != 0) {
            EXPECT_EQ(leggiTasto(), caso.dopo);
        }
        EXPECT_EQ(cattura.schermo(), "");  // ignored keys are silent
    }
}

TEST(LeggiTasto, EndOfInputEndsTheSession) {
    Cattura cattura("");
    EXPECT_THROW(pausa(), FineSessione);
}

TEST(TestoVisibile, TerminalDrivingBytesBecomePlaceholders) {
    struct Caso {
        std::string valore;
        std::string visibile;
    };
    // Splitting the literal after \x9b keeps the hex escape from taking in the digits, and the
    // length 4 keeps the NUL in the string. A lone 0xc2 has no second byte to examine, so it
    // passes unchanged.
    const Caso casi[] = {
        {"Mario Rossi\t\xc3\xa8", "Mario Rossi\t\xc3\xa8"},
        {"\x1b]0;titolo\a", "^[]0;titolo^G"},
        {"\x1b[2J", "^[[2J"},
        {std::string("a\0b\x7f", 4), "a^@b^?"},
        {"\xc2\x9b" "31m", "<U+009B>31m"},
        {"x\xe2\x80\xae" "y\xe2\x81\xa6", "x<U+202E>y<U+2066>"},
        {"\xe2\x80\x94", "\xe2\x80\x94"},  // an em dash stays
        {"\xc2", "\xc2"},
    };
    for (const auto& caso : casi) EXPECT_EQ(testoVisibile(caso.valore), caso.visibile);
}

TEST(TestoSchermo, KeepsBytesWhenNotOnATerminal) {
    const Contatto c("\x1b[31m", "a", "b", "c");
    EXPECT_EQ(testoSchermo(c, false), c.toString());
    // toString puts the surname first, so the escaped name comes second.
    EXPECT_EQ(testoSchermo(c, true), "\n\tCognome : a\n\tNome : ^[[31m\n\tTelefono : b\n\tE-Mail : c");
}
