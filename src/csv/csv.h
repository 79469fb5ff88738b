#pragma once

// Contacts from the files other programs make: CSV with a header row (the exports of mail
// services, mail programs and spreadsheets), lines in the book's own format, vCard, LDIF,
// mutt's aliases and abook's file, each told from the others by its content. Text in,
// contacts out; files are opened elsewhere.

#include <string>
#include <string_view>

#include "csv/scheda.h"
#include "vcard/vcard.h"

/// The book field a CSV column feeds, as its header names it.
enum class Campo {
    Nessuno,         // a column no field takes (address, notes, birthday, ...)
    Nome,            // first name
    Cognome,         // surname
    NomeCompleto,    // the whole name, taken into the surname when a row has no other
    Organizzazione,  // the surname of a row with no name at all
    NomeECognome,    // the whole name, first name first: its last word is the surname
    CognomeENome,    // the whole name, surname first: its first word is the surname
    Telefono,
    Email,
    TipoTelefono,    // the type written beside a telephone ("Mobile", "* Work", ...)
    TipoEmail,       // the type written beside an e-mail
};

/// What a header cell says of its column.
struct Colonna {
    Campo campo = Campo::Nessuno;
    Rango rango = Rango::Altro;
    std::string numero;  // the digits of the header ("Phone 2 - Type" and "Phone 2 - Value":
                         // "2"), which pair a type column with its value column
};

/// The column a header cell names, its case, accents, blanks, punctuation and digits
/// ignored, in Italian or English; Campo::Nessuno for a name not known. Throws std::bad_alloc
/// when memory runs out.
Colonna colonna(std::string_view intestazione);

/// Reads the contacts of a file's bytes, recognised by their content: LDIF (leggiLDIF), a
/// mutt alias file (leggiAlias), an abook file (leggiAbook), CSV whose first line is a header
/// (separator ",", ";" or tab, or the one a first line "sep=X" names; RFC 4180 quoting),
/// vCard (leggiVCard, ValoriVCard::Divisi), or lines in the book's own format
/// "nome;cognome;telefono;email"; all but vCard in UTF-8, UTF-16 or, when the bytes are not
/// UTF-8, Windows-1252. Every telephone and e-mail of a record goes into its field, the
/// preferred first (a mobile, else a primary one, for CSV). Appends what it read to `schede`.
/// False when the bytes are none of these, or a CSV header maps no column to a name, an
/// organisation, a telephone or an e-mail, with `errore` set to the number of the first line
/// that could not be read and why ("riga 3: ..."), and `schede` unchanged. Throws
/// std::bad_alloc when memory runs out.
bool leggiContatti(std::string_view byte, SchedeVCard& schede, std::string& errore);

/// True when a file's bytes are plainly a file to import and not a book: a vCard (its first
/// line that is not blank is BEGIN:VCARD, which no book line can be) or CSV whose first line
/// is a header as leggiContatti reads one, naming at least two known columns, or one in a
/// line that no book line could be (fewer than three ";"), or "sep=X". A book whose first contact is
/// named after two columns ("Nome;Telefono;...") is the one book taken for a spreadsheet.
/// Only the first line is looked at (decoded as leggiContatti decodes). Throws
/// std::bad_alloc when memory runs out.
bool fileDaImportare(std::string_view byte);
