#include "console/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/tasti.h"

namespace {

// Applies the keys in `byte`, split as the key read splits them, to a fresh line.
Modifica dopoTasti(std::string_view byte, const Storia& storia = {}, std::string iniziale = "") {
    Modifica riga = nuovaModifica(std::move(iniziale), storia);
    for (const std::string& tasto : dividiTasti(Tastiera::Posix, byte))
        applicaTasto(riga, storia, tasto);
    return riga;
}

}  // namespace

TEST(ApplicaTasto, EditsTheLineAndNeverTakesInAControlByte) {
    struct Caso {
        const char* tasti;
        std::string testo;
        std::size_t cursore;
    };
    const Caso casi[] = {
        {"Ugx\x1b[D\x7fo", "Uox", 2},     // Left, Backspace, insert at the cursor
        {"Foscolo\x1b[A", "Foscolo", 7},  // Up with no history
        {"0123\x1bOP", "0123", 4},        // F1
        {"012\x1b[15~3", "0123", 4},      // F5
        {"\x1b", "", 0},                  // a lone ESC
        {"ab\x1b[1;5Ac\x1bx", "abc", 3},  // Ctrl+Up and Alt+x: unused sequences, ignored whole
        {"a\tb\x01\x07\x13\x1a\x00\x7f", "ab", 0},  // Tab, bell, Ctrl-S/Z, NUL, DEL at start
        {"a\xc2\x9b\x9bz", "az", 2},                // C1 controls, in UTF-8 and as a byte
        {"citt\u00e0\x7f", "citt", 4},              // Backspace takes a whole UTF-8 character
        {"\u674ex\x7f\x7f", "", 0},                 // and a whole wide one
        {"\u674ex\x02\x02y", "y\u674ex", 1},
        {"\xe8z", "\xe8z", 2},              // a byte of another character set stays as typed
        {"abc\x01X", "Xabc", 1},            // Ctrl-A
        {"abc\x1b[HX\x1b[FY", "XabcY", 5},  // Home, End
        {"abc\x1bOHX\x1bOFY", "XabcY", 5},
        {"abc\x1b[1~X\x1b[4~Y", "XabcY", 5},
        {"abc\x1b[7~X\x1b[8~Y", "XabcY", 5},
        {"abc\x02\x02\x0b", "a", 1},              // Ctrl-B, Ctrl-K
        {"abc\x02\x06\x06\x06\x06Z", "abcZ", 4},  // Ctrl-F stops at the end
        {"abc\x1b[D\x1b[C!", "abc!", 4},          // Right
        {"abc\x02\x15", "c", 0},                  // Ctrl-U
        {"abc def  \x17", "abc ", 4},             // Ctrl-W: the blanks and the word before them
        {"abc def\x02\x02\x17", "abc ef", 4},
        {"ab\x01\x1b[3~", "b", 0},  // Delete
        {"ab\x1b[3~", "ab", 2},
        {"ab\x01\x04", "b", 0},  // Ctrl-D on a line that is not empty
        // Words: letters and digits, accented ones too; anything else parts them.
        {"via Po, 12\x1b" "b", "via Po, 12", 8},            // Alt-B
        {"via Po, 12\x1b" "b\x1b" "bX", "via XPo, 12", 5},
        {"via Po, 12\x1b" "b\x1b" "b\x1b" "b\x1b" "bX", "Xvia Po, 12", 1},
        {"via Po, 12\x1b[1;5D\x1b[1;5D", "via Po, 12", 4},  // Ctrl-Left
        {"cos\u00ec \u00e8\x1b[1;5D\x1b[1;5D", "cos\u00ec \u00e8", 0},
        {"via Po, 12\x01\x1b" "f", "via Po, 12", 3},        // Alt-F: to the end of a word
        {"via Po, 12\x01\x1b[1;5C\x1b[1;5CX", "via PoX, 12", 7},  // Ctrl-Right
        {"via Po, 12\x01\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5C", "via Po, 12", 10},
        {"via Po, 12\x01\x1b" "d", " Po, 12", 0},            // Alt-D
        {"via Po, 12\x01\x1b" "f\x1b" "d", "via, 12", 3},
        {"via Po, 12\x1b\x7f", "via Po, ", 8},               // Alt-Backspace
        {"via Po, 12\x1b\x7f\x1b\x7f", "via ", 4},
        {"a\x1b\x7f\x1b\x7f", "", 0},
    };
    for (const Caso& caso : casi) {
        const Modifica riga = dopoTasti(caso.tasti);
        EXPECT_EQ(riga.testo, caso.testo) << caso.tasti;
        EXPECT_EQ(riga.cursore, caso.cursore) << caso.tasti;
    }
}

