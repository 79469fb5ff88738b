#pragma once

#include <cstddef>
#include <string_view>

#include "contact/elenco.h"

/// The field match: true when `testo` occurs as a contiguous run of bytes in the surname,
/// first name, telephone or e-mail of `contatto`, exactly and case-sensitively. Never fails.
bool corrisponde(const Contatto& contatto, std::string_view testo);

/// The position of the first contact from `da` on that matches `testo` by the field match,
/// or the size of the list when none does. Never fails.
std::size_t prossimaCorrispondenza(const VetC& elenco, std::size_t da, std::string_view testo);

/// Asks for the four fields of a new contact, each until it is valid, and inserts it at its
/// sorted place. Throws FineSessione when input ends, leaving the list as it was.
void aggiungiContatto(VetC& elenco);

/// Shows every contact with its position and then the total, and waits for a key. Reads the
/// list only. Throws FineSessione when input ends.
void visualizzaElenco(const VetC& elenco);

/// Asks for a text and lists every contact that holds it, with its position, then the count,
/// and waits for a key. Reads the list only. Throws FineSessione when input ends.
void cercaContatto(const VetC& elenco);

/// Offers the contacts holding a typed text one by one and replaces the first one confirmed
/// with four freshly typed fields. True when the list changed. Throws FineSessione when input
/// ends, with the list as it was before the command.
bool modificaContatto(VetC& elenco);

/// Offers the contacts holding a typed text one by one and removes the first one confirmed.
/// True when the list changed. Throws FineSessione when input ends.
bool eliminaContatto(VetC& elenco);
