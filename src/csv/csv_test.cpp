#include "csv/csv.h"

#include <gtest/gtest.h>

#include "testo/decodifica.h"
#include "../tests/letti.h"

namespace {

// `testo` (ASCII or UTF-8 of the BMP) as UTF-16 little-endian bytes, with or without a mark.
std::string utf16le(std::string_view testo, bool marca) {
    std::string uscita = marca ? "\xFF\xFE" : "";
    for (std::size_t i = 0; i < testo.size();) {
        auto b = static_cast<unsigned char>(testo[i]);
        char32_t punto = b;
        std::size_t n = 1;
        if (b >= 0xE0) punto = ((b & 0x0F) << 12) | ((testo[i + 1] & 0x3F) << 6) | (testo[i + 2] & 0x3F), n = 3;
        else if (b >= 0xC0) punto = ((b & 0x1F) << 6) | (testo[i + 1] & 0x3F), n = 2;
        uscita += static_cast<char>(punto & 0xFF);
        uscita += static_cast<char>(punto >> 8);
        i += n;
    }
    return uscita;
}

}  // namespace

TEST(Colonna, HeaderNamesOfTheCommonExportsGiveTheirFields) {
    struct Caso {
        const char* intestazione;
        Campo campo;
        Rango rango;
        const char* numero;
    };
    const Caso casi[] = {
        {"First Name", Campo::Nome, Rango::Altro, ""},
        {"Given Name", Campo::Nome, Rango::Altro, ""},
        {"NOME", Campo::Nome, Rango::Altro, ""},
        {"Nome proprio", Campo::Nome, Rango::Altro, ""},
        {"Last Name", Campo::Cognome, Rango::Altro, ""},
        {"Family Name", Campo::Cognome, Rango::Altro, ""},
        {"Surname", Campo::Cognome, Rango::Altro, ""},
        {"cognome", Campo::Cognome, Rango::Altro, ""},
        {"Name", Campo::NomeCompleto, Rango::Altro, ""},
        {"Display Name", Campo::NomeCompleto, Rango::Altro, ""},
        {"Nome completo", Campo::NomeCompleto, Rango::Altro, ""},
        {"Nome e cognome", Campo::NomeECognome, Rango::Altro, ""},
        {"Nominativo", Campo::NomeECognome, Rango::Altro, ""},
        {"Contatto", Campo::NomeECognome, Rango::Altro, ""},
        {"Cognome e nome", Campo::CognomeENome, Rango::Altro, ""},
        {"Ragione sociale", Campo::Organizzazione, Rango::Altro, ""},
        {"Organization Name", Campo::Organizzazione, Rango::Altro, ""},
        {"Organization 1 - Name", Campo::Organizzazione, Rango::Altro, "1"},
        {"Company", Campo::Organizzazione, Rango::Altro, ""},
        {"Societ\xC3\xA0", Campo::Organizzazione, Rango::Altro, ""},
        {"SOCIET\xC3\x80", Campo::Organizzazione, Rango::Altro, ""},
        {"Phone 1 - Value", Campo::Telefono, Rango::Altro, "1"},
        {"Phone 12 - Type", Campo::TipoTelefono, Rango::Altro, "12"},
        {"Phone 1 - Label", Campo::TipoTelefono, Rango::Altro, "1"},
        {"Mobile Phone", Campo::Telefono, Rango::Cellulare, ""},
        {"Mobile Number", Campo::Telefono, Rango::Cellulare, ""},
        {"Cellulare", Campo::Telefono, Rango::Cellulare, ""},
        {"Primary Phone", Campo::Telefono, Rango::Principale, ""},
        {"Business Phone 2", Campo::Telefono, Rango::Altro, "2"},
        {"Home Phone", Campo::Telefono, Rango::Altro, ""},
        {"Work Phone", Campo::Telefono, Rango::Altro, ""},
        {"Telefono", Campo::Telefono, Rango::Altro, ""},
        {"N. telefono", Campo::Telefono, Rango::Altro, ""},
        {"Tel.", Campo::Telefono, Rango::Altro, ""},
        {"Cell.", Campo::Telefono, Rango::Cellulare, ""},
        {"Indirizzo e-mail", Campo::Email, Rango::Altro, ""},
        {"Mail", Campo::Email, Rango::Altro, ""},
        {"Tel. ufficio", Campo::Telefono, Rango::Altro, ""},
        {"Business Fax", Campo::Telefono, Rango::Fax, ""},
        {"Pager Number", Campo::Telefono, Rango::Fax, ""},
        {"E-mail Address", Campo::Email, Rango::Altro, ""},
        {"E-mail 2 Address", Campo::Email, Rango::Altro, "2"},
        {"E-mail 1 - Value", Campo::Email, Rango::Altro, "1"},
        {"E-mail 1 - Type", Campo::TipoEmail, Rango::Altro, "1"},
        {"E-mail Type", Campo::TipoEmail, Rango::Altro, ""},
        {"Primary Email", Campo::Email, Rango::Principale, ""},
        {"Email", Campo::Email, Rango::Altro, ""},
        {"e_mail", Campo::Email, Rango::Altro, ""},
        {"Posta elettronica", Campo::Email, Rango::Altro, ""},
        {" \"Posta  Elettronica\" ", Campo::Email, Rango::Altro, ""},
        // Columns no field takes, including the ones that only look like one.
        {"E-mail Display Name", Campo::Nessuno, Rango::Altro, ""},
        {"Middle Name", Campo::Nessuno, Rango::Altro, ""},
        {"Notes", Campo::Nessuno, Rango::Altro, ""},
        {"Address 1 - Street", Campo::Nessuno, Rango::Altro, ""},
        {"", Campo::Nessuno, Rango::Altro, ""},
    };
    for (const Caso& caso : casi) {
        const Colonna c = colonna(caso.intestazione);
        EXPECT_EQ(c.campo, caso.campo) << caso.intestazione;
        EXPECT_EQ(c.rango, caso.rango) << caso.intestazione;
        EXPECT_EQ(c.numero, caso.numero) << caso.intestazione;
    }
}