TEST(ApplicaTasto, ALoneEscapeGivesUpTheLineAndAnEscapeSequenceDoesNot) {
    Modifica riga = nuovaModifica("abc", {});
    EXPECT_EQ(applicaTasto(riga, {}, "\x1b"), Esito::Annulla);
    for (const char* tasto : {"\x1b[D", "\x1b" "b", "\x1bOP", "\x1b\x7f"})
        EXPECT_EQ(applicaTasto(riga, {}, tasto), Esito::Continua) << tasto;
}

TEST(Completa, TabAddsTheCommonPartOfTheNamesAtTheCursor) {
    struct Caso {
        const char* testo;
        std::vector<std::string> candidati;
        const char* dopo;
    };
    const Caso casi[] = {
        {"ru", {"rubrica.txt"}, "rubrica.txt"},
        {"dati/ru", {"rubrica.txt", "rubriche/"}, "dati/rubric"},
        {"~/Doc", {"Documenti/"}, "~/Documenti/"},
        {"rubric", {"rubrica.txt", "rubriche/"}, "rubric"},  // nothing in common beyond it
        {"r", {}, "r"},
        {"", {"citt\u00e0", "citt\u00e8"}, "citt"},  // never half an accented letter
        {"", {"a", "b"}, ""},
    };
    for (const Caso& caso : casi) {
        Modifica riga = nuovaModifica(caso.testo, {});
        EXPECT_EQ(completa(riga, caso.candidati), std::string(caso.dopo) != caso.testo)
            << caso.testo;
        EXPECT_EQ(riga.testo, caso.dopo) << caso.testo;
        EXPECT_EQ(riga.cursore, riga.testo.size()) << caso.testo;
    }
    // At the cursor, the rest of the line kept after it.
    Modifica riga = nuovaModifica("ru.bak", {});
    riga.cursore = 2;
    EXPECT_EQ(baseDaCompletare(riga), "ru");
    EXPECT_TRUE(completa(riga, {"rubrica"}));
    EXPECT_EQ(riga.testo, "rubrica.bak");
    EXPECT_EQ(riga.cursore, 7u);
}

TEST(Completa, TildeSlashAtTheStartIsTheHomeFolder) {
    EXPECT_EQ(espandiCasa("~/r.txt", "/home/anna"), "/home/anna/r.txt");
    EXPECT_EQ(espandiCasa("~/r.txt", "/"), "/r.txt");
    EXPECT_EQ(espandiCasa("~/r.txt", ""), "~/r.txt");
    EXPECT_EQ(espandiCasa("a/~/r.txt", "/home/anna"), "a/~/r.txt");
    EXPECT_EQ(espandiCasa("~anna/r.txt", "/home/anna"), "~anna/r.txt");
}

