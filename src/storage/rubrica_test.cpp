/*
 * Exercises loading, saving, merging and emergency copying of an address book kept as lines of
 * four fields separated by ";", along with the file writers beneath them. Most tests work in a
 * temporary folder: they put bytes on disk, call one function, then compare the list, the file,
 * the screen text and often the number of folder entries, so that a leftover temporary file shows.
 * Cattura supplies the keys that the code under test reads and collects what it prints, so the key
 * strings must match the questions and pauses in order. Tests about a book changed on disk share
 * one LibroAperto between loading and saving, because it carries the version last seen and the
 * base for a merge.
 */
#include "storage/rubrica.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <vector>

#include "../tests/cartella.h"
#include "../tests/cattura.h"
#include "console/terminale.h"
#include "storage/disco.h"
#include "testo/filo.h"
#include "storage/scrittura.h"

namespace fs = std::filesystem;

namespace {

// Joins fields with "|" instead of ";", so that a ";" kept inside a field stays visible: the line
// "a;b;c;d;e" shows as "a|b|c|d;e".
std::string campi(const VetC& elenco) {
    std::string testo;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const Contatto c = elenco[i];
        testo += c.getNome() + "|" + c.getCognome() + "|" + c.getTelefono() + "|" + c.getEmail() + "\n";
    }
    return testo;
}

// salvaFile and leggiFile for a book whose version on disk is not followed.
bool salva(const std::string& nome, VetC elenco) {
    bool modificato = true;
    // The identity is taken from the disk just before the save, so salvaFile finds the version it
    // expects and asks nothing even over an existing file. Tests that need the question must call
    // salvaFile with the LibroAperto of an earlier load. The result is ignored because the file
    // may not exist yet.
    LibroAperto libro;
    (void)identitaFile(nome, libro.identita);
    return salvaFile(nome, elenco, modificato, libro);
}

bool leggi(const std::string& nome, VetC& elenco) {
    IdentitaFile identita;
    return leggiFile(nome, elenco, identita);
}

// The book `testo` written to `nome` and opened, quietly, its version and lines in `libro`.
bool libroAperto(const std::string& nome, VetC& elenco, LibroAperto& libro,
                 const std::string& testo = "a;b;c;d\n") {
    scriviFile(nome, testo);
    const Cattura cattura("");
    if (!leggiFile(nome, elenco, libro.identita)) return false;
    // The fingerprints must be taken before a test edits the list: they are the base against which
    // a merge tells this session's changes from those of the other program.
    libro.righe = improntePer(elenco);
    return true;
}

}  // namespace

// A bad line refuses the whole file, even after good ones: in the third case the valid first line
// must not stay in the list.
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
    // The input bytes, and the list they must give in the notation of campi.
    struct Caso {
        std::string contenuto;
        std::string campi;
    };
    // The first three ";" split a line and the rest belongs to the e-mail. A short last line is
    // dropped only when it has no line end; with one, the file would be refused. The case with a
    // zero byte passes its length, 8, because a plain literal would stop at that byte. In the last
    // case the two contacts share name and surname, and the one read later comes first.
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

// The screen follows the file while the list is sorted: Verdi is read and shown first, yet Bianchi
// ends up at index 0.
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
        // With the e-mail "x\r" the line goes to disk as "x\r\r\n"; the reader drops one CR and
        // gives "x\r" back. In "x\ry" and in the surname "b\r" the CR does not stand before a line
        // end, so it needs no doubling.
        const VetC elenco{Contatto("a", "b\r", "c", email), Contatto("d", "e", "f", "g")};
        {
            // The "." is the key for the pause after the save message. With no input left, the
            // pause would throw FineSessione.
            Cattura cattura(".");
            ASSERT_TRUE(salva(nome, elenco));
        }
        VetC riletto;
        Cattura cattura("");
        ASSERT_TRUE(leggi(nome, riletto));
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
        EXPECT_TRUE(salva(nome, elenco));
        EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 2 contatti nel file '" + nome + "' !!");
    }
    EXPECT_EQ(leggiFileTest(nome), "Luca;Bianchi;02 1;l@b.it\nMario;Rossi;06 5;m@r.it\n");
    VetC riletto;
    Cattura cattura("");
    ASSERT_TRUE(leggi(nome, riletto));
    EXPECT_EQ(campi(riletto), campi(elenco));
}

// Saving no contacts is a real save: the old line must be gone and the file left with zero bytes,
// not skipped because there is nothing to write.
TEST(SalvaFile, EmptyListGivesAnEmptyFile) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "vuota";
    scriviFile(nome, "vecchio;contenuto;da;sostituire\n");
    Cattura cattura(".");
    EXPECT_TRUE(salva(nome, {}));
    EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 0 contatti nel file '" + nome + "' !!");
    EXPECT_EQ(leggiFileTest(nome), "");
}

