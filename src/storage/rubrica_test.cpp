#include "storage/rubrica.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../tests/cartella.h"
#include "../tests/cattura.h"
#include "storage/disco.h"

namespace fs = std::filesystem;

namespace {

std::string campi(const VetC& elenco) {
    std::string testo;
    for (const auto& c : elenco)
        testo += c.getNome() + "|" + c.getCognome() + "|" + c.getTelefono() + "|" + c.getEmail() + "\n";
    return testo;
}

}  // namespace

TEST(CaricaTesto, IncompatibleFilesLeaveTheListEmpty) {
    const std::string casi[] = {
        "a;b;c;d\n\na;b;c;d\n",  // an empty line anywhere
        "\n",
        "a;b;c;d\na;b;c\n",      // two ";" only
        "nessun separatore\n",
    };
    for (const auto& contenuto : casi) {
        VetC elenco;
        Cattura cattura("");
        EXPECT_FALSE(caricaTesto(contenuto, elenco)) << contenuto;
        EXPECT_TRUE(elenco.empty());
        EXPECT_EQ(cattura.erroriScritti(), "\n\t\afile non compatibile!!");
    }
}

TEST(CaricaTesto, ReadsLinesAsTheFormatAllows) {
    struct Caso {
        std::string contenuto;
        std::string campi;
    };
    const Caso casi[] = {
        {"", ""},
        {"a;b;c;d;e\n", "a|b|c|d;e\n"},                 // five fields: ";" in the e-mail
        {"Zeno;Rossi;1;z\n;Rossi;2;v\n", "|Rossi|2|v\nZeno|Rossi|1|z\n"},  // empty name first
        {"a;b;c;d\r\nx;y;z;w\r\n", "a|b|c|d\nx|y|z|w\n"},               // CR LF from Windows
        {"a;b;c;d\nx;y;z;w", "a|b|c|d\nx|y|z|w\n"},     // last line without its line end
        {"a;b;c;d\nresto;senza", "a|b|c|d\n"},          // a short tail is ignored
        {"a;b;c;d\n;;", "a|b|c|d\n"},
        {std::string("n\0;\xff;;\x1b\n", 8), std::string("n\0|\xff||\x1b\n", 8)},
        {"Mario;Rossi;1;primo\nMario;Rossi;2;secondo\n", "Mario|Rossi|2|secondo\nMario|Rossi|1|primo\n"},
    };
    for (const auto& caso : casi) {
        VetC elenco;
        Cattura cattura("");
        EXPECT_TRUE(caricaTesto(caso.contenuto, elenco)) << caso.contenuto;
        EXPECT_EQ(campi(elenco), caso.campi);
        EXPECT_EQ(cattura.erroriScritti(), "");
    }
}

TEST(CaricaTesto, ShowsEveryContactInReadingOrder) {
    VetC elenco;
    Cattura cattura("");
    ASSERT_TRUE(caricaTesto("b;Verdi;1;x\na;Bianchi;2;y\n", elenco));
    EXPECT_EQ(cattura.schermo(), Contatto("b", "Verdi", "1", "x").toString() +
                                     Contatto("a", "Bianchi", "2", "y").toString());
    EXPECT_EQ(elenco[0].getCognome(), "Bianchi");
}

TEST(SalvaFile, AnEmailEndingInCrReadsBackWhole) {
    // Such an e-mail comes from a CR LF file whose e-mail ended in CR, or a piped line; the
    // reader drops one CR before each line end.
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    for (const std::string email : {"x\r", "x\r\r", "\r", "x\ry"}) {
        const VetC elenco{Contatto("a", "b\r", "c", email), Contatto("d", "e", "f", "g")};
        {
            Cattura cattura(".");
            ASSERT_TRUE(salvaFile(nome, elenco));
        }
        VetC riletto;
        Cattura cattura("");
        ASSERT_TRUE(leggiFile(nome, riletto));
        EXPECT_EQ(campi(riletto), campi(elenco));
    }
}