TEST(ApplicaTasto, EnterEndsTheLineAndCtrlDOnlyAnEmptyOne) {
    const Storia storia;
    Modifica riga = nuovaModifica("Mario", storia);
    EXPECT_EQ(riga.cursore, 5u);
    EXPECT_EQ(applicaTasto(riga, storia, "\x04"), Esito::Continua);
    EXPECT_EQ(applicaTasto(riga, storia, "\r"), Esito::Invio);
    EXPECT_EQ(applicaTasto(riga, storia, "\n"), Esito::Invio);
    EXPECT_EQ(riga.testo, "Mario");
    riga = nuovaModifica("", storia);
    EXPECT_EQ(applicaTasto(riga, storia, "\x04"), Esito::Fine);
}

TEST(ApplicaTasto, UpAndDownWalkTheHistoryAndGiveBackTheLineBeingTyped) {
    Storia storia;
    for (const char* riga : {"uno", "", "due", "due"}) ricorda(storia, riga);
    EXPECT_EQ(storia.righe, (std::vector<std::string>{"uno", "due"}));
    Modifica riga = nuovaModifica("", storia);
    const std::pair<const char*, const char*> passi[] = {
        {"xy", "xy"},      {"\x1b[A", "due"}, {"\x1b[A", "uno"}, {"\x10", "uno"},
        {"\x1b[B", "due"}, {"!", "due!"},     {"\x0e", "xy"},    {"\x1b[B", "xy"},
    };
    for (const auto& [tasti, testo] : passi) {
        for (const std::string& tasto : dividiTasti(Tastiera::Posix, tasti))
            applicaTasto(riga, storia, tasto);
        EXPECT_EQ(riga.testo, testo) << tasti;
        EXPECT_EQ(riga.cursore, riga.testo.size()) << tasti;
    }
}

TEST(Larghezze, ColumnsAndRowsAsATerminalShowsThem) {
    EXPECT_EQ(larghezzaTesto("abc"), 3u);
    EXPECT_EQ(larghezzaTesto("citt\xc3\xa0"), 5u);
    EXPECT_EQ(larghezzaTesto("\u674ea"), 3u);    // a wide character
    EXPECT_EQ(larghezzaTesto("e\xcc\x81"), 1u);  // e and a combining acute
    EXPECT_EQ(larghezzaTesto("\tab\tc"), 17u);
    EXPECT_EQ(larghezzaTesto("\xe8\xff"), 2u);  // bytes that are not UTF-8
    // From Unicode's data: emoji shown as emoji, wide and fullwidth characters, zero-width
    // and format characters; a symbol that is text by default stays narrow.
    const std::pair<const char*, std::size_t> caratteri[] = {
        {"\U0001F600", 2}, {"\u2705", 2},      {"\u231A", 2}, {"\U0001FA77", 2},
        {"\uFF21", 2},     {"\uAC00", 2},      {"\u3042", 2}, {"\U00020000", 2},
        {"\u200B", 0},     {"\u200D", 0},      {"\uFE0F", 0}, {"\u0301", 0},
        {"\u00AD", 1},     {"\u2764", 1},      {"\u00E9", 1}, {"\u0416", 1},
    };
    for (const auto& [carattere, colonne] : caratteri)
        EXPECT_EQ(larghezzaTesto(carattere), colonne) << carattere;
    EXPECT_EQ(righeSchermo("", 80), 1u);
    EXPECT_EQ(righeSchermo("abc\n\nxyz", 80), 3u);
    EXPECT_EQ(righeSchermo("\n\n", 80), 3u);
    EXPECT_EQ(righeSchermo(std::string(80, 'x'), 80), 1u);
    EXPECT_EQ(righeSchermo(std::string(81, 'x') + "\n", 80), 3u);
}

namespace {

// A terminal as far as the editor uses it: a grid of cells, wide characters in two, the
// wait at the end of a full row before wrapping, CR, LF, tab, and ESC [ n A, C and J.
class Schermo {
  public:
    explicit Schermo(std::size_t colonne) : colonne(colonne) {}

