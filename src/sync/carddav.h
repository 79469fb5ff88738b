#pragma once

// The CardDAV client: URLs, finding the address book, listing its cards, fetching them many
// at a time, storing and deleting one. HTTP and XML go through rete.h.

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/piano.h"
#include "sync/rete.h"

/// One resource of a WebDAV multistatus answer, with the properties that came with a
/// success status (those in a 404 propstat are left out).
struct RispostaDav {
    std::string href;  // as the server wrote it
    long stato = 0;    // the response's own status, when it gives one (0 when not)
    bool troncata = false;  // the server says the answer stops short here (507, or the
                            // error DAV:number-of-matches-within-limits)
    std::string etag;
    std::string nome;           // displayname
    std::string datiIndirizzo;  // address-data: the card
    bool collezione = false;    // resourcetype holds collection
    bool rubrica = false;       // resourcetype holds addressbook
    std::string principale;     // current-user-principal's href
    std::string casa;           // addressbook-home-set's href
};

/// A whole multistatus answer.
struct Multistatus {
    std::vector<RispostaDav> risposte;
    std::string syncToken;
};

/// Parses `xml`, a multistatus answer (namespaces by URI, any prefixes); false when it is
/// not well-formed XML or its root is not DAV:multistatus.
bool leggiMultistatus(std::string_view xml, Multistatus& multistatus);

/// What a LettoreXml is made with to read a multistatus answer piece by piece into
/// `multistatus`: its sync token, and each response as soon as it is whole, handed to
/// `perRisposta` where given (then not kept in multistatus.risposte). A document whose root
/// is not DAV:multistatus gives nothing. The functions it returns throw what `perRisposta`
/// throws, and std::bad_alloc when memory runs out.
std::function<void(const NodoXml&, NodoXml&)> figliMultistatus(
    Multistatus& multistatus, std::function<void(RispostaDav&)> perRisposta = {});

/// True when the document `lettore` read, whole, was a multistatus (`lettore.fine()`
/// returned true, which this calls); fails and throws as LettoreXml::fine.
bool multistatusLetto(LettoreXml& lettore);

/// A URL as the user writes it: "https://mario@host:8443/path".
struct IndirizzoUrl {
    std::string schema;    // "http" or "https"
    std::string utente;    // decoded; empty when the URL names none
    bool conPassword = false;  // the URL holds "user:password@"
    std::string host;      // as written, port included
    std::string percorso;  // percent-encoded, starting with "/"
};

/// Parses `testo`; false when it is no http:// or https:// URL with a host.
bool leggiUrl(std::string_view testo, IndirizzoUrl& url);

/// The URL as text, with its user (never a password); throws std::bad_alloc when memory
/// runs out.
std::string testoUrl(const IndirizzoUrl& url);

/// The path an href names, resolved against the path `base` of the request that gave it
/// (an absolute URL gives its path), in one spelling: percent-escapes decoded where the
/// character needs none, upper case hex where it does. Throws std::bad_alloc when memory
/// runs out.
std::string percorsoHref(std::string_view href, std::string_view base);

/// A session with one server.
struct Dav {
    ConnessioneHttp& http;
    std::string origine;  // "https://host:port", where every path is sent
    std::string url = {};        // the URL as the messages name it
    bool aTerminale = false;     // a wait for a busy server is said on standard error
    long attesi = 0;             // the seconds waited so far for a busy server
};

/// The longest one wait for a busy server may be, and all of a sync's waits together, in
/// seconds.
inline constexpr long attesaMassimaRiprova = 60;
inline constexpr long attesaTotaleRiprova = 300;

/// What a request says when a busy server (429 or 503) asks to wait longer than the bounds.
inline constexpr const char* testoRiprova = "il server chiede di riprovare piu' tardi";

/// The request `metodo` on the path `percorso` of dav's server, with these header lines and
/// body, as the sync sends it (Basic allowed where the password may go in the clear: over
/// https, or to the loopback). Throws std::bad_alloc when memory runs out.
RichiestaHttp richiestaDav(const Dav& dav, std::string metodo, const std::string& percorso,
                           std::vector<std::string> intestazioni, std::string corpo);

/// True when `risposta` says the server is busy: 429, or 503 with Retry-After. Never fails.
bool occupato(const RispostaHttp& risposta);

/// Waits as the busy server's `risposta` asks (at a terminal saying so on standard error),
/// counting the wait in dav.attesi; false, with `errore` (testoRiprova and the status),
/// when the wait would pass the bounds below, nothing waited.
bool attendiOccupato(Dav& dav, const RispostaHttp& risposta, std::string& errore);

/// Sends `richiesta` to dav's server, waiting and asking again while it says it is busy,
/// within the bounds; false, with `errore`, when no answer came or past the bounds.
bool inviaDav(Dav& dav, const RichiestaHttp& richiesta, RispostaHttp& risposta,
              std::string& errore);

/// The seconds to wait before asking again a server that answered 429 or 503 with the
/// Retry-After `valore` (seconds, or an HTTP date, IMF-fixdate, read against `adesso`), when
/// `atteso` seconds were waited already: at least 1. -1 when `valore` is neither, when it
/// asks for more than attesaMassimaRiprova, or when the waits would pass
/// attesaTotaleRiprova. Never fails.
long attesaRiprova(std::string_view valore, std::time_t adesso, long atteso);

