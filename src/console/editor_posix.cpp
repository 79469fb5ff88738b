// The line editor at a POSIX terminal. Besides printable text it emits only CR, CR LF,
// ESC [ n A (cursor up n rows), ESC [ n C (cursor right n columns) and ESC [ J (erase to the
// end of the screen): the redraw of editor.cpp, after every key.
//
// The histories live here, beside the terminal's saved modes, for the same reason: they belong
// to the terminal session, not to the address book. They exist only while a person types at a
// terminal, nothing saved depends on them, and they end with the process.

#include <iostream>
#include <utility>

#include "console/editor.h"
#include "console/terminale.h"

namespace {

Storia storie[3];

// Edits `riga` key by key until Enter and returns it; throws Annullato on Escape.
std::string modifica(std::string_view richiesta, Modifica& riga, Storia& storia,
                     Disegno& disegno) {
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
        const Esito esito = applicaTasto(riga, storia, tasto);
        if (esito == Esito::Fine) throw FineSessione{1};
        if (esito == Esito::Annulla) throw Annullato{};
        if (esito == Esito::Invio) {
            riga.cursore = riga.testo.size();
            std::cout << ridisegno(richiesta, riga, disegno) << '\n';
            ricorda(storia, riga.testo);
            return riga.testo;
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
            return modifica(richiesta, riga, storia, disegno);
        } catch (const FineSessione&) {
            // Leaving from inside the line: the cursor goes past its end first, so that what
            // is written next (the shell's prompt too) starts below all of it.
            riga.cursore = riga.testo.size();
            scriviDiretto(ridisegno(richiesta, riga, disegno));
            throw;
        }
    });
}
