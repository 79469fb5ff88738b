#include "vcard/vcard.h"

#include <gtest/gtest.h>

#include <regex>

#include "../tests/schede.h"
#include "testo/utf8.h"

namespace {

std::string vcard(const Contatto& contatto, ValoriVCard valori = ValoriVCard::Divisi) {
    std::string testo;
    aggiungiVCard(testo, contatto, "u", valori);
    return testo;
}

// The four fields of each contact read, one contact a line, and how many had no data.
std::string letti(std::string_view testo, ValoriVCard valori = ValoriVCard::Divisi) {
    SchedeVCard schede;
    if (!leggiVCard(testo, schede, valori)) return "nessuna scheda";
    return testoSchede(schede);
}

// One card around the given content lines (each with its line end).
std::string scheda(std::string_view righe) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + std::string(righe) + "END:VCARD\r\n";
}

}  // namespace

TEST(AggiungiVCard, WritesAVersion3CardWithCrLf) {
    EXPECT_EQ(vcard(Contatto("Mario", "Rossi", "+39 06 1234", "mario@esempio.it")),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\nN:Rossi;Mario;;;\r\nFN:Mario Rossi\r\n"
              "TEL:+39 06 1234\r\nEMAIL;TYPE=INTERNET:mario@esempio.it\r\n"
              "END:VCARD\r\n");
    // Empty telephone and e-mail give no line; the card is appended to what is there; the
    // UID is written as text, escaped and folded like any value.
    std::string testo = "prima\r\n";
    aggiungiVCard(testo, Contatto("Anna", "Bianchi", "", ""), "a,b;" + std::string(80, 'c'),
                  ValoriVCard::Divisi);
    EXPECT_EQ(testo,
              "prima\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\\,b\\;" + std::string(65, 'c') + "\r\n " +
                  std::string(15, 'c') + "\r\nN:Bianchi;Anna;;;\r\nFN:Anna Bianchi\r\nEND:VCARD\r\n");
}

