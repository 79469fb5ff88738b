#include "testo/accenti.h"

#include <gtest/gtest.h>

TEST(InPiano, DropsAccentsAndCaseAndWritesSpecialLettersPlainly) {
    struct Caso {
        const char* testo;
        const char* piano;
    };
    const Caso casi[] = {
        {"Niccol\xC3\xB2", "niccolo"},                       // ò precomposed
        {"Niccolo\xCC\x80", "niccolo"},                      // o and a combining grave
        {"M\xC3\x9CLLER", "muller"},                         // Ü
        {"MU\xCC\x88LLER", "muller"},                        // U and a combining diaeresis
        {"Stra\xC3\x9F" "e", "strasse"},                     // ß
        {"\xE1\xBA\x9E", "ss"},                              // capital ẞ
        {"\xC3\x86sir \xC5\x92uvre", "aesir oeuvre"},        // Æ Œ
        {"\xC3\x98rsted \xC3\xB8", "orsted o"},              // Ø ø
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "lodz"},            // Łódź
        {"\xC4\x90or\xC4\x91" "e", "dorde"},                 // Đorđe
        {"Dell\xE2\x80\x99Orto", "dell'orto"},               // typographic apostrophe
        {"\xEF\xAC\x81" "ne", "fine"},                       // the ﬁ ligature
        {"\xCE\x86\xCE\xA3\xCE\xA3\xCE\x9F\xCF\x82", "\xCE\xB1\xCF\x83\xCF\x83\xCE\xBF\xCF\x83"},  // ΆΣΣΟς
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},  // 한 as its three letters
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                    // 中 has no other form
        {"caf\xE9!", "caf\xFF\xE9!"},                        // a Latin-1 byte, marked
        {"", ""},
    };
    for (const Caso& caso : casi) EXPECT_EQ(inPiano(caso.testo), caso.piano) << caso.testo;
}

TEST(ParolePiane, SplitsAtBlanksAndDropsWordsWithNothingLeft) {
    EXPECT_EQ(parolePiane("  Grazia\tDELL' \r\n"), (std::vector<std::string>{"grazia", "dell'"}));
    EXPECT_EQ(parolePiane("rossi \xCC\x81 MARIO"), (std::vector<std::string>{"rossi", "mario"}));
    EXPECT_TRUE(parolePiane(" \t ").empty());
}

TEST(ContienePiano, FindsTheWordInTextsOfAnyForm) {
    struct Caso {
        const char* testo;
        const char* parola;
        bool contiene;
    };
    const Caso casi[] = {
        {"Maria Grazia", "grazia", true},
        {"DELL'ORTO", "dell", true},
        {"Niccol\xC3\xB2", "niccolo", true},
        {"Niccolo", "niccolo", true},
        {"Niccolo", "cola", false},
        {"M\xC3\xBCller", "muller", true},
        {"Muller", "m\xC3\xBCller", false},  // a word is given plain: see inPiano
        {"Strasse", "strasse", true},
        {"Stra\xC3\x9F" "e", "strasse", true},
        {"Stra\xC3\x9F" "e", "stras", true},
        {"Mario", "marion", false},
        {"caf\xE9", "caf\xFF\xE9", true},
        {"caf\xC3\xA9", "caf\xFF", false},   // valid UTF-8 never holds the mark of a bad byte
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x96\x87", true},
        {"abc", "\xE6\x96\x87", false},
    };
    std::string appoggio;
    for (const Caso& caso : casi)
        EXPECT_EQ(contienePiano(caso.testo, caso.parola, appoggio), caso.contiene)
            << caso.testo << " / " << caso.parola;
}
