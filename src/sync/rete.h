#pragma once

// What differs between platforms in talking to a CardDAV server: HTTP (with TLS and
// authentication) and reading WebDAV's XML answers. rete_posix.cpp uses libcurl and expat,
// rete_windows.cpp WinHTTP and XmlLite.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// What invia says when a server asks for the password in the clear where it may not go.
inline constexpr const char* testoBasicInChiaro =
    "il server chiede la password in chiaro su una connessione non cifrata: usare https://";

class LettoreXml;

/// One HTTP request.
struct RichiestaHttp {
    std::string metodo;
    std::string url;  // scheme, host (and port) and path, without user or password
    std::vector<std::string> intestazioni;  // "Name: value"
    std::string corpo;
    // The password may go in the clear (HTTP Basic): over https, or to the loopback.
    bool basicAmmessa = false;
    // Where a multistatus answer (207, with an XML Content-Type) is read as it arrives,
    // instead of being kept whole in the answer's body; nullptr: every body is kept.
    LettoreXml* lettore = nullptr;
};

/// What the server answered.
struct RispostaHttp {
    long stato = 0;
    std::string corpo;     // empty when `letta`
    bool letta = false;    // the body went to the request's lettore, not to `corpo`
    std::string etag;      // the ETag header, empty when there is none
    std::string location;  // the Location header, empty when there is none
    std::string riprova;   // the Retry-After header, empty when there is none
};

/// What one of several requests sent at once came to: as ConnessioneHttp::invia says it.
struct EsitoHttp {
    bool riuscita = false;  // an answer came, in `risposta`; else `errore` says why
    RispostaHttp risposta;
    std::string errore;
};

/// The scheme a server asks the password with.
enum class SchemaHttp { Ignoto, Basic, Digest };

struct ImplHttp;

/// A connection to one server, kept open across requests, with the credentials it sends
/// (HTTP Basic or Digest, as the server asks) when the server asks for them.
class ConnessioneHttp {
public:
    /// Ready to send; `utente` empty: no credentials. Never fails.
    ConnessioneHttp(std::string utente, std::string password);
    ~ConnessioneHttp();
    ConnessioneHttp(const ConnessioneHttp&) = delete;
    ConnessioneHttp& operator=(const ConnessioneHttp&) = delete;

    /// Sends `richiesta` and reads the whole answer into `risposta` (redirections are not
    /// followed), a multistatus into richiesta.lettore where one is given (risposta.letta;
    /// one that is not well-formed stops the answer there, and the lettore says so). False
    /// when no whole answer came (`errore`: one line saying why: unreachable, TLS, timed
    /// out, cut short, over dimensioneMassimaRisposta, on POSIX a library of the sync that
    /// cannot be loaded), and when the server asks for the password with Basic only where
    /// richiesta.basicAmmessa is false (nothing sent). Rethrows what the lettore throws. Certificates are checked against the system's store, or on POSIX
    /// the file that CURL_CA_BUNDLE, else SSL_CERT_FILE, names (Windows has its own store
    /// only).
    bool invia(const RichiestaHttp& richiesta, RispostaHttp& risposta, std::string& errore);

    /// Sends `richieste`, up to `quante` in flight at once, each on a connection of its own
    /// (HTTP/2 streams of one where the server offers it; on Windows one at a time), each
    /// as invia sends it and says what it came to: the outcomes in the same order. Throws
    /// std::bad_alloc when memory runs out (what was in flight is then dropped).
    /// Rethrows what a lettore throws, likewise.
    std::vector<EsitoHttp> inviaInsieme(const std::vector<RichiestaHttp>& richieste,
                                        std::size_t quante);

    /// The number of requests sent so far, authentication round trips included.
    std::size_t richieste() const;

    /// The scheme the server asked the password with, as the answers so far showed it;
    /// Ignoto until one asked. Never fails.
    SchemaHttp schema() const;

    /// Sends the credentials with `schema` from the first request, as a past sync learnt it
    /// (Basic only where a request allows it in the clear; Digest still needs a challenge,
    /// which the first answer brings). A server that now asks otherwise is asked again
    /// once, as it asks. Never fails.
    void presumiSchema(SchemaHttp schema);

private:
    std::unique_ptr<ImplHttp> impl;
};

/// Waits `secondi` seconds (a busy server asked for it); never fails.
void aspetta(long secondi);

