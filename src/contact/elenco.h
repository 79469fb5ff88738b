#pragma once

#include <cstddef>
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

/// Orders records collected in reading order exactly as inserting them one after another by
/// sorted insertion into an empty list would: by key, equal keys in reverse reading order.
void ordinaLetti(VetC& letti);