TEST(SalvaFile, ANameLeadingToADeviceIsNeverReplaced) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null on this system";
    CartellaTemporanea cartella;
    const std::string nome = cartella / "rubrica";
    fs::create_symlink("/dev/null", nome);
    Cattura cattura(".");
    EXPECT_FALSE(salva(nome, {Contatto("a", "b", "c", "d")}));
    EXPECT_EQ(cattura.schermo(), "\n\t\aErrore durante la scrittura dei dati su file!!!");
    // The device and the link are both checked, since a replacement could destroy either: the
    // target if the link is followed, the link itself if it is not.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fs::read_symlink(nome), "/dev/null");
}

TEST(SostituisciFile, KeepsPermissionsAndSymbolicLinks) {
    CartellaTemporanea cartella;
    const std::string vero = cartella / "vero.txt";
    const std::string collegamento = cartella / "collegamento";
    scriviFile(vero, "vecchio\n");
    fs::permissions(vero, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative, so it has to be resolved from the link's own folder and not from the
    // current directory.
    fs::create_symlink("vero.txt", collegamento);
    ASSERT_TRUE(sostituisciFile(collegamento, "nuovo\n"));
    EXPECT_TRUE(fs::is_symlink(collegamento));
    EXPECT_EQ(leggiFileTest(vero), "nuovo\n");
    EXPECT_EQ(fs::status(vero).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Two entries, the file and its link: no temporary file may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 2);
}

// An empty file is a valid book, so existence alone decides for a regular file; a folder exists
// too but must be refused.
TEST(ControllaEsistente, FoldersAndMissingNamesAreNoAddressBooks) {
    CartellaTemporanea cartella;
    scriviFile(cartella / "c'e'", "");
    EXPECT_TRUE(controllaEsistente(cartella / "c'e'"));
    EXPECT_FALSE(controllaEsistente(cartella / "manca"));
    EXPECT_FALSE(controllaEsistente(cartella.path().string()));
    EXPECT_FALSE(controllaEsistente(""));
}

// Creation must fail on a name already taken, whether by a file or by a folder, and leave the
// content untouched.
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

// The suffixes are tried in the order ".save", ".save.1", ".save.2". With the first two taken, the
// third gets the copy, and the message on the error stream must name the file really used.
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

namespace {

// What the POSIX writer must put on disk for `testo`: a CR just before a line feed twice.
std::string suDiscoPosix(const std::string& testo) {
    std::string atteso;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        // Looks one character ahead, so only the CR next to the line feed is doubled: "b\r\r\n"
        // becomes "b\r\r\r\n", while a CR at the very end of the text stays single.
        if (testo[i] == '\r' && i + 1 < testo.size() && testo[i + 1] == '\n') atteso += '\r';
        atteso += testo[i];
    }
    return atteso;
}

// A producer that hands `testo` in the pieces whose lengths `tagli` gives in turn.
Produttore aPezzi(const std::string& testo, std::vector<std::size_t> tagli) {
    // Captures copies, so the producer stays valid after the arguments are gone and starts from
    // the beginning at each call.
    return [testo, tagli](const Pezzo& pezzo) {
        std::string_view resto(testo);
        for (std::size_t k = 0; !resto.empty(); ++k) {
            // The lengths repeat in a cycle and the last piece is clipped: {3, 1} cuts ten bytes
            // into 3, 1, 3, 1, 2. An empty list gives the text whole. A list of zeros alone would
            // never end.
            const std::size_t n = std::min(resto.size(), tagli.empty() ? resto.size() : tagli[k % tagli.size()]);
            // A refused piece ends production at once, and the refusal is passed back to the
            // writer as a failure.
            if (!pezzo(resto.substr(0, n))) return false;
            resto.remove_prefix(n);
        }
        return true;
    };
}

}  // namespace

