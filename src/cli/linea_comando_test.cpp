/*
 * Checks two functions without opening a book or running a command: leggiArgomenti, which turns
 * arguments into a Richiesta or an error line, and unisciContatti, which merges contacts into an
 * ordered list. The parser tests walk tables of command lines, one for accepted forms and one for
 * rejected ones, while flags get tests of their own. The merge is checked twice: against a slow
 * model built with inserisciOrdinato on pseudo-random contacts, then on hand-picked pairs that
 * decide when two contacts count as the same.
 */
#include "cli/linea_comando.h"

#include <gtest/gtest.h>

using Modo = Richiesta::Modo;

// An accepted command line and the mode, value and operands it must give. The flags have no column
// here, so a row that passes one, such as the --prova and --forza row, checks only that it stays
// out of `file`.
struct CasoForma {
    std::vector<std::string> argomenti;
    Modo modo;
    std::string valore;
    std::vector<std::string> file;
};

// A rejected command line. `errore` may be just a fragment of the message, since the test searches
// for it inside the full line.
struct CasoErrore {
    std::vector<std::string> argomenti;
    std::string errore;
};

// Operands keep their order even when an option stands between them: "r --esporta xml f" gives
// {"r", "f"}, with "xml" taken out as the value. A lone "-" is an operand, and after "--" so is
// whatever looks like an option, hence "-- --help" names a book called "--help".
TEST(LeggiArgomenti, FormsGiveTheirModeValueAndOperands) {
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
        {{"--esporta", "ldif", "r"}, Modo::Esporta, "ldif", {"r"}},
        {{"--esporta", "mutt", "r", "f"}, Modo::Esporta, "mutt", {"r", "f"}},
        {{"r", "--esporta", "xml", "f"}, Modo::Esporta, "xml", {"r", "f"}},
        {{"--importa", "a.csv", "-", "r"}, Modo::Importa, "", {"a.csv", "-", "r"}},
        {{"--sincronizza", "r"}, Modo::Sincronizza, "", {"r"}},
        {{"--prova", "--sincronizza", "http://h/", "r", "--forza"}, Modo::Sincronizza, "",
         {"http://h/", "r"}},
    };
    for (const CasoForma& caso : casi) {
        Richiesta richiesta;
        std::string errore;
        // ASSERT rather than EXPECT: a rejected line ends the test here, because the fields
        // compared below mean nothing after a failed parse.
        ASSERT_TRUE(leggiArgomenti(caso.argomenti, richiesta, errore)) << errore;
        EXPECT_EQ(richiesta.modo, caso.modo);
        EXPECT_EQ(richiesta.valore, caso.valore);
        EXPECT_EQ(richiesta.file, caso.file);
    }
}

// One Richiesta serves all four calls on purpose. The first call sets `forza` and the second
// expects it false, which holds only if leggiArgomenti clears what an earlier parse left.
TEST(LeggiArgomenti, SyncFlagsAnywhere) {
    Richiesta richiesta;
    std::string errore;
    ASSERT_TRUE(leggiArgomenti({"--forza", "--sincronizza", "r"}, richiesta, errore));
    EXPECT_TRUE(richiesta.forza);
    EXPECT_FALSE(richiesta.prova);
    ASSERT_TRUE(leggiArgomenti({"--sincronizza", "r", "--prova"}, richiesta, errore));
    EXPECT_TRUE(richiesta.prova);
    EXPECT_FALSE(richiesta.forza);
    EXPECT_FALSE(richiesta.silenzioso);
    ASSERT_TRUE(leggiArgomenti({"-q", "--sincronizza", "r"}, richiesta, errore));
    EXPECT_TRUE(richiesta.silenzioso);
    ASSERT_TRUE(leggiArgomenti({"--sincronizza", "--silenzioso", "u", "--crea", "r"}, richiesta,
                               errore));
    EXPECT_TRUE(richiesta.silenzioso);
    EXPECT_TRUE(richiesta.crea);
    // The flags between the operands are dropped and "u", "r" stay in order. The extra parentheses
    // are needed because the preprocessor would otherwise split the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(richiesta.file, (std::vector<std::string>{"u", "r"}));
}

// Right after --cerca, "-i" is read as the flag and the text is the argument that follows, unlike
// "-5", which the forms table expects to be taken as the text.
TEST(LeggiArgomenti, IgnoraAfterCercaOrAnywhere) {
    const std::vector<std::string> forme[] = {{"--cerca", "-i", "x", "r"},
                                              {"--cerca", "--ignora", "x", "r"},
                                              {"-i", "--cerca", "x", "r"},
                                              {"r", "--cerca", "x", "--ignora"}};
    for (const auto& argomenti : forme) {
        Richiesta richiesta;
        std::string errore;
        ASSERT_TRUE(leggiArgomenti(argomenti, richiesta, errore)) << errore;
        EXPECT_EQ(richiesta.modo, Modo::Cerca);
        EXPECT_TRUE(richiesta.ignora);
        EXPECT_EQ(richiesta.valore, "x");
        EXPECT_EQ(richiesta.file, std::vector<std::string>{"r"});
    }
    Richiesta richiesta;
    std::string errore;
    ASSERT_TRUE(leggiArgomenti({"--cerca", "x", "r"}, richiesta, errore));
    EXPECT_FALSE(richiesta.ignora);
}

