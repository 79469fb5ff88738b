#pragma once

// The address-book file: one contact per line, "nome;cognome;telefono;email" and a line
// end; the writer, the reader and the command that opens or creates a book.

#include <string>
#include <string_view>

#include "contact/elenco.h"
#include "storage/disco.h"

/// Hands the address-book lines of every record, in list order, to `pezzo` in blocks. False
/// as soon as `pezzo` does (nothing more is handed then).
bool scriviRubrica(const VetC& elenco, const Pezzo& pezzo);

/// The address-book lines of every record, in list order, as one text; never fails.
std::string righeRubrica(const VetC& elenco);

/// Parses one line, `riga`, ending in a line feed (a CR before it is dropped), shows the
/// contact on standard output and appends it to `letti`, which the loader orders when the
/// file is read. Throws std::runtime_error("file non compatibile!!") for fewer than three ";".
void caricaContatto(std::string_view riga, VetC& letti);

/// Loads the address-book text `contenuto` into the empty list `elenco`, ordered, showing
/// every contact as it is read. False for an incompatible line: reported on standard error,
/// list left empty.
bool caricaTesto(std::string_view contenuto, VetC& elenco);

/// Reads the file `nomeFile` into the empty list `elenco` (see caricaTesto). False when the
/// file cannot be opened or read (reported, with a pause) or is incompatible; list left empty.
bool leggiFile(std::string nomeFile, VetC& elenco);

/// Writes the whole list to `nomeFile`, replacing it only once everything is on disk, tells
/// the user the outcome and pauses. False on failure, with the file as it was. Throws
/// FineSessione when input ends at the pause.
bool salvaFile(std::string nomeFile, const VetC& elenco);

/// True when `temp` names a file that can be opened for reading (a folder cannot).
bool controllaEsistente(std::string temp);

/// The 'n' command: closes the open book (offering to save unsaved changes), asks for a
/// name, then loads that file or offers to create it. Throws FineSessione when input ends.
void creaApriFile(std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco);

/// Writes `elenco` to a new file named `nomeFile` plus ".save" (or ".save.1", ".save.2", ...:
/// nothing existing is overwritten) and says on standard error where it went, or that it
/// could not be written. False in that case.
bool salvaCopiaEmergenza(const std::string& nomeFile, const VetC& elenco);