TEST(SalvaFile, WritesOneLinePerContactAndReadsBackTheSame) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "rubrica.txt";
    const VetC elenco{Contatto("Luca", "Bianchi", "02 1", "l@b.it"),
                      Contatto("Mario", "Rossi", "06 5", "m@r.it")};
    {
        Cattura cattura(".");
        EXPECT_TRUE(salvaFile(nome, elenco));
        EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 2 contatti nel file '" + nome + "' !!");
    }
    EXPECT_EQ(leggiFileTest(nome), "Luca;Bianchi;02 1;l@b.it\nMario;Rossi;06 5;m@r.it\n");
    VetC riletto;
    Cattura cattura("");
    ASSERT_TRUE(leggiFile(nome, riletto));
    EXPECT_EQ(campi(riletto), campi(elenco));
}

TEST(SalvaFile, EmptyListGivesAnEmptyFile) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "vuota";
    scriviFile(nome, "vecchio;contenuto;da;sostituire\n");
    Cattura cattura(".");
    EXPECT_TRUE(salvaFile(nome, {}));
    EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 0 contatti nel file '" + nome + "' !!");
    EXPECT_EQ(leggiFileTest(nome), "");
}

TEST(SalvaFile, ANameLeadingToADeviceIsNeverReplaced) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null on this system";
    CartellaTemporanea cartella;
    const std::string nome = cartella / "rubrica";
    fs::create_symlink("/dev/null", nome);
    Cattura cattura(".");
    EXPECT_FALSE(salvaFile(nome, {Contatto("a", "b", "c", "d")}));
    EXPECT_EQ(cattura.schermo(), "\n\t\aErrore durante la scrittura dei dati su file!!!");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fs::read_symlink(nome), "/dev/null");
}

TEST(SostituisciFile, KeepsPermissionsAndSymbolicLinks) {
    CartellaTemporanea cartella;
    const std::string vero = cartella / "vero.txt";
    const std::string collegamento = cartella / "collegamento";
    scriviFile(vero, "vecchio\n");
    fs::permissions(vero, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("vero.txt", collegamento);
    ASSERT_TRUE(sostituisciFile(collegamento, "nuovo\n"));
    EXPECT_TRUE(fs::is_symlink(collegamento));
    EXPECT_EQ(leggiFileTest(vero), "nuovo\n");
    EXPECT_EQ(fs::status(vero).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 2);
}

TEST(ControllaEsistente, FoldersAndMissingNamesAreNoAddressBooks) {
    CartellaTemporanea cartella;
    scriviFile(cartella / "c'e'", "");
    EXPECT_TRUE(controllaEsistente(cartella / "c'e'"));
    EXPECT_FALSE(controllaEsistente(cartella / "manca"));
    EXPECT_FALSE(controllaEsistente(cartella.path().string()));
    EXPECT_FALSE(controllaEsistente(""));
}

TEST(CreaFileVuoto, NeverTruncatesWhatExists) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "esiste";
    scriviFile(nome, "dati;preziosi;da;tenere\n");
    EXPECT_FALSE(creaFileVuoto(nome));
    EXPECT_FALSE(creaFileVuoto(cartella.path().string()));
    EXPECT_EQ(leggiFileTest(nome), "dati;preziosi;da;tenere\n");
    EXPECT_TRUE(creaFileVuoto(cartella / "nuovo"));
    EXPECT_EQ(leggiFileTest(cartella / "nuovo"), "");
}

TEST(SalvaCopiaEmergenza, PicksTheFirstFreeNameAndOverwritesNothing) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "rubrica";
    scriviFile(nome + ".save", "primo\n");
    scriviFile(nome + ".save.1", "secondo\n");
    Cattura cattura("");
    EXPECT_TRUE(salvaCopiaEmergenza(nome, {Contatto("a", "b", "c", "d")}));
    EXPECT_EQ(leggiFileTest(nome + ".save"), "primo\n");
    EXPECT_EQ(leggiFileTest(nome + ".save.1"), "secondo\n");
    EXPECT_EQ(leggiFileTest(nome + ".save.2"), "a;b;c;d\n");
    EXPECT_NE(cattura.erroriScritti().find(nome + ".save.2"), std::string::npos);
}
