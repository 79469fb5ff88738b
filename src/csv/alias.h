#pragma once

// The alias files of mutt and neomutt ("alias KEY [NAME] <ADDRESS>", sourced from a muttrc):
// contacts read from one, and the book's contacts written as one. Text in, text out; files
// are opened elsewhere.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "vcard/vcard.h"

/// True when `testo` is an alias file: its first line that is neither blank nor a comment
/// is an "alias" command. Never fails.
bool eAlias(std::string_view testo);

/// Reads every "alias" line of `testo` into `schede`, as mutt reads them: lines ending in
/// "\\" continued on the next, "#" starting a comment, a backslash taking the next character
/// as it is (nothing run, no variable expanded), "-group NAME" options skipped; the
/// addresses after the key as leggiIndirizzi reads an address field. An alias of one address is a contact, its name split by dividiNomeVisualizzato
/// or else its key as the first name; of an alias of several, each address with a name is
/// one. Other commands are left out. False with `errore` set ("riga 3: ...") and `schede`
/// unchanged when an alias has no address; throws std::bad_alloc when memory runs out.
bool leggiAlias(std::string_view testo, SchedeVCard& schede, std::string& errore);

/// The keys an alias file has given so far, so that each is given once.
struct ChiaviAlias {
    std::set<std::string> date;              // every key given
    std::map<std::string, unsigned> numeri;  // for a key made from a name, the next number
                                             // to try after it on a clash
};

/// Appends one "alias" line for each address in the e-mail field of the contact with these
/// fields (first name, surname, telephone, e-mail): the key made of the name's letters and
/// digits (else the address's local part), made unique against `chiavi` (which receives it)
/// by "-2", "-3", ... (the first number not given yet); the name ("Nome Cognome", or "Cognome, Nome" where only that splits
/// back into the two fields) in UTF-8 quoted where RFC 5322 wants it, then escaped for a
/// muttrc so that sourcing it runs nothing; "\n" line ends. An address mutt could not read
/// (blanks, brackets, quotes, commas in it) gets no line. Throws std::bad_alloc when memory
/// runs out.
void aggiungiAlias(std::string& uscita, const std::string_view (&campo)[4],
                   ChiaviAlias& chiavi);