TEST(SostituisciFile, WritesTheSameBytesHoweverTheTextIsCut) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    // Holds a CR LF pair, a doubled CR before a line feed, a lone CR, a lone line feed and a CR as
    // the last byte, which has no following byte to decide about.
    const std::string piccolo = "a\r\nb\r\r\nc\rd\n\r\n\r";
    // Larger than the writer's buffer, with CR LF pairs falling on every kind of boundary.
    std::string grande;
    // The fixed seed gives the same text on each run, so a failure can be repeated. The index
    // modulo 8 covers the eight characters of the literal and never its final zero; two of them
    // are CR and two are line feeds, which makes pairs frequent.
    std::mt19937 gen(5);
    while (grande.size() < 3'000'000) grande += "xyz\r\n\r;\n"[gen() % 8];
    // And long stretches without a CR, which reach the writer as large pieces.
    std::string righe;
    while (righe.size() < 700'000) righe += "nome;cognome;123;email\n";
    const std::string* const testi[] = {&piccolo, &grande, &righe};
    for (const std::string* testo : testi) {
        // Single bytes separate each CR from its line feed, so the writer must remember a CR
        // across pieces. The lengths 262143 and 262145 fall one byte either side of 256 KiB, and 1
        // << 20 hands over pieces of 1 MiB.
        for (const std::vector<std::size_t>& tagli : std::vector<std::vector<std::size_t>>{
                 {}, {1}, {2}, {3, 1}, {65536, 1}, {262143, 262145, 1}, {1 << 20}}) {
            ASSERT_TRUE(sostituisciFile(nome, aPezzi(*testo, tagli)));
            ASSERT_EQ(leggiFileTest(nome), suDiscoPosix(*testo)) << tagli.size();
            // The writer itself, handing its blocks over either way (standard output takes
            // them at once, large pieces uncopied).
            for (const auto consegna :
                 {ScritturaTesto::Consegna::Subito, ScritturaTesto::Consegna::Differita}) {
                std::string scritto;
                ScritturaTesto scrittura(
                    [&](std::string_view blocco) {
                        scritto += blocco;
                        return true;
                    },
                    Righe::Testo, consegna);
                ASSERT_TRUE(scrittura.scriviTutto(aPezzi(*testo, tagli)));
                ASSERT_TRUE(scritto == suDiscoPosix(*testo)) << tagli.size();
            }
            // Frees the name, so that scriviFileNuovo is tried where no file stands.
            fs::remove(nome);
            ASSERT_EQ(scriviFileNuovo(nome, aPezzi(*testo, tagli)), EsitoNuovo::Scritto);
            ASSERT_EQ(leggiFileTest(nome), suDiscoPosix(*testo));
        }
    }
    // The file now holds the long text of the last round. Writing the short one over it shows that
    // no tail of the longer content survives.
    ASSERT_TRUE(sostituisciFile(nome, piccolo));
    EXPECT_EQ(leggiFileTest(nome), suDiscoPosix(piccolo));
}

TEST(SostituisciFile, AProducerThatFailsLeavesEverythingAsItWas) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "vecchio\n");
    const std::string lungo(1 << 20, 'x');
    // Hands over 1 MiB and only then fails, so the writer has already taken data when it learns
    // that the text is not complete.
    const Produttore fallisce = [&](const Pezzo& pezzo) { return pezzo(lungo) && false; };
    EXPECT_FALSE(sostituisciFile(nome, fallisce));
    EXPECT_EQ(leggiFileTest(nome), "vecchio\n");
    EXPECT_EQ(scriviFileNuovo(cartella / "nuovo", fallisce), EsitoNuovo::Errore);
    // Only the old file may be left: neither a temporary file nor a partly written "nuovo".
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 1);
}

TEST(SostituisciFile, MemoryRunningOutInTheProducerLeavesEverythingAsItWas) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "vecchio\n");
    const std::string lungo(1 << 20, 'x');
    // Throws after a piece has been accepted, so the writers are left by an exception instead of a
    // false result. They must clean up and still let bad_alloc reach the caller.
    const Produttore esaurito = [&](const Pezzo& pezzo) -> bool {
        if (!pezzo(lungo)) return false;
        throw std::bad_alloc();
    };
    EXPECT_THROW(sostituisciFile(nome, esaurito), std::bad_alloc);
    EXPECT_THROW(scriviFileNuovo(cartella / "nuovo", esaurito), std::bad_alloc);
    EXPECT_EQ(leggiFileTest(nome), "vecchio\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 1);
}

