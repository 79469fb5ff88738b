#pragma once

// Character sets: those named by vCard CHARSET parameters and by a message's encoded words,
// and the console's own. Each platform file (codifica_posix.cpp, codifica_windows.cpp)
// implements the conversions.

#include <string>
#include <string_view>

/// `testo` converted to UTF-8 from the character set named `charset` (an IANA name such as
/// "ISO-8859-1" or "windows-1252", in any case), into `convertito`. False when the set is
/// unknown here or `testo` is not valid in it; `convertito` is then unspecified. Throws
/// std::bad_alloc when memory runs out.
bool daCharset(std::string_view testo, const std::string& charset, std::string& convertito);

/// `valore`, not valid UTF-8, converted to UTF-8 from the console's or locale's character
/// set. False when that set is UTF-8 itself or the conversion fails; throws std::bad_alloc
/// when memory runs out.
bool daCodificaConsole(std::string_view valore, std::string& convertito);
