#pragma once

// UTF-8 for the exports and the readers of vCard and CSV: decoding and encoding one character,
// the rules by which a text that is not UTF-8 becomes UTF-8, and what a book field may hold.

#include <cstddef>
#include <string>
#include <string_view>

/// The byte-order mark (U+FEFF in UTF-8) that some editors put first in a file; readers of
/// a book drop it there.
inline constexpr std::string_view marcaUtf8 = "\xEF\xBB\xBF";

/// Decodes the UTF-8 character at the start of `testo` into `punto`; returns its length, or 0
/// when `testo` is empty or its bytes there are not a valid, shortest-form UTF-8 character.
std::size_t decodificaUtf8(std::string_view testo, char32_t& punto);

/// Appends the UTF-8 form of the code point `punto` (at most U+10FFFF); throws std::bad_alloc
/// when memory runs out.
void aggiungiUtf8(std::string& uscita, char32_t punto);

/// True when `testo` is valid UTF-8 throughout; never fails.
bool utf8Valido(std::string_view testo);

/// `valore` with every byte that breaks UTF-8 read as Windows-1252 (U+FFFD for the five bytes
/// that code page leaves undefined) and valid UTF-8 kept; throws std::bad_alloc when memory
/// runs out.
std::string utf8DaWindows1252(std::string_view valore);

/// `testo` read as Windows-1252 throughout: every byte from 0x80 up converted, even where the
/// bytes would also be valid UTF-8 (U+FFFD for the five bytes that code page leaves
/// undefined); throws std::bad_alloc when memory runs out.
std::string daWindows1252(std::string_view testo);

/// `valore` as a book field can hold it: each line break (CR LF, CR or LF) a blank, each ";"
/// a "," (the field separator), every other control character dropped; throws std::bad_alloc
/// when memory runs out.
std::string campoRubrica(std::string_view valore);

/// A field value in UTF-8: unchanged when valid, converted from the console's character set
/// when that is another one, and otherwise as utf8DaWindows1252; throws std::bad_alloc when
/// memory runs out.
std::string inUtf8(std::string_view valore);
