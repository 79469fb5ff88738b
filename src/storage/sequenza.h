#pragma once

// A book read once, in blocks through a buffer of fixed size, for an export: as long as its
// records come in the list's order (as the program itself writes a book), they are handed on
// in that order as they are read, without making the list or holding the whole text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/disco.h"

/// How a walk of a book in list order ended.
enum class EsitoSequenza {
    Finita,          // every record was handed on
    NonLetta,        // the file could not be opened, or a read failed
    NonCompatibile,  // a line ending in a line feed has fewer than three ";"
    FuoriOrdine,     // a record's key (surname, first name) is less than the one before it
    Fermata,         // the receiver returned false
};

/// Receives one or more whole address-book lines, in list order, as they stand in the file:
/// each ends in a line feed, but for the book's last line when it lacks one and is handed on
/// last. False stops the walk.
using Tratto = std::function<bool(std::string_view righe)>;

/// Reads a book's bytes from `fonte` to their end, a UTF-8 byte-order mark first dropped,
/// checking every line as the loader does, and hands its records to `tratto` in the order the
/// loaded list holds them, as long as no record's key is less than the one before it: a run
/// of equal keys is handed on reversed, as the list orders them. A last line without a line
/// feed is a record when it has three ";" and is left out otherwise. Reads through a buffer of
/// `blocco` bytes, made larger only for a line or a run of equal keys that does not fit.
/// Stops at the first of the ends EsitoSequenza names (what was handed on stays handed on);
/// throws std::bad_alloc when memory runs out.
EsitoSequenza scorriInOrdine(const Fonte& fonte, const Tratto& tratto,
                             std::size_t blocco = std::size_t{1} << 20);

/// scorriInOrdine on the file `nome`, opened as leggiTutto opens it; NonLetta when it cannot
/// be opened.
EsitoSequenza leggiInOrdine(const std::string& nome, const Tratto& tratto);

/// Receives stretches as a Tratto does, with `dove`: where their bytes stand in the text that
/// a Tratto of the same walk would receive, all its stretches one after the other. False stops
/// the walk.
using TrattoDa = std::function<bool(std::uint64_t dove, std::string_view righe)>;

/// scorriInOrdine on a book of `dimensione` bytes read through `leggi`, in two halves at once
/// when it has `soglia` bytes or more: cut at the start of a line near the middle whose key
/// differs from the one before, each half is walked on a thread of its own (where one can be
/// started), handing its stretches to `tratto` from both threads. Ends as one walk of the
/// whole would (NonLetta, too, for a first half that came out shorter than it was when cut);
/// when that is not Finita, stretches from after the place where it ended may have been
/// handed on. Throws std::bad_alloc when memory runs out.
EsitoSequenza scorriInOrdineAParti(std::uint64_t dimensione, const FonteDa& leggi,
                                   const TrattoDa& tratto,
                                   std::uint64_t soglia = std::uint64_t{8} << 20);

/// scorriInOrdineAParti on the file `nome`, opened as leggiTutto opens it; NonLetta when it
/// cannot be opened.
EsitoSequenza leggiInOrdineAParti(const std::string& nome, const TrattoDa& tratto,
                                  std::uint64_t soglia = std::uint64_t{8} << 20);

/// Calls `record` with each line of `righe` (lines as a Tratto receives them) as the list
/// reads it back: without its line end, one CR before that dropped (a last line without a
/// line feed loses a last CR too, as the loaded list gives it one); throws what `record`
/// throws.
void perOgniRecord(std::string_view righe, const std::function<void(std::string_view riga)>& record);
