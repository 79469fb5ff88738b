#pragma once

// The file of abook, the other console address book: a "[format]" section, then one
// numbered section per contact of "key=value" lines. Text in, contacts out; files are opened
// elsewhere.

#include <string>
#include <string_view>

#include "vcard/vcard.h"

/// True when `testo` is an abook file: its first line that is neither blank nor a comment is
/// the section "[format]" or a numbered one ("[0]"). Never fails.
bool eAbook(std::string_view testo);

/// Reads every numbered section of `testo` into `schede`: name (split by
/// dividiNomeVisualizzato), email (addresses separated by ","), mobile, phone, workphone and
/// fax (the telephone: a mobile first, a fax last), nick (the first name of a contact with
/// no name); other keys and sections are left out, and so are blank lines and "#" comments.
/// False with `errore` set ("riga 3: ...") and `schede` unchanged when a line is neither a
/// section nor "key=value"; throws std::bad_alloc when memory runs out.
bool leggiAbook(std::string_view testo, SchedeVCard& schede, std::string& errore);
