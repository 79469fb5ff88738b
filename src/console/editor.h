#pragma once

// The line editor's core: keys in, the edited line and its cursor out, and the bytes that draw
// it on a terminal. Nothing here reads or writes a terminal; editor_posix.cpp does, with these.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// The kinds of prompt, each with its own history.
enum class TipoRiga {
    File,     ///< file names
    Valore,   ///< contact values
    Ricerca,  ///< texts to search for
};

/// Reads one line at an interactive terminal (terminaleCompleto), after its prompt has been
/// printed: on POSIX edited in place, starting as `iniziale`, with Up and Down recalling the
/// lines typed at the same kind of prompt; on Windows through the console's own editing.
/// `richiesta` is the prompt's last line, drawn again from the first column when the line
/// has to be. The cursor ends at the start of the next line. Throws FineSessione (an empty
/// line ended with Ctrl-D is the end of input), and std::bad_alloc when memory runs out.
/// Implemented in editor_posix.cpp and editor_windows.cpp.
std::string leggiRigaInterattiva(std::string_view richiesta, TipoRiga tipo, std::string iniziale);

/// The lines typed earlier at one kind of prompt in this session, oldest first.
struct Storia {
    std::vector<std::string> righe;
};

/// A line being edited: its bytes, the cursor (a byte offset, always at the start of a
/// character or at the end) and where Up and Down have got to in the history.
struct Modifica {
    std::string testo;
    std::size_t cursore = 0;
    std::size_t voceStoria = 0;  ///< index into the history; its size means the line typed
    std::string bozza;           ///< the line typed, kept while an older one is shown
};

/// What a key did to the line.
enum class Esito {
    Continua,  ///< the line goes on (changed or not)
    Invio,     ///< Enter: the line is done
    Fine,      ///< Ctrl-D on an empty line: the end of input
    Annulla,   ///< Escape: the command the line belongs to is abandoned
};

/// A line ready for editing that starts as `iniziale`, with the cursor at its end and the
/// history browsed from its newest line. Never fails (`iniziale` is moved in).
Modifica nuovaModifica(std::string iniziale, const Storia& storia);

/// Applies one key (the bytes of one key, as the key read groups them) to the line. Keys the
/// editor does not use, escape sequences and control bytes included, change nothing: only
/// printable characters ever enter the line. Throws std::bad_alloc when memory runs out.
Esito applicaTasto(Modifica& riga, const Storia& storia, std::string_view tasto);

/// The last part of the file name before the cursor: what follows its last "/". Never fails.
std::string_view baseDaCompletare(const Modifica& riga);

/// What Tab does with the names `candidati` that begin with baseDaCompletare (a folder's
/// with "/" at its end): their longest common beginning goes in at the cursor. True when the
/// line grew. Never fails.
bool completa(Modifica& riga, const std::vector<std::string>& candidati);

/// A file name typed at a terminal with "~/" at its start, that part replaced by the folder
/// `casa` (when it is not empty); any other name as it is. Never fails.
std::string espandiCasa(const std::string& nome, std::string_view casa);

/// Adds a line just entered to the end of the history, unless it is empty or repeats the newest
/// line. Throws std::bad_alloc when memory runs out.
void ricorda(Storia& storia, const std::string& riga);

/// The columns a text takes on a terminal: tabs to the next multiple of 8, wide characters 2,
/// combining marks 0, bytes that are not UTF-8 1 each. Never fails.
std::size_t larghezzaTesto(std::string_view testo);

/// The screen rows a text takes on a terminal `colonne` wide, counting wrapped lines and the
/// row where the text ends. Never fails.
std::size_t righeSchermo(std::string_view testo, std::size_t colonne);

/// The row of the cursor, counted from the prompt's row, once the prompt's last line
/// `richiesta` (printed from the first column) and the line are drawn `colonne` wide. Throws
/// std::bad_alloc when memory runs out.
std::size_t rigaCursore(std::string_view richiesta, const Modifica& riga, std::size_t colonne);

/// The row the cursor is on, counted from the prompt's row, once the prompt's last line
/// `richiesta` has been printed from the first column of a terminal `colonne` wide: where the
/// editor finds it when the line read starts. Never fails.
std::size_t rigaDopoRichiesta(std::string_view richiesta, std::size_t colonne);

/// Where the line stands on the screen: the terminal's width, and the row of the cursor counted
/// from the prompt's row.
struct Disegno {
    std::size_t colonne = 80;
    std::size_t riga = 0;
};

/// The bytes that redraw the prompt's last line and the line where `disegno` says they are,
/// and leave the cursor at the line's cursor, whose row goes into `disegno`. Control bytes in
/// the line show as their placeholders. Throws std::bad_alloc when memory runs out.
std::string ridisegno(std::string_view richiesta, const Modifica& modifica, Disegno& disegno);
