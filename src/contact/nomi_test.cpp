/*
 * Runs a table of display names through the splitter and compares both fields of each result,
 * covering commas, runs of blanks, bytes above 127 and input with no word at all.
 */
#include "contact/nomi.h"

#include <gtest/gtest.h>

TEST(DividiNomeVisualizzato, SplitsAtTheCommaOrBeforeTheLastWord) {
    struct Caso {
        const char* testo;
        const char* nome;
        const char* cognome;
    };
    // Only the first comma cuts: in "Rossi, Mario, jr." the second one stays inside the first
    // name, as "Mario, jr.".
    const Caso casi[] = {
        {"Mario Rossi", "Mario", "Rossi"},
        {"Gian Maria Volonte\xcc\x81", "Gian Maria", "Volonte\xcc\x81"},
        {"Rossi, Mario", "Mario", "Rossi"},
        {"De Luca,Anna Maria", "Anna Maria", "De Luca"},
        {"Rossi, Mario, jr.", "Mario, jr.", "Rossi"},
        {"Rossi,", "", "Rossi"},
        {", Mario", "Mario", ""},
        {"Mario", "Mario", ""},
        {"  \t Mario  \r\n  De   Rossi \t", "Mario De", "Rossi"},
        {"  Rossi  ,   Mario   Luigi ", "Mario Luigi", "Rossi"},
        {"\xc3\x89mile Zola", "\xc3\x89mile", "Zola"},
        {"", "", ""},
        {" \t ", "", ""},
        {",", "", ""},
    };
    for (const Caso& caso : casi) {
        const NomeDiviso diviso = dividiNomeVisualizzato(caso.testo);
        EXPECT_EQ(diviso.nome, caso.nome) << caso.testo;
        EXPECT_EQ(diviso.cognome, caso.cognome) << caso.testo;
    }
}
