#pragma once

// The CSV and XML exports of the open address book, written next to it and handed to the
// desktop's default application.

#include <functional>
#include <string>
#include <string_view>

#include "contact/elenco.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "storage/sequenza.h"

/// The export name of `nomeFile`: the last "." of its last component and what follows it
/// removed, then `estensione` (".csv" or ".xml") appended. Throws std::bad_alloc when memory
/// runs out.
std::string nomeEsportazione(std::string nomeFile, std::string_view estensione);

/// A field value as XML character data in UTF-8: valid UTF-8 unchanged, other bytes read in
/// the console's encoding, characters XML forbids as U+FFFD, "&", "<", ">" and CR escaped.
/// Throws std::bad_alloc when memory runs out.
std::string testoXML(std::string_view valore);

/// The XML document's text before its contacts, and after them.
inline constexpr std::string_view inizioXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA>";
inline constexpr std::string_view fineXML = "</RUBRICA>";

/// Appends the XML element of the contact with these fields (first name, surname, telephone,
/// e-mail) to `documento`, with its line end; throws std::bad_alloc when memory runs out.
void aggiungiContattoXML(std::string& documento, const std::string_view (&campo)[4]);

/// Hands the XML document for the list, with "\n" line ends, to `pezzo` in blocks. False as
/// soon as `pezzo` does (nothing more is handed then); throws std::bad_alloc when memory runs
/// out.
bool scriviXML(const VetC& elenco, const Pezzo& pezzo);

/// The whole XML document for the list, as one text; throws std::bad_alloc when memory runs
/// out.
std::string documentoXML(const VetC& elenco);

/// The formats of the command line's export.
enum class Formato { CSV, XML, VCard, LDIF, Mutt };

/// Hands the export of the list in `formato` to `pezzo` in blocks: the book's own lines (CSV),
/// the XML document, a vCard 3.0 card a contact with CR LF line ends, an LDIF entry a contact
/// (aggiungiLDIF), or mutt's alias lines (aggiungiAlias, the keys unique in the file). False as soon as
/// `pezzo` does; throws std::bad_alloc when memory runs out.
bool scriviFormato(const VetC& elenco, Formato formato, const Pezzo& pezzo);

/// The same export, byte for byte, made from the records that a walk in list order hands on
/// (see scorriInOrdine): `cammino` walks with the Tratto it is given and says how the walk
/// ended, which `esito` receives. True when the walk went to its end and every piece was
/// written; throws std::bad_alloc when memory runs out.
bool scriviFormatoInOrdine(const std::function<EsitoSequenza(const Tratto&)>& cammino,
                           Formato formato, const Pezzo& pezzo, EsitoSequenza& esito);

/// The CSV export of the book file `nome` as scriviFormatoInOrdine makes it, each piece put
/// in its place through `scrivi`, the book walked by leggiInOrdineAParti (two halves at once
/// when it is large); `diverso` true when the export does not hold the book's lines as they
/// stand in the file (a CR in one, or a byte-order mark to add), which stops the walk:
/// scriviFormatoInOrdine then makes it. How the walk ended, Fermata too when a write failed;
/// throws std::bad_alloc when memory runs out.
EsitoSequenza scriviCSVAParti(const std::string& nome, const ScriviDa& scrivi, bool& diverso);

/// The 'w' command: writes the list as CSV beside the address book, reports, opens it in the
/// default application and pauses; a failure (memory included) is reported and nothing is
/// launched. When the CSV name is the book's own name (links followed), it is a save of the
/// book (the CSV holds the book's lines): sostituzionePreparata first, with its question and
/// merge (which may change the list and set `modificato`), then sostituisciLibro, which
/// records the new version in `libro`; `modificato` is left as it was. Another name of the
/// same file (a hard link) is replaced by the CSV alone and `libro` left alone. Throws
/// FineSessione when input ends at a pause or the question, std::bad_alloc as a merge does.
void esportaCSV(const std::string& nomeFile, VetC& elenco, bool& modificato, LibroAperto& libro);

/// The 'x' command: as esportaCSV, in XML; refuses to write over the address book itself.
void esportaXML(std::string nomeFile, const VetC& elenco);
