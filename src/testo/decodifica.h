#pragma once

// The text of a file that came from elsewhere: UTF-16, as some Windows programs write their
// exports, told apart from byte-oriented text and turned into UTF-8.

#include <string>
#include <string_view>

/// When `byte` is UTF-16 (little- or big-endian, told by its byte-order mark or, without one,
/// by a first character whose other byte is zero), its text in UTF-8 into `utf8`, the mark
/// left out, each unpaired surrogate and a last odd byte becoming U+FFFD; true then. False,
/// with `utf8` untouched, for any other text. Throws std::bad_alloc when memory runs out.
bool decodificaUtf16(std::string_view byte, std::string& utf8);
