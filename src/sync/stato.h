#pragma once

// What a book remembers of its last sync: the address book's URL, the server's sync token,
// and for each card both sides held, its href, its ETag and the book line it stands for.
// Kept in a small hidden file beside the book.

#include <string>
#include <string_view>
#include <vector>

/// One card that both sides held at the end of the last sync.
struct VoceStato {
    std::string href;  // the card's path on the server, percent-encoded
    std::string etag;  // as the server gave it, quotes included; empty when not known
    std::string riga;  // the book line, "nome;cognome;telefono;email"
    bool operator==(const VoceStato&) const = default;
};

/// A card on the server with nothing the book keeps (no name, telephone or e-mail), so in
/// no book line: remembered by its ETag, so that it is fetched again only once it changes.
struct VoceSenzaDati {
    std::string href;
    std::string etag;
    bool operator==(const VoceSenzaDati&) const = default;
};

/// The whole remembered state of one book.
struct StatoSync {
    std::string url;    // the address book collection
    bool conSyncCollection = false;  // the server lists changes since a token (RFC 6578)
    std::string token;  // the token the cards below stand at; empty: list them all again
    std::vector<VoceStato> voci;
    std::string autenticazione = {};  // how the server asks the password: "basic", "digest", or
                                      // empty when not known (a state of an older version, too)
    std::string accesso = {};  // the host (without port) whose netrc entry gave the
                               // credentials, when the address book is on another host
    std::vector<VoceSenzaDati> senzaDati = {};
    bool operator==(const StatoSync&) const = default;
};

/// The name of the state file of the book `nomeRubrica`: ".NAME.sincro" in the book's
/// folder; throws std::bad_alloc when memory runs out.
std::string nomeFileStato(const std::string& nomeRubrica);

/// The state as the file's text; throws std::bad_alloc when memory runs out.
std::string testoStato(const StatoSync& stato);

/// Parses the file's text into `stato`; false when it is not such a file (`stato` is then
/// unspecified).
bool leggiTestoStato(std::string_view testo, StatoSync& stato);

/// What reading the state file came to.
enum class LetturaStato { Letto, Assente, Illeggibile };

/// Reads the state file of the book `nomeRubrica` into `stato`. Assente when there is none
/// (`stato` empty), Illeggibile when it cannot be read or is not a state file.
LetturaStato caricaStato(const std::string& nomeRubrica, StatoSync& stato);

/// Writes the state file of the book `nomeRubrica` as one step (the old one stays whole on
/// failure), readable by nobody the book is not readable by (sostituisciFileRiservato);
/// false on failure.
bool salvaStato(const std::string& nomeRubrica, const StatoSync& stato);
