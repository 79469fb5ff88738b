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

/// The text by which two numbers of a list are one number: its digits ("06 123-45" and
/// "0612345" are one), or the number as it stands when it has none. Never fails but for
/// std::bad_alloc.
std::string chiaveNumero(std::string_view numero);

/// The text by which two addresses of a list are one address: the address with its letters
/// in one case (Unicode's simple case folding; bytes that are no UTF-8 stay as they are).
/// Never fails but for std::bad_alloc.
std::string chiaveIndirizzo(std::string_view indirizzo);

/// The telephone field that holds every number of `campi` (each a telephone field, split by
/// numeriDelCampo), in their order, each number once (chiaveNumero: the first form of it
/// stays), joined by unisciValori. Never fails but for std::bad_alloc.
std::string unisciNumeri(const std::vector<std::string>& campi);

/// The e-mail field that holds every address of `campi` (each an e-mail field, split by
/// indirizziDelCampo), in their order, each address once (chiaveIndirizzo), joined by
/// unisciValori. Never fails but for std::bad_alloc.
std::string unisciIndirizzi(const std::vector<std::string>& campi);

/// The numbers of a telephone field as a set: their chiaveNumero, sorted, each once; two
/// fields hold the same numbers, in any order and with any separator, when theirs are
/// equal. Never fails but for std::bad_alloc.
std::vector<std::string> insiemeNumeri(std::string_view campo);

/// The same for the addresses of an e-mail field (chiaveIndirizzo). Never fails but for
/// std::bad_alloc.
std::vector<std::string> insiemeIndirizzi(std::string_view campo);

/// True when `nome` is the telephone field `telefono` or the e-mail field `email` as it
/// stands, or one of their values: the name a writer puts for want of one, which names no
/// one. Never fails but for std::bad_alloc.
bool ripeteUnValore(std::string_view nome, std::string_view telefono, std::string_view email);
