#pragma once

// vCard, the contact format of phones and mail programs: the book's contacts written as
// vCard 3.0, and contacts read from vCard 2.1, 3.0 and 4.0. Text in, text out; files are
// opened elsewhere.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contact/contatto.h"

/// How a card holds a contact's telephone and e-mail fields, which may each hold a list.
enum class ValoriVCard {
    // A property per value. Written: one TEL per number and one EMAIL per address, in the
    // field's order, the first of each marked TYPE=pref when there are several. Read: every
    // number and address of a card in its field, the preferred first, each once; a group
    // card (KIND:group, X-ADDRESSBOOKSERVER-KIND:group) is no contact. The export and
    // --importa read and write cards so.
    Divisi,
    // A property per field, as 1.2.0 wrote a sync's cards. Written: each field whole in one
    // TEL and one EMAIL. Read: the most preferred TEL and EMAIL (else the first); a group
    // card is read like any other.
    Interi,
};

/// The UID the export gives `contatto`: the same on every export, as it depends on nothing
/// but the four fields (the name-based UUID of its book line, "nome;cognome;telefono;email",
/// in a namespace of this program's own); throws std::bad_alloc when memory runs out.
std::string uidVCard(const Contatto& contatto);

/// uidVCard of the contact whose book line (without its line end) is `riga`; throws
/// std::bad_alloc when memory runs out.
std::string uidRiga(std::string_view riga);

/// Appends the vCard 3.0 card of `contatto` with the UID `uid` (CR LF line ends, lines
/// folded at 75 bytes), its telephone and e-mail written as `valori` says, to `uscita`;
/// throws std::bad_alloc when memory runs out.
void aggiungiVCard(std::string& uscita, const Contatto& contatto, std::string_view uid,
                   ValoriVCard valori);

/// aggiungiVCard for the contact with these fields (first name, surname, telephone, e-mail).
void aggiungiVCard(std::string& uscita, const std::string_view (&campo)[4], std::string_view uid,
                   ValoriVCard valori);

/// Appends `valore` as vCard text: in UTF-8 (converted as inUtf8 does), "\\", ";" and ","
/// escaped, each line break written as "\n", other control characters but tab left out;
/// throws std::bad_alloc when memory runs out.
void aggiungiTestoVCard(std::string& uscita, std::string_view valore);

/// Appends the content line `riga` with its CR LF, folded so that no line passes 75 bytes;
/// throws std::bad_alloc when memory runs out.
void aggiungiRigaVCard(std::string& uscita, std::string_view riga);

/// What reading vCard text gave.
struct SchedeVCard {
    std::vector<Contatto> contatti;  // one per card with data, in file order
    std::size_t senzaDati = 0;       // cards with no name, telephone or e-mail, and groups
    std::size_t gruppi = 0;          // of those, the groups (read as ValoriVCard::Divisi)
};

/// Reads every card of `testo` (bytes as a file holds them: UTF-8, other character sets as
/// CHARSET names them or Windows-1252, or UTF-16 with or without its byte-order mark),
/// appending to `schede`, telephones, e-mails and groups read as `valori` says; false when
/// `testo` holds no BEGIN:VCARD. Throws std::bad_alloc when memory runs out.
bool leggiVCard(std::string_view testo, SchedeVCard& schede, ValoriVCard valori);

/// The contact of `scheda`, the text a server keeps for one card: its first card as
/// leggiVCard (ValoriVCard::Divisi) reads it (a card ends at its END:VCARD, or at a
/// BEGIN:VCARD that finds it still open, which starts the next), whatever follows it left
/// unread; false when that card has no name, telephone or e-mail, is a group, or the text has
/// none. Throws std::bad_alloc when memory runs out.
bool leggiSchedaServer(std::string_view scheda, Contatto& contatto);

/// True when the first card of `scheda` (as leggiSchedaServer reads it) is a group's
/// (KIND:group, X-ADDRESSBOOKSERVER-KIND:group); false otherwise, or for a text with no card.
/// Throws std::bad_alloc when memory runs out.
bool schedaDiGruppo(std::string_view scheda);

/// The text `scheda` (as a server keeps it) with the first card, the one leggiSchedaServer
/// reads, patched: its N and FN set to the fields of `contatto`, its TEL and EMAIL lines to
/// the values of its telephone and e-mail fields (numeriDelCampo, indirizziDelCampo). N keeps
/// its other components, each line its group and parameters (but for the text's old
/// encoding). A TEL or EMAIL line whose values are all the field's stays as it is (numbers
/// compared by chiaveNumero, addresses by chiaveIndirizzo); one holding some is written
/// again with those alone, a line each; one holding none goes; the field's values that no
/// line holds get a line each where the card ends. A line that goes keeps its place, empty,
/// where its going would join the lines around it otherwise; a text with no card gets one
/// after it. Every other line, the cards after the first among them, is kept byte for byte
/// but for its line end, CR LF on every line. Throws std::bad_alloc when memory runs out.
std::string aggiornaVCard(std::string_view scheda, const Contatto& contatto);
