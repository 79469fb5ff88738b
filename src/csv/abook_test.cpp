/*
 * Reads whole abook texts through letti and compares the result, written as one text, with the
 * contacts or the error expected.
 */
#include "csv/abook.h"

#include <gtest/gtest.h>

#include "csv/csv.h"
#include "../tests/letti.h"

TEST(LeggiAbook, TheSectionsOfAnAbookFile) {
    const std::string_view file =
        "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n"
        "[0]\nname=Mario Rossi\nemail=mario@rossi.it,m@casa.it\nphone=06 555\nworkphone=06 556\n"
        "mobile=333 1\nfax=06 557\naddress=Via Roma 1\ncity=Roma\nnick=mr\n\n"
        "[1]\nname=De Luca, Anna Maria\nemail=anna@x.it\nphone=02 1\nnotes=a=b\n\n"
        "[2]\nname=solo@posta.it\nemail=solo@posta.it\nnick=solo\n\n"
        "[3]\nnick=anonimo\n\n"
        "[4]\naddress=Via Po 2\n\r\n"
        "[5]\r\nname=Giosu\xc3\xa8 Carducci\r\nemail= g@c.it , ,\r\n";
    // The mobile leads and the fax ends the telephones, whatever their order in the section.
    // Section 4 has only an address, so it gives no contact line and is the one counted under
    // "senza dati".
    EXPECT_EQ(letti(file),
              "Mario|Rossi|333 1, 06 555, 06 556, 06 557|mario@rossi.it, m@casa.it\n"
              "Anna Maria|De Luca|02 1|anna@x.it\n"
              "solo|||solo@posta.it\n"
              "anonimo|||\n"
              "Giosu\xc3\xa8|Carducci||g@c.it\n"
              "senza dati 1");
}

TEST(LeggiAbook, ALineThatIsNeitherASectionNorAKeyIsAnError) {
    EXPECT_EQ(letti("[format]\nprogram=abook\n\n[0]\nname=A\nche cosa\n"),
              "errore: riga 6: riga senza '=' ne' sezione");
}