// A text of several blocks, whose later blocks are written by a thread of their own, and a
// write of one of them refused (the file size limit, as a full disk would): the failure
// comes back, the producer is stopped soon after, and nothing is left but the old file.
TEST(SostituisciFile, AWriteThatFailsOnTheWritingThreadLeavesEverythingAsItWas) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "vecchio\n");
    const std::string pezzoDi64k(std::size_t{1} << 16, 'x');
    constexpr int pezzi = 160;  // 10 MiB
    // Counts the pieces accepted in the current call. The producer's loop resets it, so each
    // writer gets its own count, which must be copied before the next call.
    int dati = 0;
    const Produttore grande = [&](const Pezzo& pezzo) {
        for (dati = 0; dati < pezzi; ++dati)
            if (!pezzo(pezzoDi64k)) return false;
        return true;
    };
    rlimit prima{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &prima), 0);
    rlimit limite = prima;
    // 3 MiB is 48 of the 160 pieces, so writing fails well before the text ends. Only the soft
    // limit is lowered; the untouched hard limit allows the old value to be set again without
    // privileges.
    limite.rlim_cur = rlim_t{3} << 20;
    const auto gestore = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG from write, not the signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
    // Results are stored and checked only after the limit and the signal handler are back, because
    // both hold for the whole process and would also affect what the test framework writes.
    const bool sostituito = sostituisciFile(nome, grande);
    const int datiSostituendo = dati;
    const EsitoNuovo nuovo = scriviFileNuovo(cartella / "nuovo", grande);
    const int datiScrivendo = dati;
    setrlimit(RLIMIT_FSIZE, &prima);
    (void)std::signal(SIGXFSZ, gestore);
    EXPECT_FALSE(sostituito);
    EXPECT_EQ(nuovo, EsitoNuovo::Errore);
    // A count below 160 proves that the producer was refused a piece, and that the error did not
    // wait until the whole text had been produced.
    EXPECT_LT(datiSostituendo, pezzi);
    EXPECT_LT(datiScrivendo, pezzi);
    EXPECT_EQ(leggiFileTest(nome), "vecchio\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 1);
}

TEST(SalvaFile, ClearsTheFlagAndFollowsTheVersionOnDisk) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    LibroAperto libro;
    VetC elenco;
    ASSERT_TRUE(libroAperto(nome, elenco, libro));
    bool modificato = true;
    {
        // Input ends at the save's pause: the book was saved, so nothing is unsaved.
        Cattura cattura("");
        // The flag has to be cleared before the pause, since the exception thrown there skips
        // whatever would follow it in salvaFile.
        EXPECT_THROW(salvaFile(nome, elenco, modificato, libro), FineSessione);
        EXPECT_FALSE(modificato);
    }
    // The save noted its own version: the next one asks nothing.
    modificato = true;
    {
        Cattura cattura(".");
        EXPECT_TRUE(salvaFile(nome, elenco, modificato, libro));
        EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 1 contatti nel file '" + nome + "' !!");
    }
}

TEST(SalvaFile, ABookChangedByAnotherProgramIsMergedReplacedOrKeptAsTheUserSays) {
    const std::string domanda =
        "' e' stato modificato da un altro programma.\n\tUnire le sue modifiche alle tue (u), "
        "sovrascriverlo perdendo le sue (s) o non salvare (n)?";
    // The book held a, b and c; this session changed b and added d; the other program
    // removed a, changed b and c, and added e.
    const std::string base = "a;1;;\nb;2;;\nc;3;;\n";
    const std::string loro = "c;3;x;\nb;2;altro;\ne;5;;\n";
    // One answer to the question: the keys typed, whether salvaFile must report a save, the text
    // that follows the question and the file content afterwards.
    struct Caso {
        std::string tasti;
        bool salvato;
        std::string schermo;  // after the question
        std::string file;
    };
    // The merge works on whole lines. The other program added "c;3;x;", "b;2;altro;" and "e;5;;",
    // hence 3 added. Of the lines it removed, "a;1;;" and "c;3;;" were still in this list, hence 2
    // eliminated; "b;2;;" was already gone here. So 4 - 2 + 3 gives 5 contacts, and both new
    // versions of b are kept. In the last case x, a capital S and Esc are passed over until n
    // answers.
    const Caso casi[] = {
        {"u.", true,
         "\n\n\tUnite le modifiche dell'altro programma: 3 contatti aggiunti, 2 eliminati."
         "\n\n\tSalvati 5 contatti nel file '",
         "b;2;altro;\nb;2;nuovo;\nc;3;x;\nd;4;;\ne;5;;\n"},
        {"s.", true, "\n\n\tSalvati 4 contatti nel file '", "a;1;;\nb;2;nuovo;\nc;3;;\nd;4;;\n"},
        {"n.", false, "\n\n\tFile non salvato !!", loro},
        // Other keys are no answer, as at the other questions.
        {"xS\x1bn.", false, "\n\n\tFile non salvato !!", loro},
    };
    for (const Caso& caso : casi) {
        CartellaTemporanea cartella;
        const std::string nome = cartella / "r";
        LibroAperto libro;
        VetC elenco;
        ASSERT_TRUE(libroAperto(nome, elenco, libro, base));
        elenco.erase(1);  // b;2;;
        inserisciOrdinato(elenco, Contatto("b", "2", "nuovo", ""));
        inserisciOrdinato(elenco, Contatto("d", "4", "", ""));
        scriviFile(nome, loro);
        // A copy of the version seen at loading, since a successful save overwrites the one in
        // libro.
        const IdentitaFile prima = libro.identita;
        bool modificato = true;
        Cattura cattura(caso.tasti);
        EXPECT_EQ(salvaFile(nome, elenco, modificato, libro), caso.salvato) << caso.tasti;
        std::string atteso = "\n\n\t\aIl file '";
        atteso += nome;
        atteso += domanda;
        atteso += caso.schermo;
        // Compares only the beginning, because after a save the file name and the closing marks
        // still follow.
        EXPECT_TRUE(cattura.schermo().starts_with(atteso)) << cattura.schermo();
        EXPECT_EQ(leggiFileTest(nome), caso.file) << caso.tasti;
        // After a save the list in memory must equal the file, merged contacts included. After a
        // refusal it must still hold this session's own changes, so nothing is lost.
        EXPECT_EQ(righeRubrica(elenco), caso.salvato ? caso.file : "a;1;;\nb;2;nuovo;\nc;3;;\nd;4;;\n")
            << caso.tasti;
        // A refused save leaves the book marked as changed and the old version noted, so a later
        // save meets the same question again.
        EXPECT_EQ(modificato, !caso.salvato) << caso.tasti;
        EXPECT_EQ(libro.identita == prima, !caso.salvato) << caso.tasti;
        // What was saved is the base of the next merge.
        EXPECT_EQ(libro.righeNellElenco, caso.salvato) << caso.tasti;
    }
}

