#pragma once

// The contacts changed in the menu of a book that has been synced, noted for its next sync:
// each as its book line before and after, so that the sync sends the change to the card
// that stood for the old line. Kept in a small hidden file beside the book, which the menu
// adds to when it saves and the sync takes from once its state holds what it did.

#include <string>
#include <string_view>
#include <vector>

/// One contact changed: its book line before ("nome;cognome;telefono;email") and after.
struct Cambio {
    std::string prima;
    std::string dopo;
    bool operator==(const Cambio&) const = default;
};

/// Notes in `cambi` that the line `prima` became `dopo`: a change that made `prima` now
/// makes `dopo` (the last such), a change that comes back to where it started is dropped,
/// and a line left as it was notes nothing. Throws std::bad_alloc when memory runs out.
void notaCambio(std::vector<Cambio>& cambi, std::string_view prima, std::string_view dopo);

/// The name of a file kept beside the book `nomeRubrica` for its sync: ".NAME.sincro" and
/// `suffisso`, in the book's folder; throws std::bad_alloc when memory runs out.
std::string nomeFileSincro(const std::string& nomeRubrica, std::string_view suffisso = "");

/// The name of the file of the changes noted for the next sync of `nomeRubrica`:
/// ".NAME.sincro.modifiche"; throws std::bad_alloc when memory runs out.
std::string nomeFileCambi(const std::string& nomeRubrica);

/// Appends `valore` to `uscita` as one field of a line of the sync's files: a backslash, a
/// tab, a line feed and a CR as a backslash and a letter; throws std::bad_alloc when memory
/// runs out.
void aggiungiCampoSincro(std::string& uscita, std::string_view valore);

/// Reads back one field written by aggiungiCampoSincro into `valore`; false for a backslash
/// followed by anything else. Throws std::bad_alloc when memory runs out.
bool leggiCampoSincro(std::string_view testo, std::string& valore);

/// The changes file's text for `cambi`; throws std::bad_alloc when memory runs out.
std::string testoCambi(const std::vector<Cambio>& cambi);

/// Parses a changes file's text into `cambi`; false when it is not one (`cambi` then holds
/// the changes before the first line that is not one). Throws std::bad_alloc when memory
/// runs out.
bool leggiTestoCambi(std::string_view testo, std::vector<Cambio>& cambi);

/// Reads the changes file of `nomeRubrica` into `cambi`: true with none when there is no
/// such file; false when it cannot be read or is not one (`cambi` then empty). Throws
/// std::bad_alloc when memory runs out.
bool caricaCambi(const std::string& nomeRubrica, std::vector<Cambio>& cambi);

/// Writes the changes file of `nomeRubrica` as one step (the old one stays whole on
/// failure), readable by nobody the book is not readable by (see sostituisciFileRiservato);
/// false on failure, std::bad_alloc included.
bool salvaCambi(const std::string& nomeRubrica, const std::vector<Cambio>& cambi);
