#pragma once

// What differs between a POSIX terminal and the Windows console. Each platform file
// (terminale_posix.cpp, terminale_windows.cpp) implements every function here.

#include <string>

/// Thrown by the reads when the session cannot go on: standard input has ended (stato 1)
/// or the program was asked to stop by a signal or by closing its window (stato 128 + n).
struct FineSessione {
    int stato;
};

/// Prepares the console for a session: termination requests are noted and handed to the
/// reads, suspending and resuming keep the terminal sane. Call once, first; never fails.
void preparaTerminale();

/// Makes std::cout write standard output itself, for the program run for real (tests keep
/// their own buffers): a write that fails, or that a termination request interrupts, throws
/// FineSessione (stato 141, or 128 + n) out of the output statement. Call once; never fails.
void usaUscitaDiretta();

/// At an interactive terminal or console, throws away what was typed and not yet read, so
/// that only a key pressed from now on is read; elsewhere does nothing. Never fails.
void scartaDigitati();

/// True when standard input is an interactive terminal or console; never fails.
bool ingressoInterattivo();

/// True when standard output is an interactive terminal or console; never fails.
bool uscitaInterattiva();

/// Clears the terminal or console that standard output shows; never fails.
void pulisciSchermo();

/// Waits until `std::cin` has a byte or its end to give, or `millisecondi` have passed
/// (negative: no limit). False when the time ran out; throws FineSessione when the program
/// is asked to stop while waiting.
bool attendiIngresso(int millisecondi);

/// Reads one key from the interactive keyboard without echo and without Enter, all the
/// bytes of a multi-byte key included; throws FineSessione at the end of input or when the
/// program is asked to stop. The terminal is back in its own mode when this returns.
std::string leggiTastoInterattivo();
