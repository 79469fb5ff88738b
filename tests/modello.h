#pragma once

// The design's list as the property tests hold the real one to: a vector of records, and
// the field match written out literally.

#include <cstddef>
#include <string>
#include <vector>

#include "contact/elenco.h"

/// Sorted insertion written the slow, literal way: scan from the front for the first record
/// with a greater surname, or an equal surname and a first name greater or equal, and insert
/// before it (append when there is none); never fails.
inline void inserisciScansione(std::vector<Contatto>& elenco, const Contatto& nuovo) {
    std::size_t pos = 0;
    while (pos < elenco.size() && !(elenco[pos].getCognome() > nuovo.getCognome() ||
                                    (elenco[pos].getCognome() == nuovo.getCognome() &&
                                     elenco[pos].getNome() >= nuovo.getNome())))
        ++pos;
    elenco.insert(elenco.begin() + static_cast<std::ptrdiff_t>(pos), nuovo);
}

/// The four fields of a record in one comparable text; never fails.
inline std::string testoDi(const Contatto& c) {
    return c.getCognome() + '|' + c.getNome() + '|' + c.getTelefono() + '|' + c.getEmail();
}

/// Every record of the model as testoDi gives it, in order; never fails.
inline std::vector<std::string> righe(const std::vector<Contatto>& elenco) {
    std::vector<std::string> r;
    r.reserve(elenco.size());
    for (const auto& c : elenco) r.push_back(testoDi(c));
    return r;
}

/// Every record of the list as testoDi gives it, in order; never fails.
inline std::vector<std::string> righe(const VetC& elenco) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < elenco.size(); ++i) r.push_back(testoDi(elenco[i]));
    return r;
}

/// The positions, in order, of the records of `modello` that hold `cercato` in their surname,
/// first name, telephone or e-mail; never fails.
inline std::vector<std::size_t> posizioniAttese(const std::vector<Contatto>& modello,
                                                const std::string& cercato) {
    std::vector<std::size_t> attese;
    for (std::size_t i = 0; i < modello.size(); ++i) {
        const Contatto& c = modello[i];
        if (c.getCognome().find(cercato) != std::string::npos ||
            c.getNome().find(cercato) != std::string::npos ||
            c.getTelefono().find(cercato) != std::string::npos ||
            c.getEmail().find(cercato) != std::string::npos)
            attese.push_back(i);
    }
    return attese;
}
