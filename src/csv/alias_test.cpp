/*
 * Checks alias files in both directions: muttrc text read into contacts, and contacts written as
 * alias lines. The writing test also reads its own output back, so a change to quoting or escaping
 * on one side alone shows up as a contact that no longer matches.
 */
#include "csv/alias.h"

#include <gtest/gtest.h>

#include "csv/csv.h"
#include "../tests/letti.h"

TEST(LeggiAlias, AliasLinesAsMuttWritesAndReadsThem) {
    // The escaped lines pass through two readers. In "strano" the backslashes keep "$", the
    // backquotes and "#" as plain characters, so "#1" starts no comment. In "virgolette" the
    // doubled backslash becomes one, which then protects the inner quote when the address is read.
    const std::string_view file =
        "# i miei alias\n"
        "alias mario Mario Rossi <mario@rossi.it>\n"
        "alias rm \"Rossi, Mario\" <m@x.it>   # il lavoro\n"
        "alias solo solo@posta.it\n"
        "alias vecchio v@x.it (Vecchio Stile)\r\n"
        "alias -group amici -group calcio luca Luca <l@y.it>\n"
        "\n"
        "set realname=\"Io\"\n"
        "alias amici Anna Verdi <a@v.it>, b@nessuno.it, \"Neri, Carlo\" <c@n.it>\n"
        "alias tanti Primo Uno <p@u.it>,\\\n"
        "   Secondo Due <s@d.it>\n"
        "alias squadra Squadra: Elena Blu <e@b.it>, Fabio Rosa <f@r.it>;\n"
        "alias strano \"Costo \\$ \\`date\\` \\#1\" <c@x.it>\n"
        "alias virgolette \"Dario \\\\\"il Grande\\\\\" Gialli\" <d@g.it>\n";
    // "solo" has no name, so its key becomes the first name. "amici" gives two contacts, not
    // three, because a nameless address in a list of several is skipped.
    EXPECT_EQ(letti(file),
              "Mario|Rossi||mario@rossi.it\n"
              "Mario|Rossi||m@x.it\n"
              "solo|||solo@posta.it\n"
              "Vecchio|Stile||v@x.it\n"
              "Luca|||l@y.it\n"
              "Anna|Verdi||a@v.it\n"
              "Carlo|Neri||c@n.it\n"
              "Primo|Uno||p@u.it\n"
              "Secondo|Due||s@d.it\n"
              "Elena|Blu||e@b.it\n"
              "Fabio|Rosa||f@r.it\n"
              "Costo $ `date`|#1||c@x.it\n"
              "Dario \"il Grande\"|Gialli||d@g.it\n"
              "senza dati 0");
}

TEST(LeggiAlias, AnAliasWithoutAnAddressIsAnErrorWithItsLine) {
    EXPECT_EQ(letti("alias a A <a@x.it>\n\nalias vuoto\n"), "errore: riga 3: alias senza indirizzo");
    EXPECT_EQ(letti("alias a A <a@x.it>\nalias b \\\n  # solo un commento\n"),
              "errore: riga 2: alias senza indirizzo");
}

TEST(AggiungiAlias, OneLinePerAddressWithKeysUniqueInTheFile) {
    // Each row is first name, surname, telephone and e-mail. Among them are a Latin-1 byte that
    // must come out as UTF-8, a name with no letter usable in a key, and addresses that get no
    // line for their blanks or brackets.
    const std::string_view contatti[][4] = {
        {"Mario", "Rossi", "06 555", "mario@rossi.it"},
        {"Mario", "Rossi", "", "m2@rossi.it, m3@rossi.it"},
        {"Niccol\xc3\xb2", "Ferri", "", "n@f.it"},
        {"Anna Maria", "De Luca", "", "a@x.it"},
        {"", "Pizzeria Da Michele", "081 1", "info@pizzeria.it"},
        {"", "", "", "solo.io@posta.it"},
        {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "", "", "ivan@x.ru"},
        {"Zo\xeb", "O'Neil", "", "zoe@x.it"},
        {"Costo $", "`date` #1", "", "c@x.it"},
        {"Dario \"il Grande\"", "Gialli\\", "", "d@g.it"},
        {"Anna, Maria", "Neri", "", "an@x.it"},
        {"Senza", "Indirizzo", "06", ""},
        {"Rotto", "Male", "", "non va@x.it, <a@b.it>, mario-rossi@x.it"},
        {"Mario", "Rossi 2", "", "mr2@x.it"},
    };
    // One object serves every call, since a key is unique only against those recorded in it.
    ChiaviAlias chiavi;
    std::string uscita;
    for (const auto& c : contatti) aggiungiAlias(uscita, c, chiavi);
    // "Rossi 2" makes the key mario-rossi-2, already given to the second contact, so it becomes
    // mario-rossi-2-2. The surname "Gialli\" ends in four backslashes: the quoted string doubles
    // the one, and the muttrc escaping doubles both. "Costo $" is written after its surname
    // because splitting the direct form would leave only "#1" as surname.
    EXPECT_EQ(uscita,
              "alias mario-rossi Mario Rossi <mario@rossi.it>\n"
              "alias mario-rossi-2 Mario Rossi <m2@rossi.it>\n"
              "alias mario-rossi-3 Mario Rossi <m3@rossi.it>\n"
              "alias niccolo-ferri Niccol\xc3\xb2 Ferri <n@f.it>\n"
              "alias anna-maria-de-luca \"De Luca, Anna Maria\" <a@x.it>\n"
              "alias pizzeria-da-michele Pizzeria Da Michele <info@pizzeria.it>\n"
              "alias solo-io solo.io@posta.it\n"
              "alias ivan \xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd <ivan@x.ru>\n"
              "alias zoe-o-neil Zo\xc3\xab O'Neil <zoe@x.it>\n"
              "alias costo-date-1 \"\\`date\\` \\#1, Costo \\$\" <c@x.it>\n"
              "alias dario-il-grande-gialli \"Dario \\\\\"il Grande\\\\\" Gialli\\\\\\\\\" <d@g.it>\n"
              "alias anna-maria-neri \"Neri, Anna, Maria\" <an@x.it>\n"
              "alias rotto-male Rotto Male <mario-rossi@x.it>\n"
              "alias mario-rossi-2-2 \"Rossi 2, Mario\" <mr2@x.it>\n");
    // Read back, every contact is itself (but the one without an address, and the surname
    // alone, which a name in one piece gives as a first name).
    EXPECT_EQ(letti(uscita),
              "Mario|Rossi||mario@rossi.it\n"
              "Mario|Rossi||m2@rossi.it\n"
              "Mario|Rossi||m3@rossi.it\n"
              "Niccol\xc3\xb2|Ferri||n@f.it\n"
              "Anna Maria|De Luca||a@x.it\n"
              "Pizzeria Da|Michele||info@pizzeria.it\n"
              "solo-io|||solo.io@posta.it\n"
              "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd|||ivan@x.ru\n"
              "Zo\xc3\xab|O'Neil||zoe@x.it\n"
              "Costo $|`date` #1||c@x.it\n"
              "Dario \"il Grande\"|Gialli\\||d@g.it\n"
              "Anna, Maria|Neri||an@x.it\n"
              "Rotto|Male||mario-rossi@x.it\n"
              "Mario|Rossi 2||mr2@x.it\n"
              "senza dati 0");
}
