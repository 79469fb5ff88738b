/*
 * Checks LDIF in both directions. Reading goes through letti, whose result is one text: a "first
 * name|surname|telephones|e-mails" line for each contact and then the count of entries without
 * data, or a lone error. Writing is compared byte for byte with what aggiungiLDIF appends, and the
 * last test feeds the written text back to the reader, so the two sides are held to each other's
 * rules.
 */
#include "csv/ldif.h"

#include <gtest/gtest.h>

#include "csv/csv.h"
#include "../tests/letti.h"

namespace {

// Starts from an empty string, since aggiungiLDIF appends: the result is exactly one entry with
// its closing empty line.
std::string ldif(const std::string_view (&campo)[4]) {
    std::string uscita;
    aggiungiLDIF(uscita, campo);
    return uscita;
}

}  // namespace

TEST(LeggiLDIF, EntriesAsAMailProgramExportsThem) {
    // Folded lines, base64 values (UTF-8 and Windows-1252), a mailing list, a second address,
    // several telephones (the mobile first), a name only in cn, one only in displayName, an
    // organisation alone.
    const std::string_view esportazione =
        "dn: cn=Mario Rossi,mail=mario@rossi.it\r\n"
        "objectclass: top\r\nobjectclass: person\r\nobjectclass: organizationalPerson\r\n"
        "objectclass: inetOrgPerson\r\nobjectclass: mozillaAbPersonAlpha\r\n"
        "givenName: Mario\r\nsn: Rossi\r\ncn: Mario Rossi\r\n"
        "mail: mario@rossi.it\r\nmozillaSecondEmail: m@casa.it\r\n"
        "telephoneNumber: 06 555\r\nhomePhone: 06 556\r\nmobile: 333 1\r\n"
        "facsimileTelephoneNumber: 06 557\r\nmodifytimestamp: 1700000000\r\n\r\n"
        "dn:: Y249TmljY29sw7IgRmVycmksbWFpbD1uQGYuaXQ=\r\n"
        "objectclass: top\r\ncn:: TmljY29sw7IgRmVycmk=\r\nmail: n@\r\n f.it\r\n\r\n"
        "dn: cn=Amici\r\nobjectclass: top\r\nobjectclass: groupOfNames\r\ncn: Amici\r\n"
        "member: cn=Mario Rossi,mail=mario@rossi.it\r\n\r\n"
        "dn: cn=De Luca\\, Anna\r\ncn: De Luca, Anna\r\n\r\n"
        "dn: cn=x\r\ndisplayName:: WvZl\r\n\r\n"
        "dn: o=ACME\r\no: ACME S.p.A.\r\ntelephoneNumber: 02 1\r\n\r\n"
        "dn: cn=niente\r\nobjectclass: top\r\n";
    // The group "Amici" gives no line and is not counted, while "cn=niente", an entry with a dn
    // but nothing to keep, is the 1 in "senza dati 1". The bytes of "WvZl" are 5A F6 65, not valid
    // UTF-8, so they are read as Windows-1252.
    EXPECT_EQ(letti(esportazione),
              "Mario|Rossi|333 1, 06 555, 06 556, 06 557|mario@rossi.it, m@casa.it\n"
              "Niccol\xc3\xb2|Ferri||n@f.it\n"
              "Anna|De Luca||\n"
              "Z\xc3\xb6" "e|||\n"
              "|ACME S.p.A.|02 1|\n"
              "senza dati 1");
}

TEST(LeggiLDIF, AnLdapToolsOutputWithItsCommentsAndTrailer) {
    // "version: 1" and the closing "search:" block form entries with no dn, dropped without being
    // counted. "CN" matches because names are lowercased, "sn;lang-it" because the name is cut at
    // ";". The value after ":<" is skipped, not opened.
    const std::string_view ricerca =
        "# extended LDIF\n#\n# LDAPv3\n# base <dc=esempio,dc=it> with scope subtree\n"
        "# filter: (objectclass=*)\n# requesting: ALL\n#\n\nversion: 1\n\n"
        "# verdi, persone, esempio.it\n"
        "dn: uid=verdi,ou=persone,dc=esempio,dc=it\n"
        "objectClass: inetOrgPerson\nuid: verdi\nCN: Giuseppe Verdi\nsn;lang-it: Verdi\n"
        "givenName: Giuseppe\nmail: gv@esempio.it\nmail: verdi@casa.it\n"
        "telephoneNumber: +39 02 1\njpegPhoto:< file:///etc/passwd\n"
        "description: una descrizione lunga che va a capo\n  proprio qui\n\n"
        "# gruppo, esempio.it\ndn: cn=gruppo,dc=esempio,dc=it\nobjectClass: groupOfUniqueNames\n"
        "uniqueMember: uid=verdi,ou=persone,dc=esempio,dc=it\ncn: gruppo\n\n"
        "dn: uid=tolto,dc=esempio,dc=it\nchangetype: delete\n\n"
        "# search result\nsearch: 2\nresult: 0 Success\n\n# numResponses: 3\n# numEntries: 2\n";
    EXPECT_EQ(letti(ricerca), "Giuseppe|Verdi|+39 02 1|gv@esempio.it, verdi@casa.it\nsenza dati 0");
}

