/*
 * Checks leggiArgomenti alone, through two tables: argument lists it must accept, with the mode,
 * value and operands expected, and lists it must refuse, with a piece of the expected message. No
 * command is run and no book is opened.
 */
#include "cli/riga.h"

#include <gtest/gtest.h>

using Modo = Richiesta::Modo;

// An accepted command line with its expected result; `valore` stays empty for modes that take no
// value.
struct CasoForma {
    std::vector<std::string> argomenti;
    Modo modo;
    std::string valore;
    std::vector<std::string> file;
};

// A refused command line and text its message must contain.
struct CasoErrore {
    std::vector<std::string> argomenti;
    std::string errore;
};

TEST(LeggiArgomenti, FormsGiveTheirModeValueAndOperands) {
    // Operands may stand on both sides of an option: in "r --esporta xml f" the option takes
    // "xml", leaving "r" and "f" in order.
    const CasoForma casi[] = {
        {{}, Modo::Menu, "", {}},
        {{"r.txt"}, Modo::Menu, "", {"r.txt"}},
        {{"-"}, Modo::Menu, "", {"-"}},
        {{"--", "-x.txt"}, Modo::Menu, "", {"-x.txt"}},
        {{"--", "--help"}, Modo::Menu, "", {"--help"}},
        {{"-h"}, Modo::Aiuto, "", {}},
        {{"--help"}, Modo::Aiuto, "", {}},
        {{"-V"}, Modo::Versione, "", {}},
        {{"--version"}, Modo::Versione, "", {}},
        // The text of a search is taken whole, even when it looks like an option.
        {{"--cerca", "-5", "r"}, Modo::Cerca, "-5", {"r"}},
        {{"--mutt", "--", "r"}, Modo::Mutt, "--", {"r"}},
        {{"--mutt", "x", "--", "-r"}, Modo::Mutt, "x", {"-r"}},
        {{"--esporta", "csv", "r"}, Modo::Esporta, "csv", {"r"}},
        {{"--esporta", "xml", "r", "-"}, Modo::Esporta, "xml", {"r", "-"}},
        {{"r", "--esporta", "xml", "f"}, Modo::Esporta, "xml", {"r", "f"}},
    };
    for (const CasoForma& caso : casi) {
        // A fresh record for each row, so no row depends on the one before.
        Richiesta richiesta;
        std::string errore;
        ASSERT_TRUE(leggiArgomenti(caso.argomenti, richiesta, errore)) << errore;
        EXPECT_EQ(richiesta.modo, caso.modo);
        EXPECT_EQ(richiesta.valore, caso.valore);
        EXPECT_EQ(richiesta.file, caso.file);
    }
}

TEST(LeggiArgomenti, WrongUsageNamesTheProblem) {
    // The rows cover each refusal: unknown option, missing value, two options together, unknown
    // format and wrong operand count. In "r -- --x -y" the marker itself is not counted, which
    // leaves three operands where the menu takes one.
    const CasoErrore casi[] = {
        {{"--bogus"}, "opzione sconosciuta '--bogus'"},
        {{"-hV"}, "opzione sconosciuta '-hV'"},
        {{"r", "--", "--x", "-y"}, "troppi argomenti: rubrica [RUBRICA]"},
        {{"a", "b"}, "troppi argomenti: rubrica [RUBRICA]"},
        {{"--help", "r"}, "troppi argomenti: rubrica --help"},
        {{"--cerca"}, "manca il valore di '--cerca'"},
        {{"--cerca", "x"}, "troppo pochi argomenti: rubrica --cerca TESTO RUBRICA"},
        {{"--mutt", "x", "a", "b"}, "troppi argomenti: rubrica --mutt TESTO RUBRICA"},
        {{"--esporta", "pdf", "r"}, "formato sconosciuto 'pdf'"},
        {{"--esporta", "csv"}, "troppo pochi argomenti"},
        {{"--esporta", "csv", "r", "f", "g"}, "troppi argomenti"},
        {{"--cerca", "x", "--mutt", "y", "r"}, "'--mutt' non si usa insieme a '--cerca'"},
        {{"--version", "--help"}, "'--help' non si usa insieme a '--version'"},
    };
    for (const CasoErrore& caso : casi) {
        Richiesta richiesta;
        std::string errore;
        EXPECT_FALSE(leggiArgomenti(caso.argomenti, richiesta, errore)) << caso.errore;
        // Looks for the expected text anywhere in the message, so the usage or hint after it can
        // be left out of a row.
        EXPECT_NE(errore.find(caso.errore), std::string::npos) << errore;
    }
}

