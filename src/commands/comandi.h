#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "contact/elenco.h"
#include "storage/cambi.h"

/// The field match: true when `testo` occurs as a contiguous run of bytes in the surname,
/// first name, telephone or e-mail of `contatto`, exactly and case-sensitively. Throws
/// std::bad_alloc when memory runs out.
bool corrisponde(const Contatto& contatto, std::string_view testo);

/// The position of the first contact from `da` on that matches `testo` by the field match,
/// or the size of the list when none does. Throws std::bad_alloc when memory runs out.
std::size_t prossimaCorrispondenza(const VetC& elenco, std::size_t da, std::string_view testo);

/// Asks for the four fields of a new contact, each until it is valid, inserts it at its sorted
/// place and sets `modificato` at once. Throws FineSessione when input ends, Annullato on
/// Escape at a terminal, or std::bad_alloc when memory runs out, leaving the list and
/// `modificato` as they were.
void aggiungiContatto(VetC& elenco, bool& modificato);

/// Shows every contact with its position and then the total, and waits for a key. Reads the
/// list only. Throws FineSessione when input ends, std::bad_alloc when memory runs out.
void visualizzaElenco(const VetC& elenco);

/// Asks for a text and lists every contact that holds it, with its position, then the count,
/// and waits for a key. Reads the list only. Throws FineSessione when input ends, Annullato on
/// Escape at a terminal, std::bad_alloc when memory runs out.
void cercaContatto(const VetC& elenco);

/// Offers the contacts holding a typed text one by one and replaces the first one confirmed
/// with four fields typed again (at a terminal each starts as the current value, which Enter
/// keeps unchanged even where a typed value would be refused), setting `modificato` as soon as
/// the new record is in. Throws FineSessione when input ends, Annullato on Escape at a
/// terminal, std::bad_alloc when memory runs out: while the new fields are typed, the old
/// record is put back and `modificato` left alone; at the pause after the confirmation, the
/// change stays, `modificato` is already set and the change is noted in `cambi` (old line
/// to new, see notaCambio).
void modificaContatto(VetC& elenco, bool& modificato, std::vector<Cambio>& cambi);

/// Offers the contacts holding a typed text one by one and removes the first one confirmed,
/// setting `modificato` as soon as it is gone. Throws FineSessione when input ends, Annullato
/// on Escape at a terminal (before the confirmation: nothing removed), or std::bad_alloc when
/// memory runs out; at the pause after the confirmation the contact is already removed and
/// `modificato` set.
void eliminaContatto(VetC& elenco, bool& modificato);