TEST(AggiungiVCard, AListGivesAPropertyPerValueTheFirstPreferred) {
    EXPECT_EQ(vcard(Contatto("Paola", "Verdi", "+39 02 1, 333 1,2", "paola@casa.it;paola@lavoro.it")),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\nN:Verdi;Paola;;;\r\nFN:Paola Verdi\r\n"
              "TEL;TYPE=pref:+39 02 1\r\nTEL:333 1\\,2\r\n"
              "EMAIL;TYPE=INTERNET,pref:paola@casa.it\r\nEMAIL;TYPE=INTERNET:paola@lavoro.it\r\n"
              "END:VCARD\r\n");
    // One value is written as before; a blank field has none; with no name, FN is the first.
    EXPECT_EQ(vcard(Contatto("", "", " 06 1 , ", " a@x ; b@y")),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\nN:;;;;\r\nFN:06 1\r\nTEL:06 1\r\n"
              "EMAIL;TYPE=INTERNET,pref:a@x\r\nEMAIL;TYPE=INTERNET:b@y\r\nEND:VCARD\r\n");
    EXPECT_EQ(vcard(Contatto("Ugo", "", " ", " ")),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\nN:;Ugo;;;\r\nFN:Ugo\r\nEND:VCARD\r\n");
    // The sync's cards keep each field whole.
    EXPECT_EQ(vcard(Contatto("", "", "06 1, 333 1", "a@x;b@y"), ValoriVCard::Interi),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\nN:;;;;\r\nFN:06 1\\, 333 1\r\n"
              "TEL:06 1\\, 333 1\r\nEMAIL;TYPE=INTERNET:a@x\\;b@y\r\nEND:VCARD\r\n");
}

TEST(UidVCard, ANameBasedUuidOfTheFourFields) {
    // Pinned, as Python's uuid.uuid5 computes it for the book line in the program's
    // namespace: a contact keeps its UID from one version of the program to the next, so
    // that another address book recognises it.
    EXPECT_EQ(uidVCard(Contatto("Mario", "Rossi", "+39 06 1234", "mario@esempio.it")),
              "e58e49d7-7803-5873-a947-0b606c920096");
    // Every field counts, and so does where one ends and the next begins.
    const std::string uid[] = {
        uidVCard(Contatto("Mario", "Rossi", "06", "m@x")), uidVCard(Contatto("mario", "Rossi", "06", "m@x")),
        uidVCard(Contatto("Mario", "Rosso", "06", "m@x")), uidVCard(Contatto("Mario", "Rossi", "07", "m@x")),
        uidVCard(Contatto("Mario", "Rossi", "06", "m@y")), uidVCard(Contatto("Mario", "Rossi", "", "06;m@x")),
        uidVCard(Contatto("", "", "", ""))};
    for (std::size_t i = 0; i < std::size(uid); ++i) {
        EXPECT_TRUE(std::regex_match(uid[i], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << uid[i];
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(uid[i], uid[j]) << i << " " << j;
    }
    EXPECT_EQ(uidVCard(Contatto("Mario", "Rossi", "06", "m@x")), uid[0]);
}

TEST(AggiungiVCard, FormattedNameFallsBackToTheTelephoneThenTheEmail) {
    struct Caso {
        Contatto contatto;
        std::string fn;
    };
    const Caso casi[] = {
        {Contatto("Mario", "", "1", "m@e"), "FN:Mario\r\n"},
        {Contatto("", "Rossi", "1", "m@e"), "FN:Rossi\r\n"},
        {Contatto("", "", "+39 1", "m@e"), "FN:+39 1\r\n"},
        {Contatto("", "", "", "m@e"), "FN:m@e\r\n"},
        {Contatto("", "", "", ""), "FN:\r\n"},
    };
    for (const auto& caso : casi) {
        const std::string testo = vcard(caso.contatto);
        EXPECT_NE(testo.find("\r\n" + caso.fn), std::string::npos) << testo;
    }
}

TEST(AggiungiVCard, EscapesTextAndConvertsItToUtf8) {
    struct Caso {
        std::string valore;
        std::string scritto;
    };
    const Caso casi[] = {
        {"De Luca, Jr.", "De Luca\\, Jr."},
        {"a;b", "a\\;b"},
        {"C:\\posta", "C:\\\\posta"},
        {"riga\nriga", "riga\\nriga"},
        {"riga\r\nriga\rriga", "riga\\nriga\\nriga"},
        {"a\tb\x01\x1b\x7f" "c", "a\tbc"},          // tab kept, other control bytes left out
        {"Citt\xc3\xa0 \xe2\x82\xac", "Citt\xc3\xa0 \xe2\x82\xac"},
        {"Citt\xe0 \x80", "Citt\xc3\xa0 \xe2\x82\xac"},  // Windows-1252, as the XML export
    };
    for (const auto& caso : casi) {
        const std::string testo = vcard(Contatto("", caso.valore, "", ""));
        EXPECT_NE(testo.find("\r\nN:" + caso.scritto + ";;;;\r\n"), std::string::npos) << testo;
        EXPECT_NE(testo.find("\r\nFN:" + caso.scritto + "\r\n"), std::string::npos) << testo;
    }
}

TEST(AggiungiVCard, FoldsAt75BytesNeverInsideAUtf8Character) {
    const std::string a75(75 - 3, 'a');  // "FN:" + 72 bytes: exactly 75
    struct Caso {
        std::string cognome;
        std::string fn;
    };
    const Caso casi[] = {
        {a75, "FN:" + a75 + "\r\n"},
        {a75 + "b", "FN:" + a75 + "\r\n b\r\n"},
        // "\xc3\xa8" would take bytes 75 and 76: the fold comes before it.
        {std::string(71, 'a') + "\xc3\xa8" "b", "FN:" + std::string(71, 'a') + "\r\n \xc3\xa8" "b\r\n"},
        // A four-byte character at the fold, then continuations of 74 bytes after the blank.
        {std::string(70, 'a') + "\xf0\x9f\x98\x80" + std::string(80, 'c'),
         "FN:" + std::string(70, 'a') + "\r\n \xf0\x9f\x98\x80" + std::string(70, 'c') +
             "\r\n " + std::string(10, 'c') + "\r\n"},
    };
    for (const auto& caso : casi) {
        const std::string testo = vcard(Contatto("", caso.cognome, "", ""));
        EXPECT_NE(testo.find("\r\n" + caso.fn), std::string::npos) << testo;
    }
    // Whatever is folded, no line passes 75 bytes and unfolding gives the line back.
    const std::string lungo = std::string(300, 'x') + "\xc3\xa8\xe2\x82\xac;,\\";
    const std::string testo = vcard(Contatto(lungo, lungo, lungo, lungo));
    std::string srotolato;
    for (std::size_t inizio = 0; inizio < testo.size();) {
        const std::size_t fine = testo.find("\r\n", inizio);
        ASSERT_NE(fine, std::string::npos);
        EXPECT_LE(fine - inizio, 75U);
        if (testo[inizio] == ' ') srotolato.append(testo, inizio + 1, fine - inizio - 1);
        else srotolato.append(srotolato.empty() ? "" : "\n").append(testo, inizio, fine - inizio);
        inizio = fine + 2;
    }
    const std::string valore = std::string(300, 'x') + "\xc3\xa8\xe2\x82\xac\\;\\,\\\\";
    EXPECT_NE(srotolato.find("\nTEL:" + valore + "\n"), std::string::npos);
    EXPECT_NE(srotolato.find("\nN:" + valore + ";" + valore + ";;;\n"), std::string::npos);
}

// Any bytes fold: a run of UTF-8 continuation bytes with no character to keep whole is cut
// at the limit, while a fold that has a character's first byte within reach never splits it.
TEST(AggiungiRigaVCard, FoldsAnyBytesAndKeepsCharactersWhole) {
    const std::string seguiti(200, '\x80');
    const std::string riga[] = {
        seguiti,                                  // no first byte at all
        "X:" + seguiti,                           // continuation bytes from byte 3 on
        "\xe2" + seguiti,                        // one first byte, then too many followers
        std::string(74, 'a') + "\xf0\x9f\x98\x80" + seguiti,
        [] {
            std::string euro;
            for (int i = 0; i < 100; ++i) euro += "\xe2\x82\xac";
            return euro;
        }(),
    };
    for (const std::string& r : riga) {
        std::string uscita;
        aggiungiRigaVCard(uscita, r);
        std::string srotolata;
        for (std::size_t inizio = 0; inizio < uscita.size();) {
            const std::size_t fine = uscita.find("\r\n", inizio);
            ASSERT_NE(fine, std::string::npos);
            EXPECT_LE(fine - inizio, 75U);
            EXPECT_GT(fine - inizio, inizio == 0 ? 0U : 1U) << "an empty piece";
            const std::string_view pezzo(uscita.data() + inizio + (inizio == 0 ? 0 : 1),
                                         fine - inizio - (inizio == 0 ? 0 : 1));
            // Valid UTF-8 stays valid piece by piece.
            if (utf8Valido(r)) {
                EXPECT_TRUE(utf8Valido(pezzo)) << uscita;
            }
            srotolata.append(pezzo);
            inizio = fine + 2;
        }
        EXPECT_EQ(srotolata, r);
    }
    // A four-byte character whose last byte would be the 76th goes whole to the next line.
    std::string uscita;
    aggiungiRigaVCard(uscita, std::string(72, 'a') + "\xf0\x9f\x98\x80");
    EXPECT_EQ(uscita, std::string(72, 'a') + "\r\n \xf0\x9f\x98\x80\r\n");
}

TEST(LeggiVCard, PhoneExportIn21WithQuotedPrintableAndCharsets) {
    const std::string testo =
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=4E=69=63=63=6F=6C=C3=B2;=47=69=6F=73=75=C3=A8;;;\r\n"
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=47=69=6F=73=75=C3=A8=20=4E=69=63=63=6F=6C=C3=B2\r\n"
        "TEL;CELL:+39 333 1234567\r\n"
        "TEL;HOME;VOICE;PREF:06 1234567\r\n"
        "EMAIL;INTERNET:giosue@esempio.it\r\n"
        "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQN\r\n"
        "RU5EOlZDQVJECkJFR0lOOlZDQVJECkZOOkZhbHNvClRFTDo5OTkK\r\n"
        "REFMTEEgRk9UTw==\r\n"
        "\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Fran=E7ois;Andr=E9;;;\r\n"
        "TEL;WORK;VOICE:+33 1 23 45 67 89\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:prima riga=0D=0Aseconda=\r\n"
        "riga\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;ENCODING=QUOTED-PRINTABLE;CHARSET=utf-8:De=20Lu=\r\n"
        "ca;Maria=20=\r\n"
        "Gra=C3=\r\n"
        "=ACa;;;\r\n"
        "TEL;CELL;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:=80=201\r\n"
        "END:VCARD\r\n";
    // Every number, the preferred first; the sync's reading takes that one alone.
    EXPECT_EQ(letti(testo),
              "Giosu\xc3\xa8|Niccol\xc3\xb2|06 1234567, +39 333 1234567|giosue@esempio.it\n"
              "Andr\xc3\xa9|Fran\xc3\xa7ois|+33 1 23 45 67 89|\n"
              "Maria Gra\xc3\xac" "a|De Luca|\xe2\x82\xac 1|\n"
              "senza dati 0");
    EXPECT_EQ(letti(testo, ValoriVCard::Interi),
              "Giosu\xc3\xa8|Niccol\xc3\xb2|06 1234567|giosue@esempio.it\n"
              "Andr\xc3\xa9|Fran\xc3\xa7ois|+33 1 23 45 67 89|\n"
              "Maria Gra\xc3\xac" "a|De Luca|\xe2\x82\xac 1|\n"
              "senza dati 0");
}

TEST(LeggiVCard, Version30ExportWithSeveralTypesGroupsAndAPhoto) {
    std::string foto = "PHOTO;ENCODING=b;TYPE=JPEG:";
    for (int i = 0; i < 2000; ++i) foto += std::string(i == 0 ? "" : "\r\n ") + std::string(74, 'Q');
    const std::string testo =
        "BEGIN:VCARD\r\n"
        "VERSION:3.0\r\n"
        "PRODID:-//Esempio//Rubrica del telefono//IT\r\n"
        "N:Verdi;Giuseppe;Fortunino Francesco;;\r\n"
        "FN:Giuseppe Verdi\r\n"
        "ORG:Teatro alla Scala;\r\n"
        "item1.EMAIL;type=INTERNET;type=HOME:giuseppe@casa.it\r\n"
        "item1.X-ABLabel:casa\r\n"
        "item2.EMAIL;type=INTERNET;type=WORK;type=pref:g.verdi@scala.it\r\n"
        "TEL;type=CELL;type=VOICE:+39 333 000 1111\r\n"
        "TEL;type=WORK;type=VOICE;type=pref:+39 02 7200 3744\r\n"
        "TEL;TYPE=HOME,FAX:+39 02 000\r\n"
        "ADR;type=HOME:;;Via Manzoni 29;Milano;;20121;Italia\r\n" +
        foto + "\r\n"
        "NOTE:Compositore\\, \"Va' pensiero\"\\nseconda riga\r\n"
        "END:VCARD\r\n";
    EXPECT_EQ(letti(testo),
              "Giuseppe|Verdi|+39 02 7200 3744, +39 333 000 1111, +39 02 000|g.verdi@scala.it, "
              "giuseppe@casa.it\nsenza dati 0");
    EXPECT_EQ(letti(testo, ValoriVCard::Interi),
              "Giuseppe|Verdi|+39 02 7200 3744|g.verdi@scala.it\nsenza dati 0");
}

TEST(LeggiVCard, Version40WithPrefParametersAndTelUris) {
    const std::string testo =
        "BEGIN:VCARD\n"
        "VERSION:4.0\n"
        "FN:Dott. Anna Ferrari\n"
        "N:Ferrari;Anna;;Dott.;\n"
        "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+39-06-555-0100\n"
        "TEL;VALUE=uri;PREF=1;TYPE=\"voice,cell\":tel:+39-333-555-0101\n"
        "TEL;VALUE=uri;PREF=2:tel:+39-02-555-0102;ext=12\n"
        "EMAIL;TYPE=work:anna.ferrari@lavoro.it\n"
        "EMAIL;PREF=2:anna@casa.it\n"
        "EMAIL;PREF=3:anna@vecchia.it\n"
        "PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n"
        " +M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
        "END:VCARD\n"
        "BEGIN:VCARD\n"
        "VERSION:4.0\n"
        "FN:Interno\n"
        "TEL;VALUE=uri;TYPE=work:tel:+39-02-555-0102;ext=12\n"
        "END:VCARD\n";
    // The lowest PREF first, the others in the card's order.
    EXPECT_EQ(letti(testo),
              "Anna|Ferrari|+39-333-555-0101, +39-06-555-0100, +39-02-555-0102,ext=12|"
              "anna@casa.it, anna.ferrari@lavoro.it, anna@vecchia.it\n"
              "|Interno|+39-02-555-0102,ext=12|\n"
              "senza dati 0");
    EXPECT_EQ(letti(testo, ValoriVCard::Interi),
              "Anna|Ferrari|+39-333-555-0101|anna@casa.it\n"
              "|Interno|+39-02-555-0102,ext=12|\n"
              "senza dati 0");
}

TEST(LeggiVCard, OrganisationWithoutAName) {
    const std::string testo =
        scheda("FN:Pizzeria Da Michele\r\nORG:Pizzeria Da Michele\r\nTEL;TYPE=WORK:081 553 9204\r\n") +
        scheda("N:;;;;\r\nORG:L'Antica Pizzeria;;Sede di Roma;\r\nEMAIL:info@antica.it\r\n") +
        scheda("ORG:Solo azienda\r\nEMAIL:info@azienda.it\r\n") +
        scheda("N:;;;;\r\nFN:\r\nNOTE:nessun dato\r\n");
    EXPECT_EQ(letti(testo),
              "|Pizzeria Da Michele|081 553 9204|\n"
              "|L'Antica Pizzeria, Sede di Roma||info@antica.it\n"
              "|Solo azienda||info@azienda.it\n"
              "senza dati 1");
}

TEST(LeggiVCard, ContentLineRules) {
    struct Caso {
        std::string righe;
        std::string contatto;  // nome|cognome|telefono|email
    };
    const Caso casi[] = {
        // Names and parameters in any case, groups, folding with a blank or a tab.
        {"item1.fn:Rossi\r\nn:;;;;\r\nItem2.Tel;Type=Home:2\r\n", "|Rossi|2|"},
        {"FN:Ros\r\n si\r\n\t!\r\n", "|Rossi!||"},
        // Unescaping, then a line break as a blank, ";" as ",", other control bytes dropped.
        {"FN:a\\,b\\;c\\\\d\\ne\\Nf\\xg\\\r\n", "|a,b,c\\d e f\\xg\\||"},
        {"FN:a;b,c\r\n", "|a,b,c||"},
        {"FN;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab=0Ac=0Dd=09e=01f=7Fg\r\n", "|a b c defg||"},
        {"N:Ros\\;si;Ma\\nrio\r\n", "Ma rio|Ros,si||"},
        // Quoted-printable: lower-case hex, a broken escape kept, trailing blanks at a soft break.
        {"FN;QUOTED-PRINTABLE:Citt=c3=a0 =ZZ=4\r\n", "|Citt\xc3\xa0 =ZZ=4||"},
        {"FN;QUOTED-PRINTABLE:a=  \r\nb\r\n", "|ab||"},
        // A soft break joins only a line that continues the value, even one holding a ":";
        // before an empty line or a property (with a group, an extension, END:VCARD) the
        // "=" goes and the property stays one.
        {"FN;QUOTED-PRINTABLE:Ufficio=20=\r\nOre: 9=\r\n=2C 10\r\nTEL:1\r\n", "|Ufficio Ore: 9, 10|1|"},
        {"FN;QUOTED-PRINTABLE:a=\r\n b\r\n", "|a b||"},
        {"N;ENCODING=QUOTED-PRINTABLE:Rossi;Mario=\r\nTEL:123\r\n", "Mario|Rossi|123|"},
        {"FN;QUOTED-PRINTABLE:Rossi=\r\nitem1.EMAIL;TYPE=HOME:m@x\r\n", "|Rossi||m@x"},
        {"FN;QUOTED-PRINTABLE:Rossi=\r\nx-abLabel:casa\r\nTEL:1\r\n", "|Rossi|1|"},
        {"FN;QUOTED-PRINTABLE:Rossi=\r\n\r\nTEL:1\r\n", "|Rossi|1|"},
        {"TEL;QUOTED-PRINTABLE:1=  \r\n", "||1|"},
        // Bytes that are no UTF-8 read as Windows-1252, with an unknown CHARSET or none.
        {"FN:Citt\xe0 \x80\r\n", "|Citt\xc3\xa0 \xe2\x82\xac||"},
        {"FN;CHARSET=X-NESSUNO:Citt\xe0\r\n", "|Citt\xc3\xa0||"},
        {"FN;CHARSET=UTF-8:Citt\xe0\r\n", "|Citt\xc3\xa0||"},
        {"FN;CHARSET=\"ISO-8859-15\":\xa4\r\n", "|\xe2\x82\xac||"},
        {"FN;CHARSET=UTF-8//IGNORE:\xa4\r\n", "|\xc2\xa4||"},
        // The telephone's URI scheme goes, in any case; empty values are no telephone.
        {"TEL:TEL:tel:+39 1\r\nTEL:\r\nEMAIL:\r\n", "||+39 1|"},
        // A formatted name that repeats the telephone or the e-mail names no one.
        {"N:;;;;\r\nFN:+39 1\r\nTEL:+39 1\r\n", "||+39 1|"},
        {"FN:m@e\r\nEMAIL:m@e\r\nORG:Ditta\r\n", "|Ditta||m@e"},
        // Base64 values carry no text, not even a telephone.
        {"TEL;ENCODING=b:MTIz\r\nFN:x\r\n", "|x||"},
        // Lines without ":" and blank lines are ignored.
        {"qualcosa\r\n\r\nFN:x\r\n", "|x||"},
        // The first N, FN and ORG count.
        {"N:Primo;A\r\nN:Secondo;B\r\n", "A|Primo||"},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(letti(scheda(caso.righe)), caso.contatto + "\nsenza dati 0") << caso.righe;
}

TEST(LeggiVCard, EveryValueThePreferredThenAMobileFirstEachOnce) {
    struct Caso {
        std::string righe;
        std::string divisi;  // telefono|email, every value
        std::string interi;  // telefono|email, as the sync reads them
    };
    const Caso casi[] = {
        // No preference: a mobile first (3.0 and 4.0 types, a 2.1 bare one), else the first.
        {"TEL;TYPE=HOME:06 1\r\nTEL;TYPE=VOICE,CELL:333 1\r\nTEL:02 1\r\n", "333 1, 06 1, 02 1|", "06 1|"},
        {"TEL;TYPE=\"voice,cell\":tel:333 1\r\nTEL:06 1\r\n", "333 1, 06 1|", "333 1|"},
        {"TEL;HOME:06 1\r\nTEL;CELL:333 1\r\n", "333 1, 06 1|", "06 1|"},
        {"TEL;type=WORK:06 1\r\nTEL;type=FAX:06 2\r\n", "06 1, 06 2|", "06 1|"},
        // A preference wins over a mobile, in every form.
        {"TEL;TYPE=CELL:333 1\r\nTEL;TYPE=WORK,PREF:06 1\r\n", "06 1, 333 1|", "06 1|"},
        {"TEL;CELL:333 1\r\nTEL;PREF:06 1\r\n", "06 1, 333 1|", "06 1|"},
        {"TEL;PREF=2;TYPE=cell:333 1\r\nTEL;PREF=1:06 1\r\n", "06 1, 333 1|", "06 1|"},
        {"EMAIL:a@x\r\nEMAIL;TYPE=INTERNET,pref:b@x\r\nEMAIL:c@x\r\n", "|b@x, a@x, c@x", "|b@x"},
        // Each value once: numbers by their digits, addresses in any case; the preferred
        // one's form stays.
        {"TEL:+39 06-1\r\nTEL;TYPE=pref:39061\r\nTEL:+39 (06) 1\r\nTEL:06 1\r\n", "39061, 06 1|", "39061|"},
        {"EMAIL:Mario@X.it\r\nEMAIL:mario@x.IT\r\nEMAIL:m@y\r\n", "|Mario@X.it, m@y", "|Mario@X.it"},
        // A value that is a list itself is split as the field would split it.
        {"TEL:06 1\\, 333 1\r\nEMAIL:a@x\\;b@y\r\n", "06 1, 333 1|a@x, b@y", "06 1, 333 1|a@x,b@y"},
        {"TEL:06 1\\, tel:333 1\r\n", "06 1, 333 1|", "06 1, tel:333 1|"},
    };
    for (const auto& caso : casi) {
        const std::string testo = scheda("FN:x\r\n" + caso.righe);
        EXPECT_EQ(letti(testo), "|x|" + caso.divisi + "\nsenza dati 0") << caso.righe;
        EXPECT_EQ(letti(testo, ValoriVCard::Interi), "|x|" + caso.interi + "\nsenza dati 0") << caso.righe;
    }
}

TEST(LeggiVCard, AGroupIsNoContactButForTheSync) {
    const std::string gruppi =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Famiglia\r\nN:Famiglia;;;;\r\n"
        "MEMBER:urn:uuid:1\r\nEND:VCARD\r\n" +
        scheda("X-ADDRESSBOOKSERVER-KIND:GROUP\r\nN:Amici;;;;\r\nFN:Amici\r\n"
               "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:2\r\n") +
        scheda("item1.X-ADDRESSBOOKSERVER-KIND: group \r\nFN:Lavoro\r\nEMAIL:l@x\r\n") +
        scheda("KIND:individual\r\nN:Rossi;Mario;;;\r\n") +
        "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nFN:ACME\r\nEND:VCARD\r\n";
    EXPECT_EQ(letti(gruppi), "Mario|Rossi||\n|ACME||\nsenza dati 3");
    EXPECT_EQ(letti(gruppi, ValoriVCard::Interi),
              "|Famiglia||\n|Amici||\n|Lavoro||l@x\nMario|Rossi||\n|ACME||\nsenza dati 0");
}

TEST(LeggiVCard, ManyTelUriSchemesGoInLinearTime) {
    // 2 MB of schemes in every case, then the number; alone, they leave no telephone.
    std::string schemi;
    for (int i = 0; i < 131072; ++i) schemi += i % 3 == 0 ? "tel:" : i % 3 == 1 ? "TEL:" : "Tel:";
    EXPECT_EQ(letti(scheda("FN:x\r\nTEL:" + schemi + "+39 1\r\n")), "|x|+39 1|\nsenza dati 0");
    EXPECT_EQ(letti(scheda("FN:x\r\nTEL:" + schemi + "\r\n")), "|x||\nsenza dati 0");
}

TEST(LeggiVCard, CardBoundaries) {
    struct Caso {
        std::string testo;
        std::string letti;
    };
    const Caso casi[] = {
        {"", "nessuna scheda"},
        {"FN:Rossi\r\nTEL:1\r\n", "nessuna scheda"},
        {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "nessuna scheda"},
        // A card with nothing in it is found, and counted as one without data.
        {"begin:vcard\nend:vcard\n", "senza dati 1"},
        // Line ends: LF, lone CR; a byte order mark; lines outside cards ignored.
        {"\xEF\xBB\xBF" "BEGIN:VCARD\rFN:a\rEND:VCARD\rFN:fuori\r",
         "|a||\nsenza dati 0"},
        // A soft break at the very end of the text.
        {"BEGIN:VCARD\r\nFN;QUOTED-PRINTABLE:Rossi=", "|Rossi||\nsenza dati 0"},
        // The last card without its END; a card left open before the next BEGIN.
        {"BEGIN:VCARD\nFN:a\nBEGIN:VCARD\nFN:b\nEND:VCARD\nBEGIN:VCARD\nFN:c\n",
         "|a||\n|b||\n|c||\nsenza dati 0"},
        // A 2.1 agent's card inside a card is not a contact of its own.
        {"BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Capo\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Segretaria\r\n"
         "TEL:9\r\nEND:VCARD\r\nTEL:1\r\nEND:VCARD\r\n",
         "|Capo|1|\nsenza dati 0"},
    };
    for (const auto& caso : casi) EXPECT_EQ(letti(caso.testo), caso.letti) << caso.testo;
    // Cards are appended to what was read before.
    SchedeVCard schede;
    ASSERT_TRUE(leggiVCard(scheda("FN:a\r\nTEL:1\r\nTEL:2\r\n"), schede, ValoriVCard::Divisi));
    ASSERT_TRUE(leggiVCard(scheda("FN:b\r\n") + scheda(""), schede, ValoriVCard::Divisi));
    ASSERT_EQ(schede.contatti.size(), 2U);
    EXPECT_EQ(schede.contatti[1].getCognome(), "b");
    EXPECT_EQ(schede.senzaDati, 1U);
}

TEST(VCard, RoundTripGivesTheSameContacts) {
    const std::vector<Contatto> contatti = {
        Contatto("Mario", "Rossi", "+39 06 1234", "mario@esempio.it"),
        Contatto("Anna, Maria", "De Luca\\Bianchi", "06,123", "a,b@c"),
        Contatto("Niccol\xc3\xb2", "\xce\xa9mega \xf0\x9f\x98\x80", "", ""),
        Contatto("", "Solo cognome", "", "x@y"),
        Contatto("Solo nome", "", "1", ""),
        Contatto("", "", "+39 333", ""),
        Contatto("", "", "", "solo@email.it"),
        Contatto("", "", "12", "12"),
        Contatto(" spazi ", "  ", "\t", ""),
        Contatto(std::string(100, 'n'), std::string(72, 'c') + "\xc3\xa8\xc3\xa8\xc3\xa8\xe2\x82\xac", "", ""),
        Contatto("Paola", "Verdi", "+39 02 1, 333 1,2", "paola@casa.it, paola@lavoro.it"),
        Contatto("", "", "+39 02 1, 333 1", "p@casa.it, p@lavoro.it"),
    };
    for (const ValoriVCard valori : {ValoriVCard::Divisi, ValoriVCard::Interi}) {
        // A tab is a control byte, which the reader drops; a value per property gives back the
        // addresses of "a,b@c", joined as a list is.
        std::vector<Contatto> attesi = contatti;
        attesi[8] = Contatto(" spazi ", "  ", "", "");
        if (valori == ValoriVCard::Divisi) attesi[1] = Contatto("Anna, Maria", "De Luca\\Bianchi", "06,123", "a, b@c");
        std::string testo;
        for (const Contatto& c : contatti) aggiungiVCard(testo, c, uidVCard(c), valori);
        SchedeVCard schede;
        ASSERT_TRUE(leggiVCard(testo, schede, valori));
        ASSERT_EQ(schede.contatti.size(), attesi.size());
        for (std::size_t i = 0; i < attesi.size(); ++i) {
            EXPECT_EQ(schede.contatti[i].getNome(), attesi[i].getNome()) << i;
            EXPECT_EQ(schede.contatti[i].getCognome(), attesi[i].getCognome()) << i;
            EXPECT_EQ(schede.contatti[i].getTelefono(), attesi[i].getTelefono()) << i;
            EXPECT_EQ(schede.contatti[i].getEmail(), attesi[i].getEmail()) << i;
        }
        EXPECT_EQ(schede.senzaDati, 0U);
    }
}

TEST(AggiornaVCard, ReplacesTheFourFieldsAndKeepsEveryOtherLine) {
    const std::string fuori = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc\r\n"
                              "item1.N;LANGUAGE=it:Rossi;Mario;Luigi;Dott.;Jr.\r\n"
                              "FN:Mario Rossi\r\nTEL;TYPE=HOME:111\r\nTEL;TYPE=CELL,PREF:222\r\n"
                              "EMAIL:m@x.it\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n BBBB\r\n"
                              "X-ALTRO:1\r\nEND:VCARD\r\n";
    // Of the numbers, 111 stays as it is, 222 goes and 333 comes plain; the one e-mail of
    // both sides changes in its line.
    const Contatto maria("Maria", "Rossi, Verdi", "333, 111", "n@x.it");
    const std::string nuova = aggiornaVCard(fuori, maria);
    EXPECT_EQ(nuova, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc\r\n"
                     "item1.N;LANGUAGE=it:Rossi\\, Verdi;Maria;Luigi;Dott.;Jr.\r\n"
                     "FN:Maria Rossi\\, Verdi\r\nTEL;TYPE=HOME:111\r\n"
                     "EMAIL:n@x.it\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n BBBB\r\n"
                     "X-ALTRO:1\r\nTEL:333\r\nEND:VCARD\r\n");
    // Read back, the card gives the book's fields, its own first number first.
    EXPECT_EQ(letti(nuova, ValoriVCard::Divisi), "Maria|Rossi, Verdi|111, 333|n@x.it\nsenza dati 0");
    // A card that came through XML without its CRs goes back with them.
    std::string senzaCr = fuori;
    for (std::size_t i; (i = senzaCr.find('\r')) != std::string::npos;) senzaCr.erase(i, 1);
    EXPECT_EQ(aggiornaVCard(senzaCr, maria), nuova);
}

TEST(AggiornaVCard, ListsKeepTheirValuesLinesDropTheOthersAndAddNewOnesPlain) {
    // A card with these value lines, and these lines at its end.
    const auto scheda = [](const std::string& righe, const std::string& infine = "") {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Paola;;;\r\nFN:Paola Verdi\r\n" + righe +
               "BDAY:1980-01-01\r\n" + infine + "END:VCARD\r\n";
    };
    const struct {
        std::string prima;
        std::string telefono;
        std::string email;
        std::string dopo;  // empty: the card as it was
    } casi[] = {
        // A field written whole as one value, as an older sync did: the same addresses.
        {scheda("EMAIL;TYPE=INTERNET:paola@casa.it\\;paola@lavoro.it\r\n"), "",
         "paola@casa.it, paola@lavoro.it", ""},
        // The same numbers and addresses in another order, form and case: nothing changes.
        {scheda("TEL;TYPE=CELL:333 1\r\nitem2.TEL;TYPE=HOME:06 1\r\nEMAIL:P@X.IT\r\n"),
         "061, 3331", "p@x.it", ""},
        // A value gone loses its line, a kept one keeps it byte for byte, a new one is plain.
        {scheda("item1.EMAIL;TYPE=WORK:a@x\r\nEMAIL;TYPE=HOME:b@x\r\n"), "", "B@x; c@x",
         scheda("EMAIL;TYPE=HOME:b@x\r\n", "EMAIL;TYPE=INTERNET:c@x\r\n")},
        // A line holding several values keeps its group and parameters for those that stay,
        // a line each.
        {scheda("item1.EMAIL;TYPE=WORK:a@x\\;b@x\\;c@x\r\n"), "", "a@x, c@x",
         scheda("item1.EMAIL;TYPE=WORK:a@x\r\nitem1.EMAIL;TYPE=WORK:c@x\r\n")},
        // An emptied field takes every line of its values away.
        {scheda("TEL:1\r\nTEL;TYPE=CELL:2\r\n"), "", "", scheda("")},
    };
    for (const auto& c : casi) {
        const std::string dopo = aggiornaVCard(c.prima, Contatto("Paola", "Verdi", c.telefono, c.email));
        EXPECT_EQ(dopo, c.dopo.empty() ? c.prima : c.dopo) << c.prima;
    }
}

TEST(AggiornaVCard, EncodingsGoEmptiedValuesLoseTheirLineMissingOnesAreAdded) {
    // A 2.1 card in quoted-printable: the new value is plain UTF-8 without the old encoding.
    const std::string vecchia = "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                                "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Citt=E0;Jos=E8\r\n"
                                "TEL;HOME:111\r\nNOTE:resta\r\nEND:VCARD\r\n";
    EXPECT_EQ(aggiornaVCard(vecchia, Contatto("Jos\xC3\xA8", "Citt\xC3\xA0", "", "j@x.it")),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Citt\xC3\xA0;Jos\xC3\xA8;;;\r\n"
              "NOTE:resta\r\nFN:Jos\xC3\xA8 Citt\xC3\xA0\r\nEMAIL;TYPE=INTERNET:j@x.it\r\n"
              "END:VCARD\r\n");
    // A card cut short, its last line without an end: the lines it lacks follow that line
    // instead of running on from it.
    const std::string tronca = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pizzeria\r\nNOTE:fin qui";
    const std::string nuova = aggiornaVCard(tronca, Contatto("Ugo", "Neri", "333", ""));
    EXPECT_EQ(nuova, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ugo Neri\r\nNOTE:fin qui\r\n"
                     "N:Neri;Ugo;;;\r\nTEL:333\r\n");
    EXPECT_EQ(letti(nuova, ValoriVCard::Interi), "Ugo|Neri|333|\nsenza dati 0");
}

namespace {

// The contact the sync reads from `testo`, as "nome|cognome|telefono|email", or "-".
std::string lettoDalServer(std::string_view testo) {
    Contatto c("", "", "", "");
    if (!leggiSchedaServer(testo, c)) return "-";
    return c.getNome() + "|" + c.getCognome() + "|" + c.getTelefono() + "|" + c.getEmail();
}

// The cards of `testo` after its first, as the sync reads cards.
std::string dopoLaPrima(std::string_view testo) {
    SchedeVCard schede;
    if (!leggiVCard(testo, schede, ValoriVCard::Interi)) return "nessuna scheda";
    Contatto prima("", "", "", "");
    if (leggiSchedaServer(testo, prima)) schede.contatti.erase(schede.contatti.begin());
    else if (schede.senzaDati > 0) --schede.senzaDati;
    return testoSchede(schede);
}

}  // namespace

// The sync reads a server's card and patches it as one card: the text's first, which ends at
// its END or at a BEGIN that finds it open. The patch changes that card and no other, and
// its reading gives the contact back, whatever the text holds.
TEST(AggiornaVCard, PatchesTheCardTheSyncReads) {
    const Contatto ugo("Ugo", "Neri", "333", "");
    const struct {
        std::string scheda;
        Contatto contatto;
        std::string primaLetta;  // what the sync reads before the patch
    } casi[] = {
        // Two cards in one answer, the first left without its END: the first is the card.
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Giu;;;\r\nTEL:111\r\n" +
             scheda("N:Bassi;Eva;;;\r\nTEL:222\r\n"),
         ugo, "Giu|Verdi|111|"},
        // A first card with nothing the book keeps: still the card, read as no contact.
        {"BEGIN:VCARD\r\nUID:x\r\n" + scheda("N:Verdi;Giu;;;\r\n"), ugo, "-"},
        // Two whole cards: the second stays as it is.
        {scheda("FN:Primo\r\n") + scheda("FN:Secondo\r\n"), ugo, "|Primo||"},
        // A byte-order mark in front; a nested card left open.
        {"\xEF\xBB\xBF" + scheda("N:Verdi;Giu;;;\r\n"), ugo, "Giu|Verdi||"},
        {"BEGIN:VCARD\r\nVERSION:2.1\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Agente\r\n", ugo, "-"},
        // A quote left open in the parameters of a line whose new value holds one.
        {scheda("N:Verdi;Giu;;;\r\nTEL;TYPE=\"home:111\r\n"), Contatto("Ugo", "Neri", "2\"3:4", ""),
         "Giu|Verdi|111|"},
        // A telephone that goes from between an AGENT with no value and a BEGIN, which would
        // then start the agent's card and no longer the next card.
        {"BEGIN:VCARD\r\nN:Verdi;Giu;;;\r\nFN:Giu\r\nAGENT:\r\nTEL:111\r\n" + scheda("FN:Dopo\r\n"),
         Contatto("Ugo", "Neri", "", ""), "Giu|Verdi|111|"},
        // An e-mail that goes from after a quoted-printable soft break, which would then take
        // in the telephone (a line that only the reader, not the soft break, takes for one).
        {scheda("FN:x\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nEMAIL:e@x\r\nitem1.item2.TEL:5\r\n"),
         Contatto("Ugo", "", "5", ""), "|x|5|e@x"},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(lettoDalServer(c.scheda), c.primaLetta) << c.scheda;
        const std::string nuova = aggiornaVCard(c.scheda, c.contatto);
        EXPECT_EQ(lettoDalServer(nuova), c.contatto.getNome() + "|" + c.contatto.getCognome() +
                                             "|" + c.contatto.getTelefono() + "|" +
                                             c.contatto.getEmail())
            << c.scheda << "---\n"
            << nuova;
        EXPECT_EQ(dopoLaPrima(nuova), dopoLaPrima(c.scheda)) << c.scheda << "---\n" << nuova;
    }
    // The first case whole: the first card is patched, the second kept byte for byte.
    EXPECT_EQ(aggiornaVCard(casi[0].scheda, ugo),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neri;Ugo;;;\r\nTEL:333\r\nFN:Ugo Neri\r\n" +
                  scheda("N:Bassi;Eva;;;\r\nTEL:222\r\n"));
}