TEST(LeggiContatti, QuotingAndTheSeparatorFoundFromTheHeader) {
    // Commas, semicolons and line breaks inside quotes, doubled quotes, blanks around cells,
    // an empty line, a row shorter than the header and the columns in any order.
    EXPECT_EQ(letti("Last Name,First Name,Notes,E-mail Address,Mobile Phone\r\n"
                    "\"Rossi, jr.\",Mario,\"due\r\nrighe; e \"\"virgolette\"\"\",m@r.it,333\r\n"
                    "\r\n"
                    "\"De \"\"Santis\"\"\",\" Anna \",,\n"
                    "Bianchi,\"Lu\nca\"\n"),
              "Mario|Rossi, jr.|333|m@r.it\nAnna|De \"Santis\"||\nLu ca|Bianchi||\n"
              "senza dati 0");
    EXPECT_EQ(letti("Nome;Cognome;Telefono;E-mail\nMario;Rossi, De;06 1;m@x\n"),
              "Mario|Rossi, De|06 1|m@x\nsenza dati 0");
    EXPECT_EQ(letti("Nome\tTelefono\nAnna Maria\t02;3\n"), "Anna Maria||02,3|\nsenza dati 0");
    // One column: its values are never split at a separator (but an e-mail field's list is a
    // list).
    EXPECT_EQ(letti("Email\na@b.it\nc,d@e.it\n"), "|||a@b.it\n|||c, d@e.it\nsenza dati 0");
    // A quote left open refuses the file, naming the line where its record starts.
    EXPECT_EQ(letti("Nome,Cognome\nA,B\nC,\"D\nE,F\n"), "errore: riga 3: virgolette aperte e mai chiuse");
}

