#pragma once

// Telephone numbers compared by their digits, however they are written: "0176 12345678",
// "0176-12345678" and "017612345678" are one number, and so are "+39 06 1234567",
// "0039 06 1234567" and "06 1234567" (an Italian number with and without its prefix).

#include <string>
#include <string_view>

/// The digits of `numero` as numbers are compared: its digits alone, without an
/// international prefix ("+" or "00" at the start) and, after one, without Italy's 39.
/// Never fails but for std::bad_alloc when memory runs out.
std::string cifreNumero(std::string_view numero);

/// The digits a query for a number looks for (cifreNumero), when `testo` is made only of
/// digits, blanks, "+", "-", "/", "." and parentheses and holds a digit; otherwise, and when
/// nothing is left after the prefix, empty. Never fails but for std::bad_alloc.
std::string cifreCercate(std::string_view testo);

/// True when a number of the telephone field `campo` (numeriDelCampo) has digits
/// (cifreNumero) holding `cifre`, which is not empty. Never fails but for std::bad_alloc.
bool numeroConCifre(std::string_view campo, std::string_view cifre);
