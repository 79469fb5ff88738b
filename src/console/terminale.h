#pragma once

// What differs between a POSIX terminal and the Windows console. Each platform file
// (terminale_posix.cpp, terminale_windows.cpp) implements every function here.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

/// Thrown by the reads when the session cannot go on: standard input has ended (stato 1)
/// or the program was asked to stop by a signal or by closing its window (stato 128 + n).
struct FineSessione {
    int stato;
};

/// Thrown by a read at an interactive terminal or console when the user presses Escape: the
/// command under way is abandoned, and whatever it had changed is put back on the way out.
struct Annullato {};

/// Throws FineSessione when the program has been asked to stop (by a signal, or by closing
/// its window); otherwise does nothing. For long work that neither reads nor writes.
void controllaFine();

/// Writes `testo` straight to standard output, past the stream's buffer and even after a
/// signal or a failed write has ended the session: for the last bytes on the way out. Gives
/// up, silently, on a terminal that takes nothing for a moment. Never fails.
void scriviDiretto(std::string_view testo);

/// Prepares the console for a session: termination requests are noted and handed to the
/// reads, suspending and resuming keep the terminal sane, and at a terminal Ctrl-S and Ctrl-Q
/// no longer stop and restart the output. Call once, first; never fails.
void preparaTerminale();

/// Makes std::cout write standard output itself, for the program run for real (tests keep
/// their own buffers): a write that fails, or that a termination request interrupts, throws
/// FineSessione (stato 141, or 128 + n) out of the output statement. Call once; never fails.
void usaUscitaDiretta();

/// At an interactive terminal or console, throws away what was typed and not yet read, so
/// that only a key pressed from now on is read; elsewhere does nothing. Never fails.
void scartaDigitati();

/// Gives the terminal back the modes it had before preparaTerminale. Call once, last, on
/// every way out; never fails.
void ripristinaTerminale();

/// True when standard input and output are both an interactive terminal that can move its
/// cursor (on POSIX, TERM names one other than "dumb"): lines are then edited in place and
/// long texts paged. Never fails.
bool terminaleCompleto();

/// The size of the window standard output shows.
struct Finestra {
    std::size_t righe = 24;
    std::size_t colonne = 80;
};

/// The window's size, or 24 rows of 80 columns when it cannot be known. Never fails.
Finestra finestra();

/// Runs `azione` with the terminal in the user's own modes (for another program that uses
/// it, such as a pager) and puts the program's modes back afterwards, when it throws too.
/// Returns what `azione` returns.
bool conModiUtente(const std::function<bool()>& azione);

/// Runs `azione` with the terminal in the key read's mode throughout, so that keys typed
/// between two key reads are neither echoed nor held back for a whole line; the mode before
/// is back when it returns or throws. Returns what `azione` returns.
std::string inModoTasti(const std::function<std::string()>& azione);

/// What leggiTastoInterattivo gives instead of a key when the program was stopped (Ctrl-Z)
/// and continued: what was on the screen has to be drawn again on a new line. No key has
/// these bytes.
inline constexpr std::string_view tastoRipresa = "\x1b[\xff";

/// What leggiTastoInterattivo gives instead of a key when the window changed size.
inline constexpr std::string_view tastoFinestra = "";

/// True when standard input is an interactive terminal or console; never fails.
bool ingressoInterattivo();

/// True when standard output is an interactive terminal or console; never fails.
bool uscitaInterattiva();

/// Clears the terminal or console that standard output shows. Throws FineSessione when the
/// write fails or a termination request interrupts it (see usaUscitaDiretta).
void pulisciSchermo();

/// Waits until `std::cin` has a byte or its end to give, or `millisecondi` have passed
/// (negative: no limit). False when the time ran out, or (during a key read) the program was
/// continued after a stop or the window changed size; throws FineSessione when the program
/// is asked to stop while waiting, or when flushing std::cout first fails (see
/// usaUscitaDiretta).
bool attendiIngresso(int millisecondi);

/// Reads one key from the interactive keyboard without echo and without Enter, all the
/// bytes of a multi-byte key included, or the pseudo-key tastoRipresa or tastoFinestra;
/// throws FineSessione at the end of input or when the program is asked to stop. The
/// terminal is back in the mode it had when this returns.
std::string leggiTastoInterattivo();