TEST(LeggiContatti, TakesEveryValueAMobileThenAPrimaryFirst) {
    // Type columns beside value columns, "*" marking the primary, " ::: " joining values.
    const std::string tipi =
        "Given Name,Family Name,E-mail 1 - Type,E-mail 1 - Value,E-mail 2 - Type,E-mail 2 - Value,"
        "Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\n";
    EXPECT_EQ(letti(tipi + "Anna,Verdi,Home,a@casa.it,* Work,a@lavoro.it,Work,02 1 ::: 02 2,Mobile,333\n"),
              "Anna|Verdi|333, 02 1, 02 2|a@lavoro.it, a@casa.it\nsenza dati 0");
    EXPECT_EQ(letti(tipi + "Anna,Verdi,,a@casa.it ::: a@due.it,,,Home,02 1,* Work,06 2\n"),
              "Anna|Verdi|06 2, 02 1|a@casa.it, a@due.it\nsenza dati 0");
    // Italian labels: a mobile, and a fax after any other number.
    EXPECT_EQ(letti(tipi + "Anna,Verdi,,,,,Lavoro,06 1,Cellulare,333\n"), "Anna|Verdi|333, 06 1|\nsenza dati 0");
    EXPECT_EQ(letti(tipi + "Anna,Verdi,,,,,Fax ufficio,02 9,Lavoro,06 1\n"), "Anna|Verdi|06 1, 02 9|\nsenza dati 0");
    // Columns named by kind: a mobile before a primary before the others, a fax last, the
    // others in their order; the same number in two columns, however written, is one number,
    // and the same address in any case one address.
    const std::string colonne =
        "First Name,Last Name,Business Fax,Business Phone,Primary Phone,Mobile Phone,"
        "E-mail Address,E-mail 2 Address,Primary Email\n";
    EXPECT_EQ(letti(colonne + "Luca,Neri,1,2,3,4,x@a,y@a,z@a\n"),
              "Luca|Neri|4, 1, 2, 3|z@a, x@a, y@a\nsenza dati 0");
    EXPECT_EQ(letti(colonne + "Luca,Neri,1,2,2,,x@a,,\n"), "Luca|Neri|2, 1|x@a\nsenza dati 0");
    EXPECT_EQ(letti(colonne + "Luca,Neri,,06 12,,,x@a,X@A,\n"), "Luca|Neri|06 12|x@a\nsenza dati 0");
    EXPECT_EQ(letti(colonne + "Luca,Neri,,06 12,06-12,,,,\n"), "Luca|Neri|06-12|\nsenza dati 0");
    EXPECT_EQ(letti(colonne + "Luca,Neri,1,,,,,,\n"), "Luca|Neri|1|\nsenza dati 0");
}

TEST(LeggiContatti, NamesFallBackAsForACardAndValuesAreCleaned) {
    const std::string testata = "Name,Given Name,Family Name,Company,Phone,Email\n";
    EXPECT_EQ(letti(testata +
                    "Mario Rossi,,,ACME,1,\n"          // the whole name into the surname
                    ",,,ACME,,a@b\n"                   // no name: the organisation
                    "a@b,,,,,a@b\n"                    // a whole name that is the e-mail names no one
                    "Nome Intero,Anna,,ACME,,\n"       // a first name wins over the rest
                    ",,,,,\n"                          // nothing: no data
                    ",'=SOMMA(A1),'-x,,'0123,'@z\n"    // formula guards go, other quotes stay
                    ",'+39,,,,\n"),
              "|Mario Rossi|1|\n|ACME||a@b\n|||a@b\nAnna|||\n=SOMMA(A1)|-x|'0123|@z\n+39|||\n"
              "senza dati 1");
    // Control characters go, a line break is a blank, ";" a ",".
    EXPECT_EQ(letti("Nome,Cognome\n\"a\tb\x01;c\r\nd\",\"\x7F\"\n"), "ab,c d|||\nsenza dati 0");
}

