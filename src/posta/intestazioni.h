#pragma once

// An e-mail message as a mail program hands it to a command: the fields of its header
// (RFC 5322, with the obsolete forms mail still carries), the addresses of its address fields
// with their display names, and the encoded words of RFC 2047. Text in, text out: nothing
// past the header's end is ever looked at.

#include <string>
#include <string_view>
#include <vector>

/// One field of a message's header.
struct CampoPosta {
    std::string nome;    // as written, without the blanks before its ":"
    std::string valore;  // after the ":", its continuation lines joined (line ends dropped)
};

/// The fields of the header of `messaggio`, in order: its lines (ended by LF or CR LF) up to
/// the first empty one, a first line "From " of an mbox left out, each line that starts with
/// a blank joined to the field before it. A line that is neither a field nor a continuation
/// is left out. Throws std::bad_alloc when memory runs out.
std::vector<CampoPosta> campiIntestazione(std::string_view messaggio);

/// `testo` with its RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") in
/// UTF-8: in any character set daCharset knows (a language after "*" ignored), the blanks
/// between two encoded words dropped, the bytes of adjacent words in one set joined before
/// they are converted. A word that cannot be decoded stays as written; text outside the
/// words stays as it is when it is UTF-8 and is otherwise read as Windows-1252, so that what
/// comes out is always UTF-8. Throws std::bad_alloc when memory runs out.
std::string decodificaParole(std::string_view testo);

/// One mailbox of an address field.
struct Casella {
    std::string nome;       // the display name (or the old form's comment) decoded, UTF-8;
                            // empty when it has none
    std::string indirizzo;  // local-part@domain, without blanks or comments, in UTF-8
};

/// The mailboxes of an address field's unfolded value `valore`, in order: "Nome <a@b>" with
/// the name quoted or not (escapes undone), encoded words, comments, groups ("Amici: a@b,
/// c@d;", their names left out), the old form "a@b (Nome)", bare addresses, and ";" taken
/// as "," as some programs write it. "Cognome, Nome <a@b>" unquoted keeps its comma in the
/// name. What holds no address ("@" with something each side), or an address the book could
/// not keep as one (control characters, "," or ";" in a quoted local part), is left out.
/// Throws std::bad_alloc when memory runs out.
std::vector<Casella> leggiIndirizzi(std::string_view valore);

/// The mailboxes of the message `messaggio`: those of its From fields and, when `tutti` is
/// true, then of Reply-To, To and Cc (field names in any case), each field kind in the order
/// of its fields; an address met again (chiaveIndirizzo) is left out the second time. Only
/// the header is read. Throws std::bad_alloc when memory runs out.
std::vector<Casella> indirizziMessaggio(std::string_view messaggio, bool tutti);