TEST(SalvaFile, AMergeWithABookThatNoLongerReadsAsOneSavesNothing) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    LibroAperto libro;
    VetC elenco;
    ASSERT_TRUE(libroAperto(nome, elenco, libro));
    // A line without any ";" cannot be loaded as a book, so the answer u has nothing to merge
    // with.
    scriviFile(nome, "nome,cognome\n");
    bool modificato = true;
    Cattura cattura("u.");
    EXPECT_FALSE(salvaFile(nome, elenco, modificato, libro));
    EXPECT_TRUE(cattura.schermo().ends_with(
        "(n)?\n\n\t\aLe modifiche dell'altro programma non si possono unire: il file '" + nome +
        "' non si legge come una rubrica.\n\n\tFile non salvato !!"))
        << cattura.schermo();
    // A failed merge must not fall back to overwriting: the file, the list and the flag all stay
    // as they were.
    EXPECT_EQ(leggiFileTest(nome), "nome,cognome\n");
    EXPECT_EQ(righeRubrica(elenco), "a;b;c;d\n");
    EXPECT_TRUE(modificato);
}

TEST(SalvaFile, TheChangesOfASyncedBookGoBesideItForTheNextSync) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    LibroAperto libro;
    VetC elenco;
    ASSERT_TRUE(libroAperto(nome, elenco, libro));
    libro.cambi = {{"a;b;c;d", "x;y;z;d"}};
    bool modificato = true;
    {
        // Not synced: nothing is noted, and nothing kept for later.
        Cattura cattura(".");
        ASSERT_TRUE(salvaFile(nome, elenco, modificato, libro));
        EXPECT_FALSE(fs::exists(nomeFileCambi(nome)));
        // The pending changes are emptied even without a sync, so they cannot turn up in a later
        // save.
        EXPECT_TRUE(libro.cambi.empty());
    }
    scriviFile(nomeFileSincro(nome), "stato");
    // One change is already waiting in the file. The save must keep it and put its own after it,
    // in order.
    scriviFile(nomeFileCambi(nome), testoCambi({{"p;q;r;s", "p;q;r;t"}}));
    libro.cambi = {{"a;b;c;d", "x;y;z;d"}};
    {
        // Synced: added after what is there already.
        Cattura cattura(".");
        ASSERT_TRUE(salvaFile(nome, elenco, modificato, libro));
        EXPECT_EQ(leggiFileTest(nomeFileCambi(nome)),
                  testoCambi({{"p;q;r;s", "p;q;r;t"}, {"a;b;c;d", "x;y;z;d"}}));
        EXPECT_TRUE(libro.cambi.empty());
    }
}