TEST(LeggiContatti, SpreadsheetsKeptByHand) {
    // Whole-name columns: the last word the surname, or, surname first, the first word; a
    // name that only repeats a number names no one; the company is the surname of a row
    // with no name.
    EXPECT_EQ(letti("Nome e cognome;Cell.;Mail\n"
                    "Maria Grazia  Dell'Orto;333 1;mg@x.it\n"
                    "Rossi;;\n"
                    "333 2;333 2;\n"),
              "Maria Grazia|Dell'Orto|333 1|mg@x.it\n|Rossi||\n||333 2|\nsenza dati 0");
    EXPECT_EQ(letti("Cognome e nome,Tel.,Indirizzo e-mail\nDe Santis Anna Maria,06 1,a@x.it\n"),
              "Santis Anna Maria|De|06 1|a@x.it\nsenza dati 0");
    EXPECT_EQ(letti("Nominativo\tContatto\tN. telefono\nMario Rossi\tx y\t06 1\n\tUgo Neri\t\n"),
              "Mario|Rossi|06 1|\nUgo|Neri||\nsenza dati 0");
    // A first name or surname column wins over a whole name.
    EXPECT_EQ(letti("Cognome,Nominativo\nVerdi,Anna Bianchi\n"), "|Verdi||\nsenza dati 0");
    EXPECT_EQ(letti("Ragione sociale;Telefono\nPizzeria Da Michele;081 1\n"),
              "|Pizzeria Da Michele|081 1|\nsenza dati 0");
    // A first line "sep=X" names the separator, any one character; the header follows.
    EXPECT_EQ(letti("sep=|\r\nNome|Cognome|Telefono\r\nMario|Rossi, De|06 1, 333 1\r\n"),
              "Mario|Rossi, De|06 1, 333 1|\nsenza dati 0");
    EXPECT_EQ(letti("SEP=;\nNome;Cognome\nMario, jr;Rossi\n"), "Mario, jr|Rossi||\nsenza dati 0");
    EXPECT_EQ(letti("sep=,\nNome,Cognome\nA,\"B\nC,D\n"), "errore: riga 3: virgolette aperte e mai chiuse");
    // A header that gives no row a name, an organisation, a number or an address refuses
    // the file, at its line.
    EXPECT_EQ(letti("Phone 1 - Type,E-mail 1 - Type\nMobile,Home\n"),
              "errore: riga 1: formato sconosciuto (ne' vCard ne' CSV)");
    EXPECT_EQ(letti("Tipo telefono;Tipo email;Note;Citta\nCasa;x;Via Roma 1;Roma\n"),
              "errore: riga 1: formato sconosciuto (ne' vCard ne' CSV)");
    EXPECT_EQ(letti("sep=;\nTitolo;Note\nx;y\n"), "errore: riga 2: formato sconosciuto (ne' vCard ne' CSV)");
}

TEST(LeggiContatti, TheBooksOwnLinesVCardAndWhatIsNeither) {
    // Without a header: the book's lines, the e-mail running to the line end, a last line
    // cut short left out, as the loader reads them; blanks and a leading "'" are the
    // book's own.
    EXPECT_EQ(letti("Mario;Rossi;06;m@r;x\r\n;;;\n Anna ;'=Verdi;;\nresto"),
              "Mario|Rossi|06|m@r, x\n Anna |'=Verdi||\nsenza dati 1");
    // A list is kept as written, unless its ";" must go.
    EXPECT_EQ(letti("Ugo;Neri;06 1,2, 06 3;a@x,b@y\nUgo;Neri;;a@x ; b@y;A@X\n"),
              "Ugo|Neri|06 1,2, 06 3|a@x,b@y\nUgo|Neri||a@x, b@y\nsenza dati 0");
    EXPECT_EQ(letti(""), "senza dati 0");
    EXPECT_EQ(letti("BEGIN:VCARD\r\nN:Rossi;Mario\r\nTEL:1\r\nTEL:2\r\nEND:VCARD\r\n"),
              "Mario|Rossi|1, 2|\nsenza dati 0");
    // Neither: refused at the first line that is no book line.
    EXPECT_EQ(letti("Mario;Rossi;06;m@r\nsolo testo\nAnna;;;\n"),
              "errore: riga 2: formato sconosciuto (ne' vCard ne' CSV)");
    EXPECT_EQ(letti("\x89PNG\r\n\x1A\n\0\0"), "errore: riga 1: formato sconosciuto (ne' vCard ne' CSV)");
    // A header of unknown names is no header: the file is refused at that line.
    EXPECT_EQ(letti("Titolo,Note\nx,y\n"), "errore: riga 1: formato sconosciuto (ne' vCard ne' CSV)");
}

