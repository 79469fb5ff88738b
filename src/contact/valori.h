#pragma once

// The lists a field may hold: several e-mail addresses in the e-mail field, several numbers
// in the telephone field. The book keeps each field as one text; these rules say where its
// values are, for everything that counts them (queries, import, export, sync).

#include <string>
#include <string_view>
#include <vector>

/// The addresses in an e-mail field, in their order: the field is split at every ";" and
/// ","; blanks (space, tab, line breaks) around each piece are dropped, and an empty piece
/// is no address, so " " gives none. The views point into `campo`. Never fails but for
/// std::bad_alloc when memory runs out.
std::vector<std::string_view> indirizziDelCampo(std::string_view campo);

/// The numbers in a telephone field, in their order: the field is split at every "," that
/// a blank follows (a "," with no blank after it stays inside the number, as a dialling
/// pause does); blanks around each piece are dropped, and an empty piece is no number. The
/// views point into `campo`. Never fails but for std::bad_alloc when memory runs out.
std::vector<std::string_view> numeriDelCampo(std::string_view campo);

/// The text of a field holding these values, in their order, joined by ", " (one value is
/// written as it is, none as an empty text). Never fails but for std::bad_alloc.
std::string unisciValori(const std::vector<std::string_view>& valori);
/// The same for values held as strings. Never fails but for std::bad_alloc.
std::string unisciValori(const std::vector<std::string>& valori);