TEST(SalvaFile, ABookThatDisappearedIsWrittenAgainWithoutAQuestion) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    LibroAperto libro;
    VetC elenco;
    ASSERT_TRUE(libroAperto(nome, elenco, libro));
    fs::remove(nome);
    bool modificato = true;
    // Only the pause gets a key. If the question were asked, "." would not answer it and the input
    // would end with FineSessione.
    Cattura cattura(".");
    EXPECT_TRUE(salvaFile(nome, elenco, modificato, libro));
    EXPECT_EQ(cattura.schermo(), "\n\n\tSalvati 1 contatti nel file '" + nome + "' !!");
    EXPECT_EQ(leggiFileTest(nome), "a;b;c;d\n");
}

TEST(LeggiFile, DropsAByteOrderMarkAtTheStartOnly) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    // The same mark opens both lines. Only the one at the first byte of the file is dropped; the
    // second is data and stays in the name.
    scriviFile(nome, "\xEF\xBB\xBFMario;Rossi;1;m\n\xEF\xBB\xBFLuca;Bianchi;2;l\n");
    VetC elenco;
    Cattura cattura("");
    ASSERT_TRUE(leggi(nome, elenco));
    EXPECT_EQ(campi(elenco), "\xEF\xBB\xBFLuca|Bianchi|2|l\nMario|Rossi|1|m\n");
}

// A first name that begins with U+FEFF survives the save, though the reader drops a mark first
// in the file; a book that does not start so gets no mark.
TEST(SalvaFile, KeepsAFirstNameThatBeginsWithAByteOrderMark) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    // The literal is split after the mark because a hex escape takes all hex digits that follow:
    // the "A" of "Anna" would otherwise become part of it.
    const VetC elenco{Contatto("\xEF\xBB\xBF" "Anna", "Abate", "1", "a"),
                      Contatto("Luca", "Bianchi", "2", "l")};
    {
        Cattura cattura(".");
        ASSERT_TRUE(salva(nome, elenco));
    }
    // Two marks on disk: the reader drops the first and the second remains as part of the name.
    EXPECT_EQ(leggiFileTest(nome), "\xEF\xBB\xBF\xEF\xBB\xBF" "Anna;Abate;1;a\nLuca;Bianchi;2;l\n");
    VetC riletto;
    {
        Cattura cattura("");
        ASSERT_TRUE(leggi(nome, riletto));
    }
    EXPECT_EQ(campi(riletto), campi(elenco));
    // Here the mark is inside the e-mail and the file starts with "Anna", so no extra mark may be
    // added.
    const VetC senza{Contatto("Anna", "Abate", "1", "\xEF\xBB\xBF")};
    {
        Cattura cattura(".");
        ASSERT_TRUE(salva(nome, senza));
    }
    EXPECT_EQ(leggiFileTest(nome), "Anna;Abate;1;\xEF\xBB\xBF\n");
}

TEST(ControllaEsistente, OnlyRegularFilesAreAddressBooksAndNoneIsWaitedOn) {
    CartellaTemporanea cartella;
    scriviFile(cartella / "vero", "");
    fs::create_symlink("vero", cartella / "collegamento");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a wrong
    // check would hang the test instead of failing it. Likewise, reading /dev/zero never reaches
    // an end.
    ASSERT_EQ(::mkfifo((cartella / "fifo").c_str(), 0600), 0);
    // The explicit length 6 keeps the zero byte and the "x" after it. A system call would see just
    // "vero", which exists, so the name must be refused before it gets that far.
    const std::string casi[] = {cartella / "fifo", "/dev/zero", "/dev/null",
                                cartella / std::string("vero\0x", 6)};
    for (const std::string& nome : casi) {
        EXPECT_FALSE(controllaEsistente(nome)) << nome;
        IdentitaFile identita;
        std::string contenuto;
        EXPECT_FALSE(leggiTutto(nome, contenuto, &identita)) << nome;
    }
    EXPECT_TRUE(controllaEsistente(cartella / "collegamento"));
    // A name cut at its zero byte would be "vero": it cannot be created either.
    EXPECT_FALSE(creaFileVuoto(cartella / std::string("nuovo\0x", 7)));
    EXPECT_FALSE(fs::exists(cartella / "nuovo"));
}