// Some rows fix which problem is named. "r -- --x -y" is three operands, so it reports too many
// arguments and not an unknown option. In "--cerca -i r" the flag is set aside and "r" becomes the
// text, which leaves no book. "-hV" is unknown as a whole because short options are not bundled.
TEST(LeggiArgomenti, WrongUsageNamesTheProblem) {
    const CasoErrore casi[] = {
        {{"--bogus"}, "opzione sconosciuta '--bogus'"},
        {{"-hV"}, "opzione sconosciuta '-hV'"},
        {{"r", "--", "--x", "-y"}, "troppi argomenti: rubrica [RUBRICA]"},
        {{"a", "b"}, "troppi argomenti: rubrica [RUBRICA]"},
        {{"--help", "r"}, "troppi argomenti: rubrica --help"},
        {{"--cerca"}, "manca il valore di '--cerca'"},
        {{"--cerca", "x"}, "troppo pochi argomenti: rubrica --cerca [-i] TESTO RUBRICA"},
        {{"--cerca", "-i", "r"}, "troppo pochi argomenti: rubrica --cerca [-i] TESTO RUBRICA"},
        {{"-i", "--mutt", "x", "r"}, "'--ignora' (-i) si usa solo con '--cerca'"},
        {{"--ignora", "r"}, "'--ignora' (-i) si usa solo con '--cerca'"},
        {{"--mutt", "x", "a", "b"}, "troppi argomenti: rubrica --mutt TESTO RUBRICA"},
        {{"--esporta", "pdf", "r"}, "formato sconosciuto 'pdf'"},
        {{"--esporta", "csv"}, "troppo pochi argomenti"},
        {{"--esporta", "csv", "r", "f", "g"}, "troppi argomenti"},
        {{"--cerca", "x", "--mutt", "y", "r"}, "'--mutt' non si usa insieme a '--cerca'"},
        {{"--version", "--help"}, "'--help' non si usa insieme a '--version'"},
        {{"--importa", "r"}, "troppo pochi argomenti: rubrica --importa FILE... RUBRICA"},
        {{"--importa", "-", "a.csv", "-", "r"}, "lo standard input ('-') si legge una volta sola"},
        {{"--sincronizza"}, "troppo pochi argomenti: rubrica --sincronizza [--prova] [--forza] [URL] RUBRICA"},
        {{"--sincronizza", "u", "r", "s"}, "troppi argomenti"},
        {{"--prova", "r"}, "'--prova' si usa solo con '--sincronizza'"},
        {{"--forza", "--cerca", "x", "r"}, "'--forza' si usa solo con '--sincronizza'"},
        {{"-q", "--importa", "a.csv", "r"}, "'--silenzioso' (-q) si usa solo con '--sincronizza'"},
        {{"--crea", "r"}, "'--crea' si usa solo con '--sincronizza'"},
        {{"--sincronizza", "-q", "--prova", "r"}, "'--silenzioso' non si usa insieme a '--prova'"},
        {{"--sincronizza", "--crea", "--prova", "u", "r"}, "'--crea' non si usa insieme a '--prova'"},
        {{"--sincronizza", "--crea", "r"}, "'--crea' vuole l'URL della rubrica da creare"},
    };
    for (const CasoErrore& caso : casi) {
        Richiesta richiesta;
        std::string errore;
        EXPECT_FALSE(leggiArgomenti(caso.argomenti, richiesta, errore)) << caso.errore;
        EXPECT_NE(errore.find(caso.errore), std::string::npos) << errore;
    }
}

