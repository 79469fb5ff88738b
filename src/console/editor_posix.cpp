// The line editor at a POSIX terminal. Besides printable text it emits only CR, CR LF,
// ESC [ n A (cursor up n rows), ESC [ n C (cursor right n columns) and ESC [ J (erase to the
// end of the screen): the redraw of editor.cpp, after every key.
//
// The histories live here, beside the terminal's saved modes, for the same reason: they belong
// to the terminal session, not to the address book. They exist only while a person types at a
// terminal, nothing saved depends on them, and they end with the process.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/editor.h"
#include "console/terminale.h"

namespace {

Storia storie[3];

std::string casa() {
    const char* valore = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): one thread
    return valore == nullptr ? "" : valore;
}

// The names in the folder of the file name before the cursor that begin with its last part,
// sorted, a folder's with "/" at its end; hidden ones only when that part begins with ".".
std::vector<std::string> candidati(const Modifica& riga) {
    const std::string_view base = baseDaCompletare(riga);
    const std::string cartella =
        espandiCasa(riga.testo.substr(0, riga.cursore - base.size()), casa());
    std::vector<std::string> nomi;
    std::error_code errore;
    namespace fs = std::filesystem;
    for (fs::directory_iterator voce(cartella.empty() ? "." : cartella,
                                     fs::directory_options::skip_permission_denied, errore),
         fine;
         !errore && voce != fine; voce.increment(errore)) {
        std::string nome = voce->path().filename().string();
        if (!nome.starts_with(base) || (nome.starts_with('.') && !base.starts_with('.')))
            continue;
        std::error_code tipo;
        if (voce->is_directory(tipo)) nome += '/';
        nomi.push_back(std::move(nome));
    }
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

// Edits `riga` key by key until Enter and returns it; throws Annullato on Escape. At a
// file-name prompt Tab completes the name, and a second Tab lists what it could become.
std::string modifica(std::string_view richiesta, Modifica& riga, Storia& storia,
                     Disegno& disegno, TipoRiga tipo) {
    bool tabPrima = false;
    for (;;) {
        std::cout << ridisegno(richiesta, riga, disegno);
        const std::string tasto = leggiTastoInterattivo();
        if (tasto == tastoRipresa) {
            // The shell has written on the screen meanwhile: draw on the row the cursor
            // is on now, which is a fresh one.
            disegno.riga = 0;
            continue;
        }
        if (tasto == tastoFinestra) {
            // The terminal has rewrapped what it shows to the new width.
            disegno.colonne = finestra().colonne;
            disegno.riga = rigaCursore(richiesta, riga, disegno.colonne);
            continue;
        }
        if (tasto == "\t" && tipo == TipoRiga::File) {
            const std::vector<std::string> nomi = candidati(riga);
            if (!completa(riga, nomi)) {
                if (tabPrima && nomi.size() > 1) {
                    // Below the whole line, then the line again under the list.
                    const std::size_t cursore = riga.cursore;
                    riga.cursore = riga.testo.size();
                    std::cout << ridisegno(richiesta, riga, disegno) << '\n';
                    for (const std::string& nome : nomi) std::cout << testoVisibile(nome) << "  ";
                    std::cout << '\n';
                    riga.cursore = cursore;
                    disegno.riga = 0;
                } else {
                    std::cout << '\a';
                }
            }
            tabPrima = true;
            continue;
        }
        tabPrima = false;
        const Esito esito = applicaTasto(riga, storia, tasto);
        if (esito == Esito::Fine) throw FineSessione{1};
        if (esito == Esito::Annulla) throw Annullato{};
        if (esito == Esito::Invio) {
            riga.cursore = riga.testo.size();
            std::cout << ridisegno(richiesta, riga, disegno) << '\n';
            ricorda(storia, riga.testo);
            return tipo == TipoRiga::File ? espandiCasa(riga.testo, casa()) : riga.testo;
        }
    }
}

}  // namespace

std::string leggiRigaInterattiva(std::string_view richiesta, TipoRiga tipo, std::string iniziale) {
    Storia& storia = storie[static_cast<int>(tipo)];
    return inModoTasti([&] {
        Modifica riga = nuovaModifica(std::move(iniziale), storia);
        // A prompt wider than the window has wrapped: the first redraw starts from its top row.
        const std::size_t colonne = finestra().colonne;
        Disegno disegno{colonne, rigaDopoRichiesta(richiesta, colonne)};
        try {
            return modifica(richiesta, riga, storia, disegno, tipo);
        } catch (const FineSessione&) {
            // Leaving from inside the line: the cursor goes past its end first, so that what
            // is written next (the shell's prompt too) starts below all of it.
            riga.cursore = riga.testo.size();
            scriviDiretto(ridisegno(richiesta, riga, disegno));
            throw;
        }
    });
}