TEST(LeggiContatti, EveryEncodingGivesTheSameContacts) {
    const std::string utf8 = "Nome;Cognome;Cellulare\nNiccol\xC3\xB2;Citt\xC3\xA0 \xE2\x82\xAC;333\n";
    const std::string atteso = "Niccol\xC3\xB2|Citt\xC3\xA0 \xE2\x82\xAC|333|\nsenza dati 0";
    EXPECT_EQ(letti(utf8), atteso);
    EXPECT_EQ(letti("\xEF\xBB\xBF" + utf8), atteso);
    EXPECT_EQ(letti(utf16le(utf8, true)), atteso);
    EXPECT_EQ(letti(utf16le(utf8, false)), atteso);
    std::string be = utf16le(utf8, true);
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(letti(be), atteso);
    EXPECT_EQ(letti("Nome;Cognome;Cellulare\nNiccol\xF2;Citt\xE0 \x80;333\n"), atteso);
    // A vCard in UTF-16 too.
    EXPECT_EQ(letti(utf16le("BEGIN:VCARD\r\nN:Citt\xC3\xA0;Niccol\xC3\xB2\r\nEND:VCARD\r\n", false)),
              "Niccol\xC3\xB2|Citt\xC3\xA0||\nsenza dati 0");
}

TEST(DecodificaUtf16, SurrogatesPairedOrReplacedAndEightBitTextLeftAlone) {
    std::string utf8;
    // U+1F600 as a pair, a lone high surrogate, then an odd last byte.
    ASSERT_TRUE(decodificaUtf16(std::string("\xFF\xFE" "a\0\x3D\xD8\x00\xDE" "\x3D\xD8" "b\0" "c", 13), utf8));
    EXPECT_EQ(utf8, "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    const std::string otto[] = {"abc", std::string("\xEF\xBB\xBF") + "abc", "a", "", "\xE0\xE8"};
    for (const std::string& testo : otto) {
        utf8 = "invariato";
        EXPECT_FALSE(decodificaUtf16(testo, utf8)) << testo;
        EXPECT_EQ(utf8, "invariato");
    }
}

TEST(FileDaImportare, AVCardOrASpreadsheetWithAHeaderIsNoBook) {
    struct Caso {
        std::string byte;
        bool daImportare;
    };
    const Caso casi[] = {
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nEND:VCARD\r\n", true},
        {"\r\n  begin:vcard \nN:Rossi\nEND:VCARD\n", true},
        {"First Name,Last Name,E-mail Address\nMario,Rossi,m@r.it\n", true},
        {"Nome;Cognome;Telefono;Email\nMario;Rossi;06;m@r.it\n", true},  // a book's shape
        {"\xEF\xBB\xBFNome;Cognome;Cellulare\nMario;Rossi;333\n", true},
        {"Email\nm@r.it\n", true},  // one known column, a line no book has
        // Books: contacts, one named like one column, one that says BEGIN:VCARD.
        {"Mario;Rossi;06 1;m@r.it\nAnna;Verdi;;\n", false},
        {"Telefono;;;\n", false},
        {"BEGIN:VCARD;Rossi;;\n", false},
        {"", false},
        {"Nome;Cognome\n", true},
        {"sep=;\nNome;Cognome;Telefono;Email\n", true},
    };
    for (const Caso& caso : casi) EXPECT_EQ(fileDaImportare(caso.byte), caso.daImportare) << caso.byte;
    EXPECT_TRUE(fileDaImportare(utf16le("Nome,Cognome,Telefono\nMario,Rossi,06\n", true)));
}