    void scrivi(std::string_view byte) {
        for (std::size_t i = 0; i < byte.size();) {
            if (byte[i] == '\x1b') {
                std::size_t fine = i + 2;
                while (byte[fine] >= '0' && byte[fine] <= '9') ++fine;
                const std::string numero(byte.substr(i + 2, fine - i - 2));
                const std::size_t n = numero.empty() ? 1 : std::stoul(numero);
                if (byte[fine] == 'A') riga = riga >= n ? riga - n : 0;
                if (byte[fine] == 'C') colonna = std::min(colonna + n, colonne - 1);
                if (byte[fine] == 'J') {
                    cella(riga, colonna);
                    celle[riga].resize(colonna);
                    celle.resize(riga + 1);
                }
                attesa = false;
                i = fine + 1;
                continue;
            }
            std::size_t n = 1;
            while (i + n < byte.size() && (static_cast<unsigned char>(byte[i + n]) & 0xc0) == 0x80)
                ++n;
            const std::string carattere(byte.substr(i, n));
            i += n;
            if (carattere == "\r")
                colonna = 0, attesa = false;
            else if (carattere == "\n")
                ++riga, attesa = false;
            else if (carattere == "\t")
                colonna = std::min((colonna / 8 + 1) * 8, colonne - 1);
            else
                stampa(carattere, larghezzaTesto(carattere));
        }
    }

    // The row as shown, blanks at its end left out.
    std::string testo(std::size_t r) const {
        std::string risultato;
        if (r < celle.size())
            for (const std::string& c : celle[r]) risultato += c.empty() ? " " : c;
        while (!risultato.empty() && risultato.back() == ' ') risultato.pop_back();
        // A wide character fills two cells: its second one holds nothing, and shows nothing.
        std::string visto;
        for (std::size_t i = 0; i < risultato.size(); ++i)
            if (risultato[i] != '\x01') visto += risultato[i];
        return visto;
    }
    std::size_t righe() const { return celle.size(); }

    std::size_t riga = 0;
    std::size_t colonna = 0;

  private:
    std::string& cella(std::size_t r, std::size_t c) {
        if (celle.size() <= r) celle.resize(r + 1);
        if (celle[r].size() <= c) celle[r].resize(c + 1, " ");
        return celle[r][c];
    }

    void stampa(const std::string& carattere, std::size_t larghezza) {
        if (attesa || colonna + larghezza > colonne) {
            ++riga;
            colonna = 0;
            attesa = false;
        }
        cella(riga, colonna) = carattere;
        if (larghezza == 2) cella(riga, colonna + 1) = "\x01";
        colonna += larghezza;
        if (colonna >= colonne) {
            colonna = colonne - 1;
            attesa = true;
        }
    }

    std::size_t colonne;
    std::vector<std::vector<std::string>> celle;
    bool attesa = false;
};

// The editor's loop without the terminal: draw, take a key, draw again.
struct Editore {
    Editore(std::string richiesta, std::size_t colonne, std::string iniziale = "")
        : richiesta(std::move(richiesta)),
          disegno{colonne, 0},
          schermo(colonne),
          riga(nuovaModifica(std::move(iniziale), storia)) {
        // The prompt is printed before the line read starts, which finds the cursor after it.
        schermo.scrivi(this->richiesta);
        disegno.riga = rigaDopoRichiesta(this->richiesta, colonne);
        disegna();
    }
    void digita(std::string_view byte) {
        for (const std::string& tasto : dividiTasti(Tastiera::Posix, byte)) {
            applicaTasto(riga, storia, tasto);
            disegna();
        }
    }
    void disegna() {
        schermo.scrivi(ridisegno(richiesta, riga, disegno));
        EXPECT_EQ(disegno.riga, rigaCursore(richiesta, riga, disegno.colonne)) << riga.testo;
        EXPECT_EQ(schermo.riga, disegno.riga) << riga.testo;
    }

    std::string richiesta;
    Disegno disegno;
    Storia storia;
    Schermo schermo;
    Modifica riga;
};

}  // namespace

