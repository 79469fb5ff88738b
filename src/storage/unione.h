#pragma once

// The merge of a book that another program changed while this one had it open: the book is a
// multiset of lines, so the lines the other program added are added to the list, those it
// removed are removed from it (where the list still holds them as they were), a line
// changed on both sides is kept in both versions, and one changed alike on both sides once.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "contact/elenco.h"

/// A line's print: 128 bits, the same for equal lines; two different lines share one by
/// chance only (it is no cryptographic hash: nothing here is written to deceive it).
struct Impronta {
    std::uint64_t alta;
    std::uint64_t bassa;
    auto operator<=>(const Impronta&) const = default;
};

/// The print of the book line `riga` (without its line end); never fails.
Impronta improntaRiga(std::string_view riga);

/// The prints of a book's lines, in no particular order: what is kept of the book as last
/// read or saved, 16 bytes a contact, to merge against.
using ImpronteRighe = std::vector<Impronta>;

/// The prints of every record of `elenco`, in list order; throws std::bad_alloc when memory
/// runs out.
ImpronteRighe improntePer(const VetC& elenco);

/// What a merge does to the list in memory.
struct Unione {
    std::vector<std::size_t> daTogliere;    // positions in the list, ascending
    std::vector<std::size_t> daAggiungere;  // positions in the other program's book, ascending
};

/// The three-way merge of book lines, as multisets: the list `tue` minus (`base` minus
/// `loro`) plus (`loro` minus `base`), where `base` holds the prints of the book as last read
/// or saved and `loro` is the book as the other program left it; a change both sides made
/// counts once (a line both added is there once, copies both removed are gone once). Of
/// equal lines, those taken out of `tue` are the first in list order, those added from `loro`
/// the last in its order.
/// Pure; throws std::bad_alloc when memory runs out.
Unione unisci(ImpronteRighe base, const VetC& tue, const VetC& loro);

/// Applies `unione` (made by unisci for `elenco` and `loro`) to `elenco`: its lines taken out
/// and those of `loro` put in by sorted insertion. Sets `modificato` as soon as the list
/// changes. Throws std::bad_alloc when memory runs out: the lines taken out stay out, and
/// `modificato` is then set.
void applicaUnione(const Unione& unione, const VetC& loro, VetC& elenco, bool& modificato);
