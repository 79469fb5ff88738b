#pragma once

// The console primitives every screen is built from. They read std::cin and write
// std::cout, so tests drive them by redirecting those streams. Every read first flushes
// what was printed, and throws FineSessione (terminale.h) when input has ended or the
// program is asked to stop.

#include <string>
#include <string_view>

#include "console/terminale.h"
#include "contact/contatto.h"

/// Clears the screen (only when standard output is a terminal) and prints the title line.
void titolo();

/// Reads one key without echo or Enter and returns its byte; a key of several bytes
/// (arrows, function keys) gives 0. Throws FineSessione.
char leggiTasto();

/// Waits for any key and discards it. Throws FineSessione.
void pausa();

/// Reads the characters typed up to Enter, without the line end. Throws FineSessione.
std::string leggiRiga();

/// After a question with "(s / n)": reads keys until 's' (true) or 'n' (false), ignoring
/// every other key silently; at a terminal, keys typed before the call are thrown away
/// first. Throws FineSessione.
bool rispostaSiNo();

/// True when `temp` is not empty and holds no ";"; otherwise prints the error line and
/// returns false.
bool controllaCaratteri(std::string temp);

/// Reads lines until `controllaCaratteri` accepts one and returns it; the caller prints the
/// prompt once before. Throws FineSessione.
std::string leggiRigaValida();

/// A field value as it may be shown on a terminal: bytes that would drive it (C0 controls
/// but tab, DEL, UTF-8 C1 controls and bidirectional overrides) become visible
/// placeholders; everything else is unchanged. Never fails.
std::string testoVisibile(std::string_view valore);

/// The contact's display text for the screen: its toString, with every field passed through
/// `testoVisibile` when `terminale` is true. Never fails.
std::string testoSchermo(const Contatto& contatto, bool terminale);
