/*
 * Checks a contact's display text against whole expected strings, and that a copied contact keeps
 * its values when its source changes.
 */
#include "contact/contatto.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(Contatto, ToStringListsSurnameFirstWithNoTrailingLineBreak) {
    struct Caso {
        Contatto contatto;
        std::string atteso;
    };
    // The s suffix keeps all four bytes of "N\0ul"; without it the string would end at the zero
    // byte and the case would test nothing special.
    const Caso casi[] = {
        {Contatto("Mario", "Rossi", "06 555", "mario@rossi.it"),
         "\n\tCognome : Rossi\n\tNome : Mario\n\tTelefono : 06 555\n\tE-Mail : mario@rossi.it"},
        {Contatto("", "", "", ""), "\n\tCognome : \n\tNome : \n\tTelefono : \n\tE-Mail : "},
        {Contatto("a", "b", "c", "x;y"), "\n\tCognome : b\n\tNome : a\n\tTelefono : c\n\tE-Mail : x;y"},
        {Contatto("N\0ul"s, "\xe8", "", ""), "\n\tCognome : \xe8\n\tNome : N\0ul"s
                                             "\n\tTelefono : \n\tE-Mail : "},
    };
    for (const auto& caso : casi) EXPECT_EQ(caso.contatto.toString(), caso.atteso);
}

TEST(Contatto, CopiesAreIndependentOfTheirSource) {
    Contatto origine("Mario", "Rossi", "1", "m@r");
    Contatto copia("", "", "", "");
    // Assigning over an existing object exercises copy assignment, not copy construction.
    copia = origine;
    origine.setNome("Luca");
    origine.setCognome("Bianchi");
    origine.setTelefono("2");
    origine.setEmail("l@b");
    EXPECT_EQ(copia.getNome(), "Mario");
    EXPECT_EQ(copia.getCognome(), "Rossi");
    EXPECT_EQ(copia.getTelefono(), "1");
    EXPECT_EQ(copia.getEmail(), "m@r");
    // Shows that a setter took effect; with setters that did nothing, the checks on the copy would
    // still pass.
    EXPECT_EQ(origine.getCognome(), "Bianchi");
}
