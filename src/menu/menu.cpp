#include "menu/menu.h"

#include <iostream>
#include <new>
#include <string>

#include "commands/comandi.h"
#include "console/console.h"
#include "contact/elenco.h"
#include "export/esporta.h"
#include "storage/disco.h"
#include "storage/rubrica.h"

namespace {

// The program state, owned by cicloPrincipale for the whole run. A command that may change
// the list calls fissaRighe first, so that the book's lines as read or saved are known to a
// later merge.
struct Stato {
    VetC elenco;
    bool aperto = false;
    bool modificato = false;
    std::string nomeFile;
    LibroAperto libro;  // the book on disk as this program last read or wrote it
};

// One menu entry: its key, its line in the menu, whether it needs an open address book
// (and what is said when none is), and the command it runs.
struct Voce {
    char tasto;
    const char* riga;
    const char* senzaFile;  // nullptr: works with no file open
    void (*azione)(Stato&);
};

constexpr Voce voci[] = {
    {'n', "\n\tn - apri / crea File", nullptr,
     [](Stato& s) { creaApriFile(s.nomeFile, s.aperto, s.modificato, s.elenco, s.libro); }},
    {'a', "\n\ta - aggiungi contatto",
     "\n\n\t\aPrima di aggiungere contatti devi creare un nuovo file\n\to aprire un file creato "
     "in precedenza!!",
     [](Stato& s) {
         titolo();
         std::cout << "\n\n\tNuovo contatto :\n\n";
         fissaRighe(s.elenco, s.libro);
         aggiungiContatto(s.elenco, s.modificato);
     }},
    {'c', "\n\tc - cerca contatto", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) { cercaContatto(s.elenco); }},
    {'m', "\n\tm - modifica contatto", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) {
         fissaRighe(s.elenco, s.libro);
         modificaContatto(s.elenco, s.modificato, s.libro.cambi);
     }},
    {'d', "\n\td - elimina contatto", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) {
         fissaRighe(s.elenco, s.libro);
         eliminaContatto(s.elenco, s.modificato);
     }},
    {'v', "\n\tv - visualizza elenco", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) { visualizzaElenco(s.elenco); }},
    {'s', "\n\ts - salva dati su file", "\n\n\t\aDevi prima aprire o creare un file !!",
     [](Stato& s) { salvaFile(s.nomeFile, s.elenco, s.modificato, s.libro); }},
    {'x', "\n\tx - esporta XML", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) { esportaXML(s.nomeFile, s.elenco); }},
    {'w', "\n\tw - esporta CSV", "\n\n\t\aNessun file aperto!!",
     [](Stato& s) { esportaCSV(s.nomeFile, s.elenco, s.modificato, s.libro); }},
    {'e', "\n\te - esci\n", nullptr, [](Stato&) {}},
};

void esegui(char scelta, Stato& stato) {
    for (const Voce& voce : voci) {
        if (voce.tasto != scelta) continue;
        if (voce.senzaFile != nullptr && !stato.aperto) {
            std::cout << voce.senzaFile;
            pausa();
        } else {
            try {
                voce.azione(stato);
            } catch (const Annullato&) {
                // Escape: the command is given up, and has put back what it had changed.
            }
        }
        return;
    }
}

// The 'e' command's last question: 'n' drops the changes, 's' saves them; a save that fails
// leaves them unsaved, for the emergency copy. False when the user gives up leaving (Escape).
bool esci(Stato& stato) {
    if (!stato.modificato) return true;
    titolo();
    std::cout << "\n\n\t\aGli ultimi dati non sono stati salvati.Vuoi salvarli (s / n)?";
    try {
        if (!rispostaSiNo()) {
            // The user's choice: nothing is kept, not even on the way out.
            stato.modificato = false;
            return true;
        }
        salvaFile(stato.nomeFile, stato.elenco, stato.modificato, stato.libro);
    } catch (const Annullato&) {
        return false;
    }
    return true;
}

// Writes what is left of the screen, if standard output still takes it, and at a terminal
// ends its line, so that what the shell writes next starts on a line of its own: even when a
// signal has ended the session, after which the stream writes nothing more. The session is
// over: from now on a failure to write only marks the stream, it no longer throws.
void ultimoSchermo() {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    if (uscitaInterattiva()) scriviDiretto("\n");
}

}  // namespace

char menu(std::size_t dim) {
    titolo();
    std::cout << "\n\tcontatti presenti nell'elenco : " << dim << "\n\n\t\tMenu'\n\n";
    for (const Voce& voce : voci) std::cout << voce.riga;
    std::cout << "\n\tscelta : ";
    return leggiTasto();
}

int cicloPrincipale(const std::optional<std::string>& rubrica) {
    preparaTerminale();
    Stato stato;
    int esito = 0;
    try {
        if (rubrica) {
            titolo();
            stato.nomeFile = *rubrica;
            try {
                apriOCreaFile(stato.nomeFile, stato.aperto, stato.modificato, stato.elenco,
                              stato.libro);
            } catch (const Annullato&) {
                // Given up: no book is open, as before.
            }
        }
        char scelta = 0;
        do {
            scelta = menu(stato.elenco.size());
            esegui(scelta, stato);
        } while (scelta != 'e' || !esci(stato));
        std::cout.flush();
    } catch (const FineSessione& fine) {
        esito = fine.stato;
    } catch (const std::bad_alloc&) {
        esito = 1;  // memory ran out: the session ends as if input had, the copy first
    }
    ultimoSchermo();
    // Changes still unsaved go to an emergency copy rather than nowhere: after 'e', those of
    // a save that failed. When no place takes them, the status never says all went well.
    if (stato.modificato) {
        bool copiata = false;
        try {
            copiata = salvaCopiaEmergenza(stato.nomeFile, stato.elenco);
        } catch (const std::bad_alloc&) {
            // not even the copy found the memory it needs
        }
        if (!copiata && esito == 0) esito = 1;
    }
    ripristinaTerminale();
    return esito;
}
