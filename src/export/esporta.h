#pragma once

// The CSV and XML exports of the open address book, written next to it and handed to the
// desktop's default application.

#include <string>
#include <string_view>

#include "contact/elenco.h"
#include "storage/disco.h"

/// The export name of `nomeFile`: the last "." of its last component and what follows it
/// removed, then `estensione` (".csv" or ".xml") appended. Throws std::bad_alloc when memory
/// runs out.
std::string nomeEsportazione(std::string nomeFile, std::string_view estensione);

/// A field value as XML character data in UTF-8: valid UTF-8 unchanged, other bytes read in
/// the console's encoding, characters XML forbids as U+FFFD, "&", "<", ">" and CR escaped.
/// Throws std::bad_alloc when memory runs out.
std::string testoXML(std::string_view valore);

/// Hands the XML document for the list, with "\n" line ends, to `pezzo` in blocks. False as
/// soon as `pezzo` does (nothing more is handed then); throws std::bad_alloc when memory runs
/// out.
bool scriviXML(const VetC& elenco, const Pezzo& pezzo);

/// The whole XML document for the list, as one text; throws std::bad_alloc when memory runs
/// out.
std::string documentoXML(const VetC& elenco);

/// The 'w' command: writes the list as CSV beside the address book, reports, opens it in the
/// default application and pauses; a failure (memory included) is reported and nothing is
/// launched. When the CSV name is the book's own name (links followed), it is saved as by
/// salvaFile: checked against `identita` first, which then records the new version; another
/// name of the same file (a hard link) is replaced by the CSV alone and `identita` left
/// alone. Throws FineSessione when input ends at a pause, Annullato on Escape at
/// sovrascritturaConsentita's question (nothing written).
void esportaCSV(const std::string& nomeFile, const VetC& elenco, IdentitaFile& identita);

/// The 'x' command: as esportaCSV, in XML; refuses to write over the address book itself.
void esportaXML(std::string nomeFile, const VetC& elenco);