TEST(LeggiLDIF, ALineThatIsNotLdifIsAnErrorWithItsNumber) {
    // The error stands alone although the first entry was read: leggiLDIF hands over its contacts
    // only once the whole text has passed.
    EXPECT_EQ(letti("dn: cn=a\ncn: a\n\ndn: cn=b\nnon e' ldif\n"),
              "errore: riga 5: riga LDIF senza attributo e ':'");
    EXPECT_EQ(letti("version: 1\ndn: cn=a\ncn:: !!!\n"), "errore: riga 3: valore base64 non valido");
    // Missing padding is accepted: two digits carry 12 bits, enough for the one byte "a". Only a
    // digit count that leaves 1 over a multiple of 4 is refused.
    EXPECT_EQ(letti("dn: cn=a\ncn:: YQ\n"), "a|||\nsenza dati 0");
    // A line of blanks ends an entry; so does the next entry's dn.
    EXPECT_EQ(letti("version: 1\ndn: cn=a\ncn: Anna Verdi\n  \t\nversion: 1\ndn: cn=b\ncn: Bruno Neri\n"
                    "dn: cn=c\ncn: Carla\n"),
              "Anna|Verdi||\nBruno|Neri||\nCarla|||\nsenza dati 0");
    // A vCard's version line is no LDIF's.
    EXPECT_EQ(letti("VERSION:3.0\nN:a;b\n"), "errore: riga 1: formato sconosciuto (ne' vCard ne' CSV)");
}

TEST(AggiungiLDIF, WritesAnEntryAMailProgramImports) {
    struct Caso {
        std::string_view campo[4];
        const char* atteso;
    };
    // These lines are the same in each entry and follow the dn, where the expected texts hold
    // "%s".
    const char* const classi =
        "objectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
        "objectclass: inetOrgPerson\nobjectclass: mozillaAbPersonAlpha\n";
    // In the folding case the first line takes 76 bytes: "dn: cn=\# " is 10 and 66 digits follow,
    // leaving 14 for the next line. The "sn" line has a 6-byte start, so 70 digits fit and 10 are
    // left; its "#" has no backslash, as only the dn is escaped.
    const Caso casi[] = {
        {{"Mario", "Rossi", "06 555", "mario@rossi.it"},
         "dn: cn=Mario Rossi,mail=mario@rossi.it\n%sgivenName: Mario\nsn: Rossi\n"
         "cn: Mario Rossi\nmail: mario@rossi.it\ntelephoneNumber: 06 555\n\n"},
        // RFC 4514's escapes in the dn; a second address; one beyond it has no attribute.
        {{"Anna", "De Luca, \"Bianchi\"", "", "a@x.it, b@y.it,c@z.it"},
         "dn: cn=Anna De Luca\\, \\\"Bianchi\\\",mail=a@x.it\n%sgivenName: Anna\n"
         "sn: De Luca, \"Bianchi\"\ncn: Anna De Luca, \"Bianchi\"\nmail: a@x.it\n"
         "mozillaSecondEmail: b@y.it\n\n"},
        // Not ASCII, or starting with ":" or "<", or ending with a blank: base64.
        {{"Niccol\xc3\xb2", ":x", "<1> ", ""},
         "dn:: Y249TmljY29sw7IgOng=\n%sgivenName:: TmljY29sw7I=\nsn:: Ong=\n"
         "cn:: TmljY29sw7IgOng=\ntelephoneNumber:: PDE+IA==\n\n"},
        // No name: the address names it; Windows-1252 bytes become UTF-8.
        {{"", "", "", "solo@posta.it"},
         "dn: cn=solo@posta.it,mail=solo@posta.it\n%scn: solo@posta.it\nmail: solo@posta.it\n\n"},
        {{"Z\xf6", "", "+39", ""}, "dn:: Y249WsO2\n%sgivenName:: WsO2\ncn:: WsO2\ntelephoneNumber: +39\n\n"},
        // A line longer than 76 bytes is folded.
        {{"", "# 12345678901234567890123456789012345678901234567890123456789012345678901234567890", "", ""},
         "dn: cn=\\# 123456789012345678901234567890123456789012345678901234567890123456\n"
         " 78901234567890\n%ssn: # 1234567890123456789012345678901234567890123456789012345678901234567890\n"
         " 1234567890\ncn: # 1234567890123456789012345678901234567890123456789012345678901234567890\n"
         " 1234567890\n\n"},
    };
    for (const Caso& caso : casi) {
        std::string atteso = caso.atteso;
        // Each expected text needs its "%s": without it find gives npos and replace throws.
        atteso.replace(atteso.find("%s"), 2, classi);
        EXPECT_EQ(ldif(caso.campo), atteso) << caso.campo[0] << caso.campo[1];
    }
}

TEST(AggiungiLDIF, WhatItWritesReadsBackAsTheSameContact) {
    // After "mail: " the blanks fill bytes 12 to 211, so the first fold, bytes 76 to 150, would be
    // blank alone. The writer must turn to base64 here, or the reader would end the entry at that
    // line.
    const std::string spazi = "u@x.it" + std::string(200, ' ') + "x";
    const std::string_view conSpazi = spazi;
    const std::string_view contatti[][4] = {
        {"Mario", "Rossi", "06 555", "mario@rossi.it"},
        {"Anna Maria", "De Luca, Bianchi", "", "a@x.it"},
        {"Niccol\xc3\xb2", " :<", "", ""},
        {"", "Pizzeria", "081 1", ""},
        {"", "", "", "solo@posta.it"},
        // Blanks where a fold falls: no folded line of blanks alone, which ends an entry.
        {"Ugo", "Neri", "", conSpazi},
    };
    std::string testo;
    std::string atteso;
    for (const auto& c : contatti) {
        aggiungiLDIF(testo, c);
        // The surname " :<" is written in base64 with its blank, but the reader trims each value,
        // so ":<" comes back.
        atteso += std::string(c[0]) + "|" + std::string(c[1] == " :<" ? ":<" : c[1]) + "|" +
                  std::string(c[2]) + "|" + std::string(c[3]) + "\n";
    }
    // The writer also puts a cn in each entry. It must not disturb the result: givenName and sn
    // win over it, and a cn that only repeats the address gives no name.
    EXPECT_EQ(letti(testo), atteso + "senza dati 0");
}
