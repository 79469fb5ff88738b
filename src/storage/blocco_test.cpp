#include "storage/blocco.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../tests/cartella.h"
#include "../tests/cattura.h"
#include "storage/disco.h"
#include "storage/rubrica.h"

using namespace std::chrono_literals;

TEST(NomeFileBlocco, LivesBesideTheBookAndDiffersForTheTwoLocks) {
    EXPECT_EQ(nomeFileBlocco("rubrica.txt", TipoBlocco::Scrittura), ".rubrica.txt.blocco");
    EXPECT_EQ(nomeFileBlocco("dir/sub/r", TipoBlocco::Scrittura), "dir/sub/.r.blocco");
    EXPECT_EQ(nomeFileBlocco("dir/r", TipoBlocco::Sincronizzazione), "dir/.r.sincro.blocco");
}

TEST(BloccoRubrica, OneHolderAtATimeEachLockOnItsOwn) {
    CartellaTemporanea cartella;
    const std::string libro = cartella / "r";
    BloccoRubrica primo(libro, TipoBlocco::Scrittura);
    BloccoRubrica secondo(libro, TipoBlocco::Scrittura);
    BloccoRubrica sincronizzazione(libro, TipoBlocco::Sincronizzazione);
    BloccoRubrica altroLibro(cartella / "s", TipoBlocco::Scrittura);
    ASSERT_EQ(primo.prendi(), EsitoBlocco::Preso);
    EXPECT_EQ(primo.prendi(0ms), EsitoBlocco::Preso);  // held here already
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_EQ(secondo.prendi(150ms), EsitoBlocco::Occupato);
    EXPECT_GE(std::chrono::steady_clock::now() - inizio, 150ms);
    // The sync's lock and another book's are apart from this one.
    EXPECT_EQ(sincronizzazione.prendi(0ms), EsitoBlocco::Preso);
    EXPECT_EQ(altroLibro.prendi(0ms), EsitoBlocco::Preso);
    primo.rilascia();
    EXPECT_EQ(secondo.prendi(0ms), EsitoBlocco::Preso);
    {
        // An owner that ends gives its lock back.
        BloccoRubrica terzo(libro, TipoBlocco::Sincronizzazione);
        sincronizzazione.rilascia();
        EXPECT_EQ(terzo.prendi(0ms), EsitoBlocco::Preso);
    }
    EXPECT_EQ(sincronizzazione.prendi(0ms), EsitoBlocco::Preso);
    // The files go with the locks; one left by a holder that was killed is taken.
    sincronizzazione.rilascia();
    secondo.rilascia();
    altroLibro.rilascia();
    EXPECT_TRUE(std::filesystem::is_empty(cartella.path()));
    scriviFile(nomeFileBlocco(libro, TipoBlocco::Scrittura), "");
    EXPECT_EQ(primo.prendi(0ms), EsitoBlocco::Preso);
    primo.rilascia();
    EXPECT_TRUE(std::filesystem::is_empty(cartella.path()));
    // Nowhere to keep the lock file.
    BloccoRubrica senzaCartella(cartella / "manca/r", TipoBlocco::Scrittura);
    EXPECT_EQ(senzaCartella.prendi(0ms), EsitoBlocco::Impossibile);
}

TEST(BloccoRubrica, AWriterWithoutALimitWaitsUntilTheHolderGivesItBack) {
    CartellaTemporanea cartella;
    const std::string libro = cartella / "r";
    BloccoRubrica primo(libro, TipoBlocco::Scrittura);
    ASSERT_EQ(primo.prendi(), EsitoBlocco::Preso);
    std::atomic<bool> rilasciato = false;
    std::thread altro([&] {
        std::this_thread::sleep_for(200ms);
        rilasciato = true;
        primo.rilascia();
    });
    BloccoRubrica secondo(libro, TipoBlocco::Scrittura);
    EXPECT_EQ(secondo.prendi(), EsitoBlocco::Preso);
    EXPECT_TRUE(rilasciato);
    altro.join();
}

TEST(SalvaFile, ASaveWaitsForAWriterHoldingTheLockAndThenSeesItsChange) {
    // Another writer holds the book's lock, changes the book and gives the lock back: the
    // save checks the book only after, so the change is asked about, not overwritten.
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "a;b;c;d\n");
    LibroAperto libro;
    ASSERT_TRUE(identitaFile(nome, libro.identita));
    BloccoRubrica altro(nome, TipoBlocco::Scrittura);
    ASSERT_EQ(altro.prendi(), EsitoBlocco::Preso);
    std::thread scrittore([&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(sostituisciFile(nome, "altro;programma;;\n"));
        altro.rilascia();
    });
    VetC elenco{Contatto("a", "b", "c", "d"), Contatto("e", "f", "g", "h")};
    bool modificato = true;
    {
        Cattura cattura("n.");
        EXPECT_FALSE(salvaFile(nome, elenco, modificato, libro));
        EXPECT_NE(cattura.schermo().find("e' stato modificato da un altro programma"),
                  std::string::npos);
    }
    scrittore.join();
    EXPECT_TRUE(modificato);
    EXPECT_EQ(leggiFileTest(nome), "altro;programma;;\n");
}

TEST(UnisciLibro, ReadsTheirBookUnderTheLockAndKeepsItForTheWrite) {
    // Another writer holds the book's lock and changes the book meanwhile: the merge waits
    // for it and merges what it wrote, then holds the lock for the save that follows.
    CartellaTemporanea cartella;
    const std::string nome = cartella / "r";
    scriviFile(nome, "a;b;c;d\n");
    VetC elenco;
    LibroAperto libro;
    {
        const Cattura cattura("");
        ASSERT_TRUE(leggiFile(nome, elenco, libro.identita));
    }
    libro.righeNellElenco = true;
    scriviFile(nome, "a;b;c;d\nprima;x;;\n");
    BloccoRubrica altro(nome, TipoBlocco::Scrittura);
    ASSERT_EQ(altro.prendi(), EsitoBlocco::Preso);
    std::thread scrittore([&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(sostituisciFile(nome, "a;b;c;d\nprima;x;;\nseconda;y;;\n"));
        altro.rilascia();
    });
    BloccoRubrica blocco(nome, TipoBlocco::Scrittura);
    bool modificato = false;
    {
        const Cattura cattura("");
        EXPECT_TRUE(unisciLibro(nome, elenco, modificato, libro, blocco));
        EXPECT_EQ(cattura.schermo(),
                  "\n\n\tUnite le modifiche dell'altro programma: 2 contatti aggiunti, 0 eliminati.");
    }
    scrittore.join();
    EXPECT_EQ(righeRubrica(elenco), "a;b;c;d\nprima;x;;\nseconda;y;;\n");
    EXPECT_TRUE(modificato);
    // Still held: nobody else gets it before the save.
    BloccoRubrica terzo(nome, TipoBlocco::Scrittura);
    EXPECT_EQ(terzo.prendi(0ms), EsitoBlocco::Occupato);
    blocco.rilascia();
    EXPECT_EQ(terzo.prendi(0ms), EsitoBlocco::Preso);
}