TEST(SalvaCopiaEmergenza, FallsBackToTheHomeFolderThenTheTemporaryFolder) {
    CartellaTemporanea cartella;
    const std::string casa = cartella / "casa";
    const std::string temp = cartella / "temp";
    fs::create_directory(temp);
    const char* vecchiaCasa = std::getenv("HOME");
    const char* vecchiaTemp = std::getenv("TMPDIR");
    // The values are copied because the pointers from getenv may no longer be valid once setenv
    // changes the variables. Later the old pointer is only compared with null.
    const std::string casaPrima = vecchiaCasa != nullptr ? vecchiaCasa : "";
    const std::string tempPrima = vecchiaTemp != nullptr ? vecchiaTemp : "";
    ::setenv("HOME", casa.c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const std::string libro = cartella / "manca/rubrica.txt";  // its folder is gone
    {
        // No home folder: the temporary one.
        Cattura cattura("");
        EXPECT_TRUE(salvaCopiaEmergenza(libro, {Contatto("a", "b", "c", "d")}));
        EXPECT_EQ(cattura.erroriScritti(),
                  "\n\tLe modifiche non salvate sono state scritte nel file '" + temp +
                      "/rubrica.txt.save'\n");
    }
    // With a home folder present, the copy goes there although the temporary folder still exists.
    // Its ".save" is taken, so the numbering moves on to ".save.1".
    fs::create_directory(casa);
    scriviFile(casa + "/rubrica.txt.save", "gia';qui;;\n");
    {
        Cattura cattura("");
        EXPECT_TRUE(salvaCopiaEmergenza(libro, {Contatto("e", "f", "g", "h")}));
        EXPECT_EQ(leggiFileTest(casa + "/rubrica.txt.save.1"), "e;f;g;h\n");
        EXPECT_NE(cattura.erroriScritti().find(casa + "/rubrica.txt.save.1'"), std::string::npos);
    }
    // With the book's folder, the home folder and the temporary folder all gone, the call must
    // return false and name the path beside the book, the place tried first.
    fs::remove_all(casa);
    fs::remove_all(temp);
    {
        Cattura cattura("");
        EXPECT_FALSE(salvaCopiaEmergenza(libro, {Contatto("a", "b", "c", "d")}));
        EXPECT_EQ(cattura.erroriScritti(),
                  "\n\t\aImpossibile scrivere le modifiche non salvate nel file '" + libro +
                      ".save'!!\n");
    }
    ::setenv("HOME", casaPrima.c_str(), 1);
    if (vecchiaTemp != nullptr)
        ::setenv("TMPDIR", tempPrima.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(CaricaOCrea, NamesTheNewestEmergencyCopyThatIsNewerThanTheBook) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    const auto ora = fs::file_time_type::clock::now();
    scriviFile(nome, "a;b;c;d\n");
    // Times are set by hand, as files created moments apart could compare equal. The book is 2
    // hours old, ".save" 3 and ".save.1" 1, so only ".save.1" is newer than the book.
    fs::last_write_time(nome, ora - std::chrono::hours(2));
    scriviFile(nome + ".save", "");
    fs::last_write_time(nome + ".save", ora - std::chrono::hours(3));  // older: not it
    scriviFile(nome + ".save.1", "");
    fs::last_write_time(nome + ".save.1", ora - std::chrono::hours(1));
    bool aperto = false;
    bool modificato = false;
    VetC elenco;
    LibroAperto libro;
    // The answer n declines the copy, so the book keeps its own contact and is not marked as
    // changed.
    Cattura cattura("n.");
    apriOCreaFile(nome, aperto, modificato, elenco, libro);
    EXPECT_TRUE(aperto);
    EXPECT_FALSE(modificato);
    EXPECT_TRUE(cattura.schermo().ends_with(
        "\n\n\tCaricati 1 contatti dal file " + nome +
        " !\n\n\t\aAttenzione: la copia di emergenza '" + nome +
        ".save.1' e' piu' recente di questo file.\n\tCaricare i contatti della copia al posto di "
        "quelli del file (s / n)?"))
        << cattura.schermo();
}

TEST(SalvaCopiaEmergenza, ALongNameIsCutAtACharacterSoThatEveryCopyNameFits) {
    CartellaTemporanea cartella;
    const std::string e = "\xc3\xa8";  // two bytes
    std::string accentato;
    for (int i = 0; i < 127; ++i) accentato += e;
    accentato += "x";  // 255 bytes: the longest name there is
    struct Caso {
        std::string base;
        std::string tagliata;
    };
    // A stem of 245 bytes leaves 10 of the 255 for a suffix such as ".save.1". In the accented
    // name each character takes two bytes, so 244 bytes are 122 whole characters and the cut moves
    // back by one. An empty name gets a default stem.
    const Caso casi[] = {
        {"r.txt", "r.txt"},
        {std::string(245, 'a'), std::string(245, 'a')},
        {std::string(255, 'a'), std::string(245, 'a')},
        {accentato, accentato.substr(0, 244)},  // byte 245 would cut a character in two
        {"", "rubrica"},
    };
    for (const Caso& caso : casi) {
        const std::vector<std::string> radici = radiciCopiaEmergenza(cartella / caso.base);
        ASSERT_FALSE(radici.empty());
        for (const std::string& radice : radici)
            EXPECT_TRUE(radice.ends_with("/" + caso.tagliata)) << radice;
    }
    // On the disk: the book's own folder takes the copy, under the number too.
    const std::string libro = cartella / accentato;
    scriviFile(libro, "");
    // The two rounds depend on each other: the first creates ".save", the second finds it taken
    // and must use ".save.1", which is longer and still has to fit.
    for (const char* atteso : {".save", ".save.1"}) {
        Cattura cattura("");
        EXPECT_TRUE(salvaCopiaEmergenza(libro, {Contatto("a", "b", "c", "d")}));
        EXPECT_EQ(leggiFileTest(cartella / (accentato.substr(0, 244) + atteso)), "a;b;c;d\n");
    }
}

// A text written in parts out of order, from two threads at once, is the file; read back
// from anywhere, any part of it is what stands there. A producer that fails leaves the old
// file and nothing else.
TEST(SostituisciFileAParti, PutsEveryPartInItsPlace) {
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "vecchio\n");
    std::mt19937 gen(8);
    // The text contains CR LF pairs and the file must still equal it exactly: writing in parts
    // doubles no CR, unlike sostituisciFile, because offsets in the text have to be offsets in the
    // file.
    std::string testo;
    while (testo.size() < 3'000'000) testo += "abc;\r\n"[gen() % 6];
    std::vector<std::pair<std::size_t, std::size_t>> parti;  // start, length
    for (std::size_t p = 0; p < testo.size();) {
        // Parts run from 1 to 300'000 bytes and the last is clipped. Each starts where the
        // previous one ends, so together they cover the text without gaps or overlaps, whatever
        // order the shuffle gives them.
        const std::size_t n = std::min<std::size_t>(testo.size() - p, 1 + gen() % 300'000);
        parti.emplace_back(p, n);
        p += n;
    }
    std::shuffle(parti.begin(), parti.end(), gen);
    ASSERT_TRUE(sostituisciFileAParti(nome, [&](const ScriviDa& scrivi) {
        // One flag for each of the two tasks, so neither writes what the other uses. They are read
        // together only after insieme has returned, and a failed write stops the rest of its own
        // half.
        bool primi = true;
        bool secondi = true;
        const auto meta = parti.begin() + static_cast<std::ptrdiff_t>(parti.size() / 2);
        insieme(
            [&] {
                for (auto p = parti.begin(); p != meta; ++p)
                    primi = primi && scrivi(p->first, std::string_view(testo).substr(p->first, p->second));
            },
            [&] {
                for (auto p = meta; p != parti.end(); ++p)
                    secondi = secondi && scrivi(p->first, std::string_view(testo).substr(p->first, p->second));
            });
        return primi && secondi;
    }));
    EXPECT_TRUE(leggiFileTest(nome) == testo);

    std::uint64_t dimensione = 0;
    ASSERT_TRUE(leggiDaOgniParte(nome, [&](std::uint64_t d, const FonteDa& leggi) {
        dimensione = d;
        for (int prova = 0; prova < 50; ++prova) {
            // The start may lie up to 9 bytes beyond the end, to cover reads that have nothing to
            // return.
            const std::size_t dove = gen() % (testo.size() + 10);
            std::string letto(1 + gen() % 100'000, '\0');
            const std::ptrdiff_t n = leggi(dove, letto.data(), letto.size());
            // A read is cut at the end of the file and gives 0 beyond it. With 3'000'000 bytes, 50
            // asked at 2'999'990 give 10, and at 3'000'005 they give 0.
            EXPECT_EQ(n, static_cast<std::ptrdiff_t>(
                             std::min(letto.size(), testo.size() - std::min(dove, testo.size()))));
            // A negative count stands for a failed read and has to be caught before the conversion
            // to an unsigned size.
            if (n < 0) return false;
            letto.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(letto, testo.substr(std::min(dove, testo.size()), letto.size()));
        }
        return true;
    }));
    EXPECT_EQ(dimensione, testo.size());
    // When the file cannot be opened the callback must not run at all, and the result is false.
    EXPECT_FALSE(leggiDaOgniParte(cartella / "manca", [](std::uint64_t, const FonteDa&) {
        ADD_FAILURE() << "called without a file";
        return true;
    }));

    EXPECT_FALSE(sostituisciFileAParti(nome, [&](const ScriviDa& scrivi) {
        // Writes one part successfully and then reports failure, so data already written must be
        // discarded instead of replacing the good file.
        return scrivi(5, "nuovo") && false;
    }));
    EXPECT_TRUE(leggiFileTest(nome) == testo);
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.path()), fs::directory_iterator()), 1);
}
