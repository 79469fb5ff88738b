#pragma once

// Queries answered from a book's bytes in one walk, without making the list: the records
// that hold a text, in the order and at the positions the list would give them.

#include <cstddef>
#include <string_view>
#include <vector>

/// A record found by cercaNelTesto.
struct RigaTrovata {
    std::string_view campo[4];  // first name, surname, telephone, e-mail: views into the text
    std::size_t posizione;      // its index in the list loading the book makes (from 0)
};

/// How cercaNelTesto compares: byte for byte, or ignoring case (Unicode's simple folding).
enum class Maiuscole { Distinte, Ignorate };

/// Finds the records of the address-book text `testo` (the file's bytes, a UTF-8 byte-order
/// mark first included) that hold `cercato` inside one of their four fields (an empty text:
/// every record), reading the lines as the loader does: every line must have three ";", a last line without
/// a line feed is a record when it has them and is ignored otherwise, one CR before a line
/// end is no part of the e-mail. False when a line makes the book incompatible. Otherwise
/// `trovati` holds the records found in list order (surname, first name; equal keys in
/// reverse reading order), each with its list position when `posizioni` (else 0). Throws
/// std::bad_alloc when memory runs out.
bool cercaNelTesto(std::string_view testo, std::string_view cercato, Maiuscole maiuscole,
                   bool posizioni, std::vector<RigaTrovata>& trovati);

/// Where cercaParoleNelTesto looks for each word: in the first name, the surname, the
/// telephone field or one of the addresses of the e-mail field (the mail clients' query); or
/// in any of the four fields, a text that looks like a number also finding the numbers that
/// hold its digits (numeroConCifre).
enum class Perdono { Indirizzi, Campi };

/// As cercaNelTesto, but finding the records in which every word of `cercato` (blanks part
/// them) is held, in its plain form (accenti.h), by the plain form of one of the places
/// `dove` names, in any order; with no words, every record. Throws std::bad_alloc when
/// memory runs out.
bool cercaParoleNelTesto(std::string_view testo, Perdono dove, std::string_view cercato,
                         bool posizioni, std::vector<RigaTrovata>& trovati);
