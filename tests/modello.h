#pragma once

// The design's list as the property tests hold the real one to: a vector of records, and
// the field match written out literally.

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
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

/// A field from a small alphabet, sometimes after a run of 'x' longer than the 24 bytes the
/// ordering looks at first: NUL bytes and the 0x01 that follows a NUL in those bytes, CRs,
/// blanks and an accented letter turn up, and equal fields often; never fails.
inline std::string campoLibroCasuale(std::mt19937& gen) {
    static const std::string alfabeto("aAb\xc3\xa8z\0\x01 \r", 10);
    std::string t;
    if (gen() % 4 == 0) t = std::string(10 + gen() % 20, 'x');
    const int lunghezza = static_cast<int>(gen() % 4);
    for (int i = 0; i < lunghezza; ++i) t += alfabeto[gen() % alfabeto.size()];
    return t;
}

/// A book's text of a few lines of such fields, in which equal keys, empty fields, extra ";"
/// in the e-mail, CR LF line ends, a last line without its line end and, now and then, a bad
/// line all turn up; never fails.
inline std::string libroCasuale(std::mt19937& gen) {
    auto campo = [&] { return campoLibroCasuale(gen); };
    std::string testo;
    const int quante = static_cast<int>(gen() % 30);
    for (int i = 0; i < quante; ++i) {
        if (gen() % 60 == 0) {
            testo += campo() + ";" + campo() + "\n";  // two fields: incompatible
            continue;
        }
        testo += campo() + ';' + campo() + ';' + std::to_string(i) + ';' + campo();
        if (gen() % 8 == 0) testo += ";altro";
        testo += gen() % 10 == 0 ? "\r\n" : "\n";
    }
    switch (gen() % 4) {
        case 0:
            testo += "ultima;senza;fine;riga";
            break;
        case 1:
            testo += "coda;corta";
            break;
        default:
            break;
    }
    return testo;
}

/// A random book (libroCasuale) with its lines put in the list's key order (surname, then
/// first name, bytes as unsigned values), equal keys in reading order, each line kept as it
/// stands (CR LF, extra ";", a bad line among them): a book as the program writes it. Now and
/// then two lines are swapped, the last line loses its line end, a byte-order mark goes
/// first or the first name begins with U+FEFF; never fails.
inline std::string libroInOrdine(std::mt19937& gen) {
    const std::string casuale = libroCasuale(gen);
    std::vector<std::string> linee;
    std::size_t p = 0;
    for (std::size_t lf; (lf = casuale.find('\n', p)) != std::string::npos; p = lf + 1)
        linee.push_back(casuale.substr(p, lf + 1 - p));
    const std::string coda = casuale.substr(p);
    const auto chiave = [](const std::string& linea) {
        const std::size_t primo = linea.find(';');
        const std::size_t secondo = linea.find(';', primo + 1);
        return std::make_pair(linea.substr(primo + 1, secondo - primo - 1), linea.substr(0, primo));
    };
    std::stable_sort(linee.begin(), linee.end(), [&](const std::string& a, const std::string& b) {
        return chiave(a) < chiave(b);
    });
    if (linee.size() > 1 && gen() % 4 == 0) std::swap(linee[gen() % linee.size()], linee[gen() % linee.size()]);
    std::string testo = gen() % 10 == 0 ? "\xEF\xBB\xBF" : "";
    if (!linee.empty() && gen() % 8 == 0) linee.front().insert(0, "\xEF\xBB\xBF");  // a name's own
    for (const std::string& linea : linee) testo += linea;
    if (gen() % 3 == 0)
        testo += coda;
    else if (!testo.empty() && gen() % 2 == 0)
        testo.pop_back();  // the last line without its line end
    return testo;
}