/// The registrable domain of the host name `host` (without port) by the Public Suffix
/// List, "example.com" for "p01-contacts.example.com"; empty for an IP address, a public
/// suffix itself, or where no list can be had (on POSIX libpsl loaded at the first call;
/// Windows has none). Throws std::bad_alloc when memory runs out.
std::string dominioRegistrabile(const std::string& host);

/// The most bytes the body of one answer may hold, after decompression. A listing of
/// 100,000 cards is some 30 MB, and a multiget brings 100 cards, photos included; an answer
/// past this bound comes from no address book (a gzip bomb, a server that never ends).
inline constexpr std::size_t dimensioneMassimaRisposta = std::size_t{256} << 20;

/// What invia says of an answer larger than dimensioneMassimaRisposta.
inline constexpr const char* testoRispostaTroppoGrande =
    "risposta del server troppo grande (oltre 256 MiB)";

/// The deepest an XML answer may nest its elements, the root being 1: a WebDAV answer
/// nests seven or so.
inline constexpr std::size_t profonditaMassimaXml = 256;

/// An XML element: its namespace URI, its local name, its own text (character data and
/// CDATA, entities and character references replaced) and its child elements.
struct NodoXml {
    std::string ns;
    std::string nome;
    std::string testo;
    std::vector<NodoXml> figli;

    NodoXml() = default;
    NodoXml(const NodoXml&) = default;
    NodoXml(NodoXml&&) noexcept = default;
    NodoXml& operator=(const NodoXml&) = default;
    NodoXml& operator=(NodoXml&&) noexcept = default;
    /// Frees the tree from a list of its nodes, not by one call per level, so that however
    /// deep it is the stack does not run out; never fails.
    ~NodoXml();
};

inline NodoXml::~NodoXml() {
    if (figli.empty()) return;
    // Each node taken from the list gives its children to the list and then goes with
    // children that have none left. Should the list find no memory, what is left is freed
    // by the same destructor, level by level.
    try {
        std::vector<NodoXml> daLiberare = std::move(figli);
        while (!daLiberare.empty()) {
            NodoXml ultimo = std::move(daLiberare.back());
            daLiberare.pop_back();
            for (NodoXml& figlio : ultimo.figli)
                if (!figlio.figli.empty()) daLiberare.push_back(std::move(figlio));
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): freed level by level instead
    }
}

struct ImplXml;

/// An XML document read piece by piece as it arrives, with no network access and no entity
/// of its own expanded, into the tree of its root element; each child of the root, once
/// whole, can be handed on and leave the tree, so that what is kept is one child at a time.
class LettoreXml {
public:
    /// Ready for the first piece; `figlio`, when given, receives the root (named, without
    /// the children handed on and without its own text, which is then not kept) and each
    /// child of it as soon as the child's end tag is read, and the child then leaves the
    /// tree. Never fails.
    explicit LettoreXml(std::function<void(const NodoXml&, NodoXml&)> figlio = {});
    ~LettoreXml();
    LettoreXml(const LettoreXml&) = delete;
    LettoreXml& operator=(const LettoreXml&) = delete;

    /// Reads the next piece of the document (a piece may end anywhere, inside a tag, an
    /// entity or a UTF-8 sequence). False when what was read is not well-formed, nests
    /// deeper than profonditaMassimaXml, or (on POSIX) the XML library cannot be loaded
    /// (on Windows, which reads the document at its end, these show at fine); from then on
    /// every call is false. Rethrows what `figlio` throws; throws std::bad_alloc when
    /// memory runs out.
    bool leggi(std::string_view pezzo);

    /// The document ends: true when it was whole and well-formed. Fails and throws as leggi.
    bool fine();

    /// The root as read so far (its children but those handed on); never fails.
    NodoXml& radice();

    /// The bytes read so far; never fails.
    std::size_t letti() const;

private:
    std::unique_ptr<ImplXml> impl;
};

/// Parses the XML document `xml` into the tree of its root element, with no network access
/// and no entity of its own expanded; false when it is not well-formed, when it nests
/// deeper than profonditaMassimaXml (or, on POSIX, when the XML library cannot be loaded,
/// which the connection's first request says). Throws std::bad_alloc when memory runs out.
bool leggiXml(std::string_view xml, NodoXml& radice);