// The list the import leaves is the one sorted insertion of every new contact, one after
// another, leaves; contacts equal in all four fields to one in the book or earlier in the
// import are left out (fields of one value here: for lists, see the next test). Keys are
// few, so that equal keys meet often.
TEST(UnisciContatti, AsSortedInsertionOfTheContactsNotThereYet) {
    // Reads `n` as mixed-radix digits, so 0 to 35 give 36 different contacts that share nine name
    // pairs. For n = 23: 23 % 3 = 2 gives "c", 23 / 3 % 3 = 1 gives "B", 23 / 9 % 2 = 0 gives "0"
    // and 23 / 18 % 2 = 1 gives "e".
    const auto contatto = [](unsigned n) {
        return Contatto(std::string(1, static_cast<char>('a' + n % 3)),
                        std::string(1, static_cast<char>('A' + n / 3 % 3)),
                        std::to_string(n / 9 % 2), n / 18 % 2 != 0 ? "e" : "");
    };
    for (unsigned seme = 1; seme <= 20; ++seme) {
        unsigned stato = seme;
        // A linear congruential generator: unsigned overflow wraps by definition, and the shift
        // drops the low bits, which repeat with short periods. The fixed seeds make every run draw
        // the same contacts, so a failing seed can be replayed.
        const auto prossimo = [&stato] { return (stato = stato * 1103515245u + 12345u) >> 16; };
        VetC libro;
        // The count, 0 to 29, is drawn once in the initialiser. Nothing here filters repeats, so
        // the same contact may be drawn more than once for the book.
        for (unsigned i = prossimo() % 30; i > 0; --i)
            inserisciOrdinato(libro, contatto(prossimo() % 36));
        std::vector<Contatto> importati;
        for (unsigned i = prossimo() % 30; i > 0; --i)
            importati.push_back(contatto(prossimo() % 36));

        // The model result: each import is compared with the whole list so far, including the
        // imports already inserted, so a repeat within the import is skipped as well.
        VetC atteso = libro;
        std::size_t aggiunti = 0;
        for (const Contatto& c : importati) {
            bool doppio = false;
            for (std::size_t i = 0; i < atteso.size(); ++i) {
                const Contatto x = atteso[i];
                doppio =
                    doppio || (x.getNome() == c.getNome() && x.getCognome() == c.getCognome() &&
                               x.getTelefono() == c.getTelefono() && x.getEmail() == c.getEmail());
            }
            if (doppio) continue;
            inserisciOrdinato(atteso, c);
            ++aggiunti;
        }
        VetC unito = libro;
        EXPECT_EQ(unisciContatti(unito, importati), aggiunti) << seme;
        // Stops on a size mismatch, since the loop below indexes both lists up to the size of
        // `atteso`.
        ASSERT_EQ(unito.size(), atteso.size()) << seme;
        // Comparing position by position also checks where a new contact lands among others with
        // the same name.
        for (std::size_t i = 0; i < atteso.size(); ++i)
            EXPECT_EQ(unito[i].toString(), atteso[i].toString())
                << "seed " << seme << ", position " << i;
        // A second import of the same contacts adds nothing.
        EXPECT_EQ(unisciContatti(unito, importati), 0u) << seme;
    }
}

TEST(UnisciContatti, TheSameNameAndValuesInAnyOrderAreTheSameContact) {
    VetC libro;
    inserisciOrdinato(libro, Contatto("Paola", "Verdi", "+39 02 1, 333 1", "paola@casa.it;paola@lavoro.it"));
    struct Caso {
        Contatto contatto;
        std::size_t aggiunti;
    };
    // The expected count is 0 when both sides hold the same numbers and addresses. Spaces, hyphens
    // and brackets inside a number do not count, so "333-1" and "3331" both match "333 1", and
    // listing it twice changes nothing; the case of an address is ignored too. A missing number or
    // address makes a different contact, and so does "paola" for "Paola", because names compare
    // exactly.
    const Caso casi[] = {
        {Contatto("Paola", "Verdi", "333 1, +39 02 1", "paola@lavoro.it, paola@casa.it"), 0},
        {Contatto("Paola", "Verdi", "333-1, +39 (02) 1, 3331", "PAOLA@casa.it,paola@lavoro.it;"), 0},
        {Contatto("Paola", "Verdi", "+39 02 1", "paola@casa.it, paola@lavoro.it"), 1},
        {Contatto("Paola", "Verdi", "+39 02 1, 333 1", "paola@casa.it"), 1},
        {Contatto("Paola", "Verdi", "+39 02 1,333 1", "paola@casa.it;paola@lavoro.it"), 1},
        {Contatto("paola", "Verdi", "+39 02 1, 333 1", "paola@casa.it;paola@lavoro.it"), 1},
    };
    // Each case starts again from the book of one contact, so an added contact cannot affect the
    // next case.
    for (const Caso& caso : casi) {
        VetC unito = libro;
        EXPECT_EQ(unisciContatti(unito, {caso.contatto}), caso.aggiunti) << caso.contatto.toString();
        EXPECT_EQ(unito.size(), 1 + caso.aggiunti);
    }
    // Among the contacts imported too; digits compare as written ("+39" is digits too).
    VetC unito;
    // Starting from an empty list, the first contact is added. The second has the same digits,
    // 39021, and the same addresses in another case, so it is left out. The third has only 021 and
    // is added, which makes two. The first is taken from the table by index, so reordering `casi`
    // changes this check.
    EXPECT_EQ(unisciContatti(unito, {casi[2].contatto, Contatto("Paola", "Verdi", "+39021", "Paola@Casa.it; paola@lavoro.it"),
                                     Contatto("Paola", "Verdi", "02-1", "paola@lavoro.it; Paola@Casa.it")}),
              2U);
}
