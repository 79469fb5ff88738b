#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "contact/contatto.h"

/// The contact list: records held by value, indexed from 0, kept ordered by
/// (surname, first name) because records only enter it by sorted insertion.
using VetC = std::vector<Contatto>;

/// True when `a` sorts strictly before `b`: surname first, then first name, each compared
/// byte by byte as unsigned values with a proper prefix first; never fails.
bool precede(const Contatto& a, const Contatto& b);

/// The index where sorted insertion puts `nuovo`: before every record whose key is greater
/// than or equal to its own (so before records with an equal key), or the size to append.
std::size_t posizioneOrdinata(const VetC& elenco, const Contatto& nuovo);

/// Sorted insertion: stores a copy of `nuovo` at `posizioneOrdinata`; the list grows by one.
void inserisciOrdinato(VetC& elenco, const Contatto& nuovo);

/// The key of a record read but not yet made: its surname and first name as views.
struct ChiaveLetta {
    std::string_view cognome;
    std::string_view nome;
};

/// The order in which sorted insertion of records one after another, in reading order, into
/// an empty list leaves them: entry k is the reading index of the record that ends at k
/// (by key, equal keys in reverse reading order). Fewer than 2^32 records; never fails.
std::vector<std::uint32_t> ordineInserimento(const std::vector<ChiaveLetta>& chiavi);
