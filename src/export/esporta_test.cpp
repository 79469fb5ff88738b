#include "export/esporta.h"

#include <gtest/gtest.h>

TEST(NomeEsportazione, CutsTheExtensionOfTheLastComponentOnly) {
    struct Caso {
        std::string nome;
        std::string csv;
    };
    const Caso casi[] = {
        {"rubrica.txt", "rubrica.csv"},
        {"rubrica", "rubrica.csv"},
        {"vecchia.bak.txt", "vecchia.bak.csv"},
        {"rubrica.csv", "rubrica.csv"},
        {"../rubrica", "../rubrica.csv"},
        {"archivio.2024/rubrica", "archivio.2024/rubrica.csv"},
        {"archivio.2024/rubrica.txt", "archivio.2024/rubrica.csv"},
        {"/tmp/a.b/c.d.e", "/tmp/a.b/c.d.csv"},
        {".rubrica", ".csv"},
        {"", ".csv"},
    };
    for (const auto& caso : casi) {
        EXPECT_EQ(nomeEsportazione(caso.nome, ".csv"), caso.csv) << caso.nome;
        EXPECT_EQ(nomeEsportazione(caso.nome, ".xml"),
                  caso.csv.substr(0, caso.csv.size() - 4) + ".xml");
    }
}

TEST(DocumentoXML, HasTheFixedLayout) {
    EXPECT_EQ(documentoXML({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA></RUBRICA>");
    const VetC elenco{Contatto("Luca", "B&B", "", "l@b"), Contatto("M", "<R>", "1", "m")};
    EXPECT_EQ(documentoXML(elenco),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA>"
              "<CONTATTO><NOME>Luca</NOME><COGNOME>B&amp;B</COGNOME><TELEFONO></TELEFONO>"
              "<EMAIL>l@b</EMAIL></CONTATTO>\n"
              "<CONTATTO><NOME>M</NOME><COGNOME>&lt;R&gt;</COGNOME><TELEFONO>1</TELEFONO>"
              "<EMAIL>m</EMAIL></CONTATTO>\n</RUBRICA>");
}

TEST(TestoXML, GivesWellFormedUtf8ForAnyBytes) {
    struct Caso {
        std::string valore;
        std::string xml;
    };
    const Caso casi[] = {
        {"Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x98\x80", "Citt\xc3\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Citt\xe0", "Citt\xc3\xa0"},           // Latin-1 / Windows-1252 byte
        {"\x80uro", "\xe2\x82\xac" "uro"},      // Windows-1252 euro sign
        {"\x81", "\xef\xbf\xbd"},               // undefined in Windows-1252
        {"a\x01" "b\x1b", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"a\rb\tc", "a&#13;b\tc"},
        {"\xef\xbf\xbe", "\xef\xbf\xbd"},       // U+FFFE is not an XML character
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // a surrogate is not UTF-8
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},       // overlong form
    };
    for (const auto& caso : casi) EXPECT_EQ(testoXML(caso.valore), caso.xml) << caso.valore;
}