/// True when discovery on `da` may follow an href to `verso`, another host, with the same
/// credentials: `verso` is https and its host has the same registrable domain as da's by
/// the Public Suffix List (dominioRegistrabile; where no list can be had, never). Throws
/// std::bad_alloc when memory runs out.
bool altroHostAmmesso(const IndirizzoUrl& da, const IndirizzoUrl& verso);

/// An address book found on the server.
struct RubricaTrovata {
    std::string percorso;
    std::string nome;  // its display name, may be empty
};

/// Finds the address books that the path `percorso` leads to: itself when it is one, else
/// through the user's principal and address-book home (from the path, else from
/// /.well-known/carddav). A principal or home on another host is followed, dav.origine
/// then naming it, where altroHostAmmesso allows; elsewhere refused. False on failure,
/// with `errore` saying why.
bool trovaRubriche(Dav& dav, const std::string& percorso, std::vector<RubricaTrovata>& trovate,
                   std::string& errore);

/// Makes an address book at `percorso` with an extended MKCOL (RFC 5689), `nome` (UTF-8) its
/// display name. True when made, and when an address book is there already (which some
/// servers answer 405, others 403); false on failure, with `errore` saying why. Throws
/// std::bad_alloc when memory runs out.
bool creaRubrica(Dav& dav, const std::string& percorso, std::string_view nome,
                 std::string& errore);

/// Lists the cards of the address book at `percorso` with their ETags (one PROPFIND); false
/// on failure, with `errore`. `completo` false when the answer says it stops short or lists
/// a card without its ETag: a card missing from `schede` is then not known to be gone.
bool elencaSchede(Dav& dav, const std::string& percorso, std::vector<VoceServer>& schede,
                  bool& completo, std::string& errore);

/// What asking for the changes since a sync token came to.
enum class EsitoModifiche { Ricevute, TokenScaduto, Errore };

/// What changed in an address book since a sync token.
struct Modifiche {
    std::vector<VoceServer> cambiate;    // added or changed, with their ETags
    std::vector<std::string> eliminate;  // gone
    std::string token;                   // where the next changes start
    bool completo = true;  // false when the server stopped short and gave no way on, or
                           // listed a card without its ETag: some changes are not known
    Scaricate dati;  // the cards of `cambiate` whose data came with the listing
};

/// Lists what changed in the address book at `percorso` since `token` (empty: everything),
/// with a sync-collection REPORT, into `modifiche`, asking for the cards' data too when
/// `conDati` (what the server gives goes to modifiche.dati); an answer the server marks
/// truncated is continued from the token it gave (a later part overriding an earlier one).
/// TokenScaduto when the server no longer knows the token; Errore with `errore` saying why.
EsitoModifiche elencaModifiche(Dav& dav, const std::string& percorso, std::string_view token,
                               bool conDati, Modifiche& modifiche, std::string& errore);

/// Fetches the cards `hrefs` of the address book at `percorso`, which lists `elencate`
/// cards, adding to `scaricate` those the server gave (a card gone since is left out). When
/// they are many (over 100, and half the address book or more) one addressbook-query with
/// an empty filter asks for every card; what it leaves out (refused, cut short, a card
/// missing or without its ETag, an answer over the bound) is asked for in
/// addressbook-multiget REPORTs of up to 100 cards, as fewer cards always are. False on
/// failure, with `errore`.
bool scaricaSchede(Dav& dav, const std::string& percorso, const std::vector<std::string>& hrefs,
                   std::size_t elencate, Scaricate& scaricate, std::string& errore);

/// What storing or deleting a card came to: done; refused for the ETag (412); refused for
/// the card itself (400, 403, 409, 413, 415: this card, not the whole sync); or failed.
enum class EsitoScrittura { Fatto, Precondizione, Rifiutata, Errore };

/// What storing or deleting a card came to, with what the server said.
struct Scrittura {
    EsitoScrittura esito = EsitoScrittura::Errore;
    long stato = 0;      // the HTTP status; 0 when no answer came
    std::string etag;    // Fatto: the new card's ETag when the server gave a strong one
    std::string errore;  // Errore: why
};

/// Stores `scheda` at `href`: a new card (`etag` empty: If-None-Match: *) or over the card
/// with that ETag, sent as listed, weak or strong (If-Match). Precondizione when the server
/// refused it for the ETag (412), Rifiutata when it refused the card (400, 403, 409, 413,
/// 415).
Scrittura scriviScheda(Dav& dav, const std::string& href, const std::string& scheda,
                       std::string_view etag);

/// One card to store or delete, as scriviScheda or eliminaScheda would.
struct ScritturaDaFare {
    std::string href;
    const std::string* scheda = nullptr;  // the card to store; nullptr: delete it
    std::string etag;
};

/// Stores and deletes the cards `daFare` as scriviScheda and eliminaScheda do, several in
/// flight at once where that measures faster (inVolo), handing each outcome to `fatta` in
/// their order; after `fatta` returns false no more is handed on.
void scriviSchede(Dav& dav, const std::vector<ScritturaDaFare>& daFare,
                  const std::function<bool(std::size_t, Scrittura&)>& fatta);

/// Deletes the card at `href` if it still has `etag` (If-Match). Fatto also when it is
/// gone already; Precondizione on 412; Rifiutata on 400, 403 or 409.
Scrittura eliminaScheda(Dav& dav, const std::string& href, std::string_view etag);

/// The text of an HTTP status the sync stopped on, in one line; throws std::bad_alloc when
/// memory runs out.
std::string testoStatoHttp(long stato);
