/*
 * Checks that a StatoSync comes back unchanged, first as text through testoStato and
 * leggiTestoStato, then as a file through salvaStato and caricaStato. The text is a header line,
 * then lines of a key and tab-separated fields. Some cases compare the exact bytes written, others
 * feed hand-made text that the reader must accept or refuse. The last case tells apart a load that
 * finds no file, a good one or a ruined one.
 */
#include "sync/stato.h"

#include <gtest/gtest.h>

#include "../tests/cartella.h"

TEST(StatoSync, TextRoundTripsEveryByteOfItsValues) {
    // The second card's data holds tabs, a backslash and a line break, which the format itself
    // uses, so it comes back only if the writer escapes them. That card's empty ETag must survive
    // too.
    const StatoSync stato{"https://mario@h:8443/ab/", true, "http://radicale.org/ns/sync/7",
                          {{"/ab/a%20b.vcf", "\"e1\"", "Anna;Bianchi;111;anna@x.it"},
                           {"/ab/c.vcf", "", "tab\tand\\back;slash;\r\n;x"}},
                          "basic", "", {{"/ab/vuota.vcf", "\"e2\""}}};
    const std::string testo = testoStato(stato);
    EXPECT_EQ(testo.substr(0, testo.find('\n')), "rubrica-sincronizzazione 1");
    StatoSync letto;
    ASSERT_TRUE(leggiTestoStato(testo, letto));
    EXPECT_EQ(letto, stato);
    // Windows line ends read the same.
    std::string crlf;
    // The card data's own \r\n must come through this unharmed, so it cannot stand in the text as
    // a raw line end: this loop would make it \r\r\n.
    for (const char c : testo) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(leggiTestoStato(crlf, letto));
    EXPECT_EQ(letto, stato);
}

TEST(StatoSync, SchemeAndCredentialsHostRememberedAndAStateWithoutThemStillRead) {
    StatoSync stato{"https://p1.h.it/ab/", true, "t", {{"/ab/a", "e", "a;b;c;d"}}, "digest",
                    "dav.h.it"};
    StatoSync letto;
    ASSERT_TRUE(leggiTestoStato(testoStato(stato), letto));
    EXPECT_EQ(letto, stato);
    // A state as older versions write it: no scheme, learnt again.
    ASSERT_TRUE(leggiTestoStato("rubrica-sincronizzazione 1\nurl\thttps://p1.h.it/ab/\n"
                                "sync-collection\tsi\ntoken\tt\nscheda\t/ab/a\te\ta;b;c;d\n",
                                letto));
    stato.autenticazione.clear();
    stato.accesso.clear();
    EXPECT_EQ(letto, stato);
    // In order: an unknown scheme, a field too many, the scheme given twice, an empty accesso and
    // accesso given twice. Each is tried alone after the same four lines.
    for (const char* riga : {"autenticazione\tntlm\n", "autenticazione\tbasic\tx\n",
                             "autenticazione\tbasic\nautenticazione\tdigest\n",
                             "accesso\t\n", "accesso\ta\naccesso\tb\n"}) {
        EXPECT_FALSE(leggiTestoStato(
            std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                        "token\t\n") + riga, letto))
            << riga;
    }
}

// A state with no card without data is written as before such cards were remembered, so
// that a program from then reads it; a state from then reads with none.
TEST(StatoSync, WithoutCardsWithoutDataTheFileIsAsBefore) {
    const std::string prima =
        "rubrica-sincronizzazione 1\nurl\thttp://h/ab/\nsync-collection\tsi\ntoken\tt\n"
        "scheda\t/ab/a\te\ta;b;c;d\n";
    StatoSync stato;
    ASSERT_TRUE(leggiTestoStato(prima, stato));
    EXPECT_TRUE(stato.senzaDati.empty());
    EXPECT_EQ(testoStato(stato), prima);
    // One such card adds exactly one line, after the scheda line, and changes nothing before it.
    stato.senzaDati.push_back({"/ab/v", "\"1\""});
    EXPECT_EQ(testoStato(stato), prima + "senza-dati\t/ab/v\t\"1\"\n");
}

TEST(StatoSync, RefusesWhatIsNotAWholeStateFile) {
    // Ends in a scheda line, so dropping the last character below removes only the final line end:
    // the card's fields are all there, yet the text must be refused.
    const std::string buono =
        testoStato({"http://h/ab/", false, "", {{"/ab/a", "e", "a;b;c;d"}}, {}});
    for (const std::string& testo : {
             std::string(),
             std::string("rubrica-sincronizzazione 2\nurl\thttp://h/\ntoken\t\n"),
             buono.substr(0, buono.size() - 1),          // cut in its last line
             std::string("rubrica-sincronizzazione 1\nsync-collection\tno\ntoken\t\n"),  // no URL
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\ntoken\t\n"),
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tforse\n"
                         "token\t\n"),
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                         "token\t\nscheda\t/a\te\n"),
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                         "token\t\nscheda\t\\q\te\tr\n"),
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                         "token\t\naltro\tx\n"),
             // A card without data is remembered only with its ETag.
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                         "token\t\nsenza-dati\t/a\n"),
             std::string("rubrica-sincronizzazione 1\nurl\thttp://h/\nsync-collection\tno\n"
                         "token\t\nsenza-dati\t/a\t\n"),
         }) {
        StatoSync stato;
        EXPECT_FALSE(leggiTestoStato(testo, stato)) << testo;
    }
}

TEST(StatoSync, FileIsHiddenBesideTheBookAndWrittenWhole) {
    EXPECT_EQ(nomeFileStato("rubrica.txt"), ".rubrica.txt.sincro");
    EXPECT_EQ(nomeFileStato("/home/m/rubrica.txt"), "/home/m/.rubrica.txt.sincro");
    CartellaTemporanea cartella;
    const std::string rubrica = cartella / "r.txt";
    StatoSync stato;
    EXPECT_EQ(caricaStato(rubrica, stato), LetturaStato::Assente);
    const StatoSync scritto{"http://h/ab/", true, "t", {{"/ab/a", "e", "a;b;c;d"}}, {}};
    ASSERT_TRUE(salvaStato(rubrica, scritto));
    EXPECT_EQ(caricaStato(rubrica, stato), LetturaStato::Letto);
    EXPECT_EQ(stato, scritto);
    // The name is spelled out, so the Illeggibile below also shows that caricaStato reads this
    // very path.
    scriviFile(cartella / ".r.txt.sincro", "rovinato");
    EXPECT_EQ(caricaStato(rubrica, stato), LetturaStato::Illeggibile);
}
