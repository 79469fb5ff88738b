#pragma once

// The console primitives every screen is built from. They read std::cin and write
// std::cout, so tests drive them by redirecting those streams. Every read first flushes
// what was printed, and throws FineSessione (terminale.h) when input has ended or the
// program is asked to stop; once usaUscitaDiretta is in use, so does any write to std::cout
// that fails or that a termination request interrupts.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/editor.h"
#include "console/terminale.h"
#include "contact/contatto.h"

/// Clears the screen (only when standard output is a terminal) and prints the title line.
/// Throws FineSessione as a write does (see above).
void titolo();

/// Reads one key without echo or Enter and returns its byte; a key of several bytes
/// (arrows, function keys) gives 0. Throws FineSessione.
char leggiTasto();

/// Waits for any key and discards it. Throws FineSessione.
void pausa();

/// Prints the prompt `richiesta` and reads the characters typed up to Enter, without the line
/// end. At a terminal the line is edited in place, starts as `iniziale` and recalls the lines
/// typed at prompts of the same `tipo`, and Escape throws Annullato; elsewhere `iniziale` is
/// not used. Throws FineSessione, and std::bad_alloc when memory runs out.
std::string leggiRiga(std::string_view richiesta = "", TipoRiga tipo = TipoRiga::Valore,
                      std::string_view iniziale = "");

/// After a question with "(s / n)": reads keys until 's' (true) or 'n' (false), ignoring
/// every other key silently; at a terminal, keys typed before the call are thrown away
/// first, and Escape throws Annullato. Throws FineSessione.
bool rispostaSiNo();

/// After a question that names the keys `tasti` as its answers: reads keys until one of them
/// and returns it, as rispostaSiNo does, except that Escape at a terminal returns `perEscape`.
/// Throws FineSessione.
char rispostaFra(std::string_view tasti, char perEscape);

/// True when `temp` is not empty and holds no ";"; otherwise prints the error line and
/// returns false. Throws FineSessione as a write does (see above).
bool controllaCaratteri(std::string temp);

/// Prints the prompt `richiesta` and reads lines until `controllaCaratteri` accepts one, and
/// returns it. Through pipes the prompt is printed once; at a terminal, after a refused line
/// what was typed ahead is thrown away and the prompt (without its leading line feeds) shows
/// again. At a terminal the first line starts as `iniziale`, a line read again starts empty.
/// Throws FineSessione, and std::bad_alloc when memory runs out.
std::string leggiRigaValida(std::string_view richiesta = "", TipoRiga tipo = TipoRiga::Valore,
                            std::string_view iniziale = "");

/// For a value that a contact already has: as leggiRigaValida with the line starting as
/// `attuale`, and at a terminal that edits lines (where the value is offered), Enter on it
/// unchanged keeps it as it is, even when empty or holding ";" as a value read from a file may.
/// Where nothing is offered every line is checked. Throws FineSessione, and std::bad_alloc
/// when memory runs out.
std::string leggiValoreOfferto(std::string_view richiesta, std::string_view attuale);

/// Prints a text that `scrivi` writes; at a terminal, when the `righeSopra` rows already on
/// the screen and the text would not fit in the window, the text goes through a pager
/// instead. Throws what `scrivi` throws, FineSessione as a write does (see above), and
/// std::bad_alloc when memory runs out (at a terminal the text is gathered first).
void mostraTesto(std::size_t righeSopra, const std::function<void(std::ostream&)>& scrivi);

/// A field value as it may be shown on a terminal: bytes that would drive it (C0 controls
/// but tab, DEL, UTF-8 C1 controls and bidirectional overrides) become visible
/// placeholders; everything else is unchanged. Throws std::bad_alloc when memory runs out.
std::string testoVisibile(std::string_view valore);

/// The contact's display text for the screen: its toString, with every field passed through
/// `testoVisibile` when `terminale` is true. Throws std::bad_alloc when memory runs out.
std::string testoSchermo(const Contatto& contatto, bool terminale);