TEST(Ridisegno, TheScreenShowsThePromptTheLineAndTheCursorWhereTheyAre) {
    Editore e("\tNome : ", 40, "Mario");
    EXPECT_EQ(e.schermo.testo(0), "        Nome : Mario");
    EXPECT_EQ(e.schermo.colonna, 20u);
    e.digita("\x1b[D\x1b[D\u674e");  // a wide character in the middle
    EXPECT_EQ(e.schermo.testo(0), "        Nome : Mar\u674eio");
    EXPECT_EQ(e.schermo.colonna, 20u);
    e.digita("\x7f");  // erased whole: no blank column is left where it was
    EXPECT_EQ(e.schermo.testo(0), "        Nome : Mario");
    EXPECT_EQ(e.schermo.colonna, 18u);
    e.digita("\x01");
    EXPECT_EQ(e.schermo.colonna, 15u);
}

TEST(Ridisegno, ALineLongerThanTheWindowWrapsAndShrinksBack) {
    Editore e("> ", 10);
    e.digita("abcdefgh");  // exactly full: the cursor goes to the next row
    EXPECT_EQ(e.schermo.testo(0), "> abcdefgh");
    EXPECT_EQ(e.schermo.riga, 1u);
    EXPECT_EQ(e.schermo.colonna, 0u);
    e.digita("ijklmnopqrst");
    EXPECT_EQ(e.schermo.testo(1), "ijklmnopqr");
    EXPECT_EQ(e.schermo.testo(2), "st");
    e.digita("\x01X");  // inserted at the start, every row drawn again
    EXPECT_EQ(e.schermo.testo(0), "> Xabcdefg");
    EXPECT_EQ(e.schermo.testo(1), "hijklmnopq");
    EXPECT_EQ(e.schermo.testo(2), "rst");
    EXPECT_EQ(e.schermo.riga, 0u);
    EXPECT_EQ(e.schermo.colonna, 3u);
    e.digita("\x0b");  // Ctrl-K: the rows below are erased
    EXPECT_EQ(e.schermo.testo(0), "> X");
    EXPECT_EQ(e.schermo.testo(1), "");
    EXPECT_EQ(e.schermo.testo(2), "");
    e.digita("1234567\u674e");  // no room for a wide character at the end of the row
    EXPECT_EQ(e.schermo.testo(0), "> X1234567");
    EXPECT_EQ(e.schermo.testo(1), "\u674e");
    EXPECT_EQ(e.schermo.colonna, 2u);
    e.digita("\x1b[D");  // on it: the cursor is on the row where it is drawn
    EXPECT_EQ(e.schermo.riga, 1u);
    EXPECT_EQ(e.schermo.colonna, 0u);
}

TEST(Ridisegno, APromptWiderThanTheWindowIsDrawnOnce) {
    Editore e("Nome del file da aprire : ", 10);
    e.digita("r");
    EXPECT_EQ(e.schermo.righe(), 3u);
    EXPECT_EQ(e.schermo.testo(0), "Nome del f");
    EXPECT_EQ(e.schermo.testo(1), "ile da apr");
    EXPECT_EQ(e.schermo.testo(2), "ire : r");
    Editore tabulato("\t\tNome : ", 12);  // tabs stop at the last column
    EXPECT_EQ(tabulato.schermo.righe(), 2u);
    EXPECT_EQ(tabulato.schermo.testo(1), "ome :");
}

TEST(Ridisegno, ControlBytesOfAValueShowAsPlaceholdersAndStayInIt) {
    Editore e("", 40, "a\x1b[2Jb\tc");
    EXPECT_EQ(e.schermo.testo(0), "a^[[2Jb^Ic");
    e.digita("\x02\x7f");  // the tab goes, the ESC stays
    EXPECT_EQ(e.riga.testo, "a\x1b[2Jbc");
    EXPECT_EQ(e.schermo.testo(0), "a^[[2Jbc");
    EXPECT_EQ(e.schermo.colonna, 7u);
}
