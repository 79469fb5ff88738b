#pragma once

// LDIF (RFC 2849), as desktop mail programs export their address books and directory tools
// print their entries: contacts read from it, and the book's contacts written as it in the
// shape those mail programs import. Text in, text out; files are opened elsewhere.

#include <string>
#include <string_view>

#include "vcard/vcard.h"

/// True when `testo` is LDIF: its first line that is neither blank nor a comment starts with
/// "dn:" or is "version: 1", in any case. Never fails.
bool eLDIF(std::string_view testo);

/// Reads every entry of the LDIF text `testo` (UTF-8; a base64 value that is not UTF-8 read
/// as Windows-1252) into `schede`: givenName, sn and cn (or displayName) give the name, o the
/// surname of an entry with no name; mail and mozillaSecondEmail the e-mail; mobile,
/// telephoneNumber, homePhone, facsimileTelephoneNumber and pager the telephone. Folded
/// lines, comments and base64 values are read; a value given by URL, an entry with no dn (a
/// search's trailer), a change other than an addition and a group's entry are left out.
/// False with `errore` set ("riga 3: ...") and `schede` unchanged when a line is not LDIF;
/// throws std::bad_alloc when memory runs out.
bool leggiLDIF(std::string_view testo, SchedeVCard& schede, std::string& errore);

/// Appends the LDIF entry of the contact with these fields (first name, surname, telephone,
/// e-mail) as desktop mail programs import it: dn "cn=NAME,mail=ADDRESS", the person object
/// classes, givenName, sn, cn, mail and mozillaSecondEmail for the field's first two
/// addresses, telephoneNumber; values in UTF-8, in base64 where RFC 2849 wants it or they
/// are not printable ASCII; lines folded at 76 bytes, "\n" line ends, an empty line after the
/// entry. Throws std::bad_alloc when memory runs out.
void aggiungiLDIF(std::string& uscita, const std::string_view (&campo)[4]);
