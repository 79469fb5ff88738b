#include "posta/intestazioni.h"

#include <gtest/gtest.h>

namespace {

// The mailboxes read, one "nome|indirizzo" a line.
std::string caselle(const std::vector<Casella>& lette) {
    std::string testo;
    for (const Casella& c : lette) testo += c.nome + '|' + c.indirizzo + '\n';
    return testo;
}

std::string lista(std::string_view valore) { return caselle(leggiIndirizzi(valore)); }

}  // namespace

TEST(DecodificaParole, DecodesBAndQInTheCommonSetsAndJoinsAdjacentWords) {
    struct Caso {
        const char* codificato;
        const char* atteso;
    };
    const Caso casi[] = {
        {"=?UTF-8?B?Sm9zw6kgR2FyY8OtYQ==?=", "Jos\xC3\xA9 Garc\xC3\xAD" "a"},
        {"=?utf-8?q?Jos=C3=A9_Garc=C3=ADa?=", "Jos\xC3\xA9 Garc\xC3\xAD" "a"},
        {"=?ISO-8859-1?Q?Andr=E9?= Blanc", "Andr\xC3\xA9 Blanc"},
        {"=?iso-8859-1?b?QW5kcuk=?=", "Andr\xC3\xA9"},
        {"=?ISO-8859-15?Q?=A4uro?=", "\xE2\x82\xAC" "uro"},
        {"=?windows-1252?Q?=93x=94?=", "\xE2\x80\x9Cx\xE2\x80\x9D"},
        // Padding left out, a language after "*".
        {"=?UTF-8*it?B?w6g?=", "\xC3\xA8"},
        // Blanks and folding between two encoded words go, elsewhere they stay.
        {"=?UTF-8?Q?Mar?=  \t =?UTF-8?Q?io?= Rossi", "Mario Rossi"},
        {"Caro =?UTF-8?Q?Mario?= e =?UTF-8?Q?Anna?=", "Caro Mario e Anna"},
        // A character cut between two words of one set is joined before converting.
        {"=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        // Two sets side by side.
        {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A8?=", "\xC3\xA9\xC3\xA8"},
        // What cannot be decoded stays as written.
        {"=?x-nessuno?Q?abc?= =?UTF-8?Q?d?=", "=?x-nessuno?Q?abc?= d"},
        {"=?UTF-8?Q?=ZZ?=", "=?UTF-8?Q?=ZZ?="},
        {"=?UTF-8?B?w6g*?=", "=?UTF-8?B?w6g*?="},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
        {"=??Q?a?=", "=??Q?a?="},
        {"=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
        {"=?UTF-8?B?/w==?=", "=?UTF-8?B?/w==?="},  // not UTF-8 in its own set
        // Raw bytes: UTF-8 kept, anything else read as Windows-1252.
        {"Jos\xC3\xA9", "Jos\xC3\xA9"},
        {"Andr\xE9", "Andr\xC3\xA9"},
    };
    for (const Caso& caso : casi)
        EXPECT_EQ(decodificaParole(caso.codificato), caso.atteso) << caso.codificato;
}

TEST(CampiIntestazione, EndsAtTheFirstEmptyLineUnfoldsAndSkipsAnMboxLine) {
    const std::string messaggio =
        "From mario@x.it Sat Jan  1 10:00:00 2027\r\n"
        "From: Mario\r\n <mario@x.it>\r\n"
        "To : a@x.it,\r\n\tb@y.it\r\n"
        "non un campo\r\n"
        " persa: continua una riga che non era un campo\r\n"
        "Subject:\r\n"
        "\r\n"
        "From: spia@corpo.it\r\n";
    const std::vector<CampoPosta> campi = campiIntestazione(messaggio);
    ASSERT_EQ(campi.size(), 3u);
    EXPECT_EQ(campi[0].nome, "From");
    EXPECT_EQ(campi[0].valore, " Mario <mario@x.it>");
    EXPECT_EQ(campi[1].nome, "To");
    EXPECT_EQ(campi[1].valore, " a@x.it,\tb@y.it");
    EXPECT_EQ(campi[2].nome, "Subject");
    EXPECT_EQ(campi[2].valore, "");
    // "From " is an mbox line only first; LF line ends too.
    const std::vector<CampoPosta> lf = campiIntestazione("To: a@x.it\nFrom b@y.it\nCc: c@z.it\n");
    ASSERT_EQ(lf.size(), 2u);
    EXPECT_EQ(lf[1].nome, "Cc");
    EXPECT_TRUE(campiIntestazione("\nFrom: a@x.it\n").empty());
}

TEST(LeggiIndirizzi, ReadsTheFormsMailProgramsWrite) {
    struct Caso {
        const char* valore;
        const char* atteso;
    };
    const Caso casi[] = {
        {" Mario Rossi <mario@x.it>", "Mario Rossi|mario@x.it\n"},
        {"mario@x.it", "|mario@x.it\n"},
        {"<mario@x.it>", "|mario@x.it\n"},
        {"\"Rossi, Mario\" <mario@x.it>", "Rossi, Mario|mario@x.it\n"},
        {"\"Mario \\\"Super\\\" Rossi\" <m@x.it>", "Mario \"Super\" Rossi|m@x.it\n"},
        {"mario@x.it (Mario Rossi)", "Mario Rossi|mario@x.it\n"},
        {"<mario@x.it> (Mario (ufficio) Rossi)", "Mario (ufficio) Rossi|mario@x.it\n"},
        {"Mario (casa) Rossi <m@x.it> (non questo)", "Mario Rossi|m@x.it\n"},
        {"J. R. Smith <j@x.it>", "J. R. Smith|j@x.it\n"},
        {"=?UTF-8?Q?Jos=C3=A9?= =?UTF-8?Q?_Garc=C3=ADa?= <j@x.es>",
         "Jos\xC3\xA9 Garc\xC3\xAD" "a|j@x.es\n"},
        {"\"=?ISO-8859-1?Q?Andr=E9?= Blanc\" <a@x.fr>", "Andr\xC3\xA9 Blanc|a@x.fr\n"},
        {"a@x.it, \"B\" <b@y.it>,c@z.it", "|a@x.it\nB|b@y.it\n|c@z.it\n"},
        {"Amici: a@x.it, Bea <b@y.it>; c@z.it", "|a@x.it\nBea|b@y.it\n|c@z.it\n"},
        {"undisclosed-recipients:;", ""},
        {"a@x.it; b@y.it", "|a@x.it\n|b@y.it\n"},
        // An unquoted comma in a name: the name keeps it.
        {"Rossi, Mario <mario@x.it>", "Rossi, Mario|mario@x.it\n"},
        {"Pippo, a@x.it", "|a@x.it\n"},
        // Blanks and comments inside an address (obsolete but met), a route, a literal.
        {"mario . rossi @ x . it", "|mario.rossi@x.it\n"},
        {"Mario <@relay.it,@b.it:mario@x.it>", "Mario|mario@x.it\n"},
        {"<m@[192.0.2.1]>", "|m@[192.0.2.1]\n"},
        {"\"mario rossi\"@x.it", "|\"mario rossi\"@x.it\n"},
        {"Mario Rossi mario@x.it", "Mario Rossi|mario@x.it\n"},
        // Not addresses, or not ones the book can keep.
        {"Mario Rossi", ""},
        {"<>, <@x.it>, <m@>, \"a,b\"@x.it, \"a\tb\"@x.it, m@[1 ", ""},
        {"<a@x,b.it>, Ugo <@r.it,@s.it:ugo@x.it>", "Ugo|ugo@x.it\n"},
        {"", ""},
        {"Mario <mario@x.it", "Mario|mario@x.it\n"},
        // A "<" never closed before another, and blanks that break an address.
        {"Mario <@relay.it:mar Rossi, Ugo <ugo@x.it>", "Mario|ugo@x.it\n"},
        {"<mario rossi@x.it>, mario rossi@x.it, m\x01" "ario@x.it, a@x>it", "mario|rossi@x.it\nm|ario@x.it\n"},
        // Bytes outside ASCII, raw.
        {"Andr\xE9 <andr\xE9@x.fr>", "Andr\xC3\xA9|andr\xC3\xA9@x.fr\n"},
    };
    for (const Caso& caso : casi) EXPECT_EQ(lista(caso.valore), caso.atteso) << caso.valore;
}

TEST(IndirizziMessaggio, TakesFromOrTheFourFieldsInOrderEachAddressOnce) {
    const std::string messaggio =
        "cc: Carla <carla@x.it>, MARIO@X.IT\n"
        "To: Tina <tina@x.it>,\n"
        "  Amici: ugo@y.it,\n"
        "  Dora <dora@y.it>;\n"
        "REPLY-TO: Rita <rita@x.it>\n"
        "Sender: s@x.it\n"
        "FROM: Mario Rossi <mario@x.it>\n"
        "\n"
        "From: Spia <spia@corpo.it>\n"
        "Cc: spia2@corpo.it\n";
    EXPECT_EQ(caselle(indirizziMessaggio(messaggio, false)), "Mario Rossi|mario@x.it\n");
    EXPECT_EQ(caselle(indirizziMessaggio(messaggio, true)),
              "Mario Rossi|mario@x.it\nRita|rita@x.it\nTina|tina@x.it\n|ugo@y.it\n"
              "Dora|dora@y.it\nCarla|carla@x.it\n");
    EXPECT_TRUE(indirizziMessaggio("Subject: x\n\nFrom: a@x.it\n", true).empty());
}
