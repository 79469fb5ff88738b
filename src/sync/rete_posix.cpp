#include "sync/rete.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// libcurl is loaded when the first request is sent, not linked: with it and the libraries it
// needs a start of the program costs several times more, and only a sync uses it. Its header
// gives the types and constants; these are the few functions the program calls.
constexpr const char* libreriaCurl = "libcurl.so.4";

struct FunzioniCurl {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
};

template <typename F>
bool trova(void* libreria, const char* nomeLibreria, const char* nome, F& funzione,
           std::string& errore) {
    // POSIX gives dlsym's result as an object pointer; it is the function's address.
    void* indirizzo = dlsym(libreria, nome);
    if (indirizzo == nullptr) {
        errore = std::string("errore di rete: ") + nomeLibreria + " non ha " + nome;
        return false;
    }
    funzione = reinterpret_cast<F>(indirizzo);
    return true;
}

// Opens the library `nome`, which then stays loaded until the program ends; nullptr, with
// `errore` naming it and saying why, when it cannot be loaded.
void* apriLibreria(const char* nome, std::string& errore) {
    void* libreria = dlopen(nome, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (libreria == nullptr) {
        const char* perche = dlerror();
        errore = std::string("errore di rete: impossibile caricare ") + nome +
                 (perche != nullptr ? std::string(" (") + perche + ")" : std::string());
    }
    return libreria;
}

// expat, the XML parser, is loaded at run time too: only a sync reads XML.
constexpr const char* libreriaExpat = "libexpat.so.1";

struct FunzioniExpat {
    XML_Parser (*parserCreateNS)(const XML_Char*, XML_Char) = nullptr;
    void (*setUserData)(XML_Parser, void*) = nullptr;
    void (*setElementHandler)(XML_Parser, XML_StartElementHandler, XML_EndElementHandler) = nullptr;
    void (*setCharacterDataHandler)(XML_Parser, XML_CharacterDataHandler) = nullptr;
    int (*setParamEntityParsing)(XML_Parser, enum XML_ParamEntityParsing) = nullptr;
    enum XML_Status (*parse)(XML_Parser, const char*, int, int) = nullptr;
    enum XML_Status (*stopParser)(XML_Parser, XML_Bool) = nullptr;
    void (*parserFree)(XML_Parser) = nullptr;
};

// Loads expat into `f`; false, with `errore` naming the library and why, when it cannot.
bool caricaExpat(FunzioniExpat& f, std::string& errore) {
    void* libreria = apriLibreria(libreriaExpat, errore);
    if (libreria == nullptr) return false;
    const char* n = libreriaExpat;
    const bool trovate = trova(libreria, n, "XML_ParserCreateNS", f.parserCreateNS, errore) &&
                         trova(libreria, n, "XML_SetUserData", f.setUserData, errore) &&
                         trova(libreria, n, "XML_SetElementHandler", f.setElementHandler, errore) &&
                         trova(libreria, n, "XML_SetCharacterDataHandler",
                               f.setCharacterDataHandler, errore) &&
                         trova(libreria, n, "XML_SetParamEntityParsing", f.setParamEntityParsing,
                               errore) &&
                         trova(libreria, n, "XML_Parse", f.parse, errore) &&
                         trova(libreria, n, "XML_StopParser", f.stopParser, errore) &&
                         trova(libreria, n, "XML_ParserFree", f.parserFree, errore);
    dlclose(libreria);
    return trovate;
}

// Loads libcurl into `f`; false, with `errore` naming the library and why, when it cannot.
// The library stays loaded until the program ends: the TLS libraries it brings register
// handlers that run at exit.
bool caricaCurl(FunzioniCurl& f, std::string& errore) {
    void* libreria = apriLibreria(libreriaCurl, errore);
    if (libreria == nullptr) return false;
    const char* n = libreriaCurl;
    const bool trovate = trova(libreria, n, "curl_global_init", f.globalInit, errore) &&
                         trova(libreria, n, "curl_easy_init", f.easyInit, errore) &&
                         trova(libreria, n, "curl_easy_cleanup", f.easyCleanup, errore) &&
                         trova(libreria, n, "curl_easy_reset", f.easyReset, errore) &&
                         trova(libreria, n, "curl_easy_setopt", f.easySetopt, errore) &&
                         trova(libreria, n, "curl_easy_perform", f.easyPerform, errore) &&
                         trova(libreria, n, "curl_easy_getinfo", f.easyGetinfo, errore) &&
                         trova(libreria, n, "curl_easy_strerror", f.easyStrerror, errore) &&
                         trova(libreria, n, "curl_slist_append", f.slistAppend, errore) &&
                         trova(libreria, n, "curl_slist_free_all", f.slistFreeAll, errore);
    dlclose(libreria);
    if (!trovate) f = FunzioniCurl{};
    // expat is checked here too, so that a missing one is said as such before any answer
    // needs reading; leggiXml loads it again, which then cannot fail.
    FunzioniExpat expat;
    return trovate && caricaExpat(expat, errore);
}

}  // namespace

struct ImplHttp {
    FunzioniCurl f;
    CURL* curl = nullptr;
    std::string utente;
    std::string password;
    std::size_t richieste = 0;
    // What the server asked for last: once known, credentials go with the first request.
    unsigned long autenticazione = CURLAUTH_BASIC | CURLAUTH_DIGEST;
    bool conNonce = false;  // the handle holds a Digest challenge a request was let in with
    std::string certificati;  // CURL_CA_BUNDLE, else SSL_CERT_FILE; empty: libcurl's default
};

namespace {

// An answer as libcurl gives it to the callbacks below, and what stopped them. No exception
// leaves a callback: libcurl's frames are C; a callback that cannot go on says why here and
// returns what makes libcurl stop.
struct Ricezione {
    RispostaHttp* risposta = nullptr;
    LettoreXml* lettore = nullptr;  // where a multistatus goes, if anywhere
    long stato = 0;       // of the answer whose headers came last
    bool xml = false;     // its Content-Type names XML
    std::size_t ricevuti = 0;  // the bytes of its body, after decompression
    bool troppoGrande = false;
    bool senzaMemoria = false;
    bool xmlErrato = false;  // the lettore refused what came
    std::exception_ptr eccezione;  // what the lettore threw
};

std::size_t scriviCorpo(char* dati, std::size_t dimensione, std::size_t quanti, void* utente) {
    auto* r = static_cast<Ricezione*>(utente);
    const std::size_t n = dimensione * quanti;
    if (n > dimensioneMassimaRisposta - r->ricevuti) {
        r->troppoGrande = true;
        return 0;
    }
    // A multistatus is read as it comes, so that its body is never held whole; any other
    // body (an error page, a 401) is kept as it is.
    if (r->ricevuti == 0)
        r->risposta->letta = r->lettore != nullptr && r->stato == 207 && r->xml;
    r->ricevuti += n;
    try {
        if (!r->risposta->letta) {
            r->risposta->corpo.append(dati, n);
        } else if (!r->lettore->leggi(std::string_view(dati, n))) {
            r->xmlErrato = true;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        r->senzaMemoria = true;
        return 0;
    } catch (...) {
        r->eccezione = std::current_exception();
        return 0;
    }
    return n;
}

// An answer's header lines: only the status, Content-Type, ETag, Location and Retry-After
// matter, of the last answer (the one after authentication), whose body is the only one
// kept.
void leggiRigaIntestazione(std::string_view riga, Ricezione& r) {
    RispostaHttp* risposta = r.risposta;
    if (riga.starts_with("HTTP/")) {
        risposta->etag.clear();
        risposta->location.clear();
        risposta->riprova.clear();
        risposta->corpo.clear();
        risposta->letta = false;
        r.ricevuti = 0;
        r.xml = false;
        const std::size_t spazio = riga.find(' ');
        r.stato = spazio == std::string_view::npos
                      ? 0
                      : std::strtol(std::string(riga.substr(spazio + 1, 3)).c_str(), nullptr, 10);
        return;
    }
    const std::size_t duePunti = riga.find(':');
    if (duePunti != std::string_view::npos) {
        std::string nome(riga.substr(0, duePunti));
        for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view valore = riga.substr(duePunti + 1);
        while (!valore.empty() && (valore.front() == ' ' || valore.front() == '\t'))
            valore.remove_prefix(1);
        while (!valore.empty() &&
               (valore.back() == '\r' || valore.back() == '\n' || valore.back() == ' '))
            valore.remove_suffix(1);
        if (nome == "etag") {
            risposta->etag = valore;
        } else if (nome == "location") {
            risposta->location = valore;
        } else if (nome == "retry-after") {
            risposta->riprova = valore;
        } else if (nome == "content-type") {
            // application/xml, text/xml, or a +xml type of its own.
            std::string tipo(valore.substr(0, valore.find(';')));
            for (char& c : tipo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            while (!tipo.empty() && (tipo.back() == ' ' || tipo.back() == '\t')) tipo.pop_back();
            r.xml = tipo == "application/xml" || tipo == "text/xml" || tipo.ends_with("+xml");
        }
    }
}

std::size_t leggiIntestazione(char* dati, std::size_t dimensione, std::size_t quanti,
                              void* utente) {
    auto* r = static_cast<Ricezione*>(utente);
    try {
        leggiRigaIntestazione(std::string_view(dati, dimensione * quanti), *r);
    } catch (...) {
        r->senzaMemoria = true;
        return 0;
    }
    return dimensione * quanti;
}

// Called by libcurl just before each request goes on a connection, authentication round
// trips and a request sent again included. (Counting the header blocks of a verbose
// transfer would do too, but verbose mode makes libcurl format every line it could tell.)
int contaRichieste(void* utente, char*, char*, int, int) {
    ++*static_cast<std::size_t*>(utente);
    return CURL_PREREQFUNC_OK;
}

std::string perche(const FunzioniCurl& f, CURLcode codice) {
    switch (codice) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "server non raggiungibile";
        case CURLE_OPERATION_TIMEDOUT:
            return "il server non risponde (tempo scaduto)";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return std::string("errore TLS: ") + f.easyStrerror(codice);
        default:
            return std::string("errore di rete: ") + f.easyStrerror(codice);
    }
}

}  // namespace

// The tree being built while expat reads: the open elements, innermost last. As with
// libcurl, no exception leaves a handler: one that cannot go on stops the parser and says
// why here, and leggi throws it once expat has returned.
struct ImplXml {
    FunzioniExpat f;
    XML_Parser lettore = nullptr;
    NodoXml radice;
    std::function<void(const NodoXml&, NodoXml&)> figlio;
    std::vector<NodoXml*> aperti;
    std::size_t letti = 0;
    bool radiceVista = false;
    bool fermata = false;  // a handler stopped the parser
    bool fallita = false;  // nothing more is read
    bool senzaMemoria = false;
    std::exception_ptr eccezione;  // what `figlio` threw
};

namespace {

void ferma(ImplXml& l) {
    if (!l.fermata) l.f.stopParser(l.lettore, XML_FALSE);
    l.fermata = true;
}

// expat gives a namespaced name as "URI\nlocal", or "local" for no namespace.
void apriNodo(ImplXml* l, const XML_Char* nome) {
    NodoXml* nodo = nullptr;
    if (l->aperti.empty()) {
        l->radiceVista = true;
        nodo = &l->radice;
    } else {
        l->aperti.back()->figli.emplace_back();
        nodo = &l->aperti.back()->figli.back();
    }
    const std::string_view completo(nome);
    const std::size_t a = completo.find('\n');
    if (a == std::string_view::npos) {
        nodo->nome = completo;
    } else {
        nodo->ns = completo.substr(0, a);
        nodo->nome = completo.substr(a + 1);
    }
    l->aperti.push_back(nodo);
}

void inizio(void* dati, const XML_Char* nome, const XML_Char** /*attributi*/) {
    auto* l = static_cast<ImplXml*>(dati);
    if (l->fermata) return;
    if (l->aperti.size() >= profonditaMassimaXml) {
        ferma(*l);
        return;
    }
    try {
        // Room for the path first, so that a node is never made without its place there.
        l->aperti.reserve(l->aperti.size() + 1);
        apriNodo(l, nome);
    } catch (...) {
        l->senzaMemoria = true;
        ferma(*l);
    }
}

void fine(void* dati, const XML_Char* /*nome*/) {
    auto* l = static_cast<ImplXml*>(dati);
    if (l->fermata || l->aperti.empty()) return;
    l->aperti.pop_back();
    if (l->aperti.size() != 1 || !l->figlio) return;
    // A child of the root is whole: it goes to the reader's owner, and out of the tree.
    try {
        l->figlio(l->radice, l->radice.figli.back());
    } catch (const std::bad_alloc&) {
        l->senzaMemoria = true;
        ferma(*l);
        return;
    } catch (...) {
        l->eccezione = std::current_exception();
        ferma(*l);
        return;
    }
    l->radice.figli.pop_back();
}

void caratteri(void* dati, const XML_Char* testo, int lunghezza) {
    auto* l = static_cast<ImplXml*>(dati);
    // The root's own text, between children handed on, is not kept: it would grow with the
    // whole document.
    if (l->fermata || l->aperti.empty() || (l->figlio && l->aperti.size() == 1)) return;
    try {
        l->aperti.back()->testo.append(testo, static_cast<std::size_t>(lunghezza));
    } catch (...) {
        l->senzaMemoria = true;
        ferma(*l);
    }
}

// Makes the parser of `l` at its first piece; false when expat cannot be had.
bool avviaLettore(ImplXml& l) {
    std::string errore;
    if (!caricaExpat(l.f, errore)) return false;
    l.lettore = l.f.parserCreateNS("UTF-8", '\n');
    if (l.lettore == nullptr) return false;
    l.f.setUserData(l.lettore, &l);
    l.f.setElementHandler(l.lettore, inizio, fine);
    l.f.setCharacterDataHandler(l.lettore, caratteri);
    // No external entity is ever loaded: the answer is read as it stands.
    l.f.setParamEntityParsing(l.lettore, XML_PARAM_ENTITY_PARSING_NEVER);
    return true;
}

// Gives expat the piece `pezzo`, the document's last when `ultimo`.
bool analizza(ImplXml& l, std::string_view pezzo, bool ultimo) {
    if (l.fallita) return false;
    if (l.lettore == nullptr && !avviaLettore(l)) {
        l.fallita = true;
        return false;
    }
    // expat takes an int for a length: a larger piece goes in parts.
    constexpr std::size_t parteMassima = std::size_t{1} << 30;
    do {
        const std::size_t n = std::min(pezzo.size(), parteMassima);
        const bool finale = ultimo && n == pezzo.size();
        const bool letta = l.f.parse(l.lettore, pezzo.data(), static_cast<int>(n),
                                     finale ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        pezzo.remove_prefix(n);
        l.letti += n;
        if (l.senzaMemoria || l.eccezione || !letta || l.fermata) l.fallita = true;
        if (l.senzaMemoria) throw std::bad_alloc();
        if (l.eccezione) std::rethrow_exception(std::exchange(l.eccezione, nullptr));
        if (l.fallita) return false;
    } while (!pezzo.empty());
    if (ultimo && !l.radiceVista) l.fallita = true;
    return !l.fallita;
}

}  // namespace

ConnessioneHttp::ConnessioneHttp(std::string utente, std::string password)
    : impl(std::make_unique<ImplHttp>()) {
    impl->utente = std::move(utente);
    impl->password = std::move(password);
}

ConnessioneHttp::~ConnessioneHttp() {
    if (impl->curl != nullptr) impl->f.easyCleanup(impl->curl);
    // The password leaves no copy behind in memory that is given back.
    std::fill(impl->password.begin(), impl->password.end(), '\0');
}

std::size_t ConnessioneHttp::richieste() const { return impl->richieste; }

SchemaHttp ConnessioneHttp::schema() const {
    if (impl->autenticazione == CURLAUTH_DIGEST) return SchemaHttp::Digest;
    if (impl->autenticazione == CURLAUTH_BASIC) return SchemaHttp::Basic;
    return SchemaHttp::Ignoto;
}

void ConnessioneHttp::presumiSchema(SchemaHttp schema) {
    impl->autenticazione = schema == SchemaHttp::Digest  ? CURLAUTH_DIGEST
                           : schema == SchemaHttp::Basic ? CURLAUTH_BASIC
                                                         : CURLAUTH_BASIC | CURLAUTH_DIGEST;
}

namespace {

// The options every request of the connection goes with, set on its handle when it is
// made and again after a reset.
void impostaFisse(ImplHttp& impl) {
    const FunzioniCurl& f = impl.f;
    CURL* curl = impl.curl;
    f.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    f.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    f.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    f.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    f.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    f.easySetopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    f.easySetopt(curl, CURLOPT_USERAGENT, "rubrica");
    // Set only when named: the handle keeps libcurl's own default otherwise.
    if (!impl.certificati.empty()) f.easySetopt(curl, CURLOPT_CAINFO, impl.certificati.c_str());
    f.easySetopt(curl, CURLOPT_WRITEFUNCTION, scriviCorpo);
    f.easySetopt(curl, CURLOPT_HEADERFUNCTION, leggiIntestazione);
    f.easySetopt(curl, CURLOPT_PREREQFUNCTION, contaRichieste);
    f.easySetopt(curl, CURLOPT_PREREQDATA, &impl.richieste);
}

// True when the transfer that ended in `esito` went on a connection kept from an earlier
// request and died before a byte of its answer came: the server (or a relay on the way)
// had closed it, idle, without saying so.
bool mortaPrimaDellaRisposta(const FunzioniCurl& f, CURL* curl, CURLcode esito,
                             const Ricezione& ricezione) {
    if (esito != CURLE_RECV_ERROR && esito != CURLE_SEND_ERROR && esito != CURLE_GOT_NOTHING)
        return false;
    long nuove = -1;
    long intestazioni = -1;
    f.easyGetinfo(curl, CURLINFO_NUM_CONNECTS, &nuove);
    f.easyGetinfo(curl, CURLINFO_HEADER_SIZE, &intestazioni);
    return nuove == 0 && intestazioni == 0 && ricezione.ricevuti == 0;
}

}  // namespace

bool ConnessioneHttp::invia(const RichiestaHttp& richiesta, RispostaHttp& risposta,
                            std::string& errore) {
    risposta = RispostaHttp{};
    if (impl->curl == nullptr) {
        if (impl->f.easyInit == nullptr) {
            if (!caricaCurl(impl->f, errore)) return false;
            impl->f.globalInit(CURL_GLOBAL_DEFAULT);
        }
        impl->curl = impl->f.easyInit();
        if (impl->curl == nullptr) {
            errore = "errore di rete: libcurl non si avvia";
            return false;
        }
        const char* ca = std::getenv("CURL_CA_BUNDLE");
        if (ca == nullptr || *ca == '\0') ca = std::getenv("SSL_CERT_FILE");
        if (ca != nullptr) impl->certificati = ca;
        impostaFisse(*impl);
    }
    CURL* curl = impl->curl;
    const FunzioniCurl& f = impl->f;
    // The handle is not reset between requests: it keeps what authentication learnt (the
    // Digest nonce, counted on with each request), so that once the scheme is known each
    // request goes with its credentials, with no 401 before it and no body sent twice.
    // Every option that differs between requests is therefore set for each; the others
    // stay as impostaFisse set them.
    curl_slist* intestazioni = nullptr;
    // No "Expect: 100-continue" wait before each body.
    intestazioni = f.slistAppend(intestazioni, "Expect:");
    for (const std::string& riga : richiesta.intestazioni)
        intestazioni = f.slistAppend(intestazioni, riga.c_str());
    Ricezione ricezione;
    ricezione.risposta = &risposta;
    ricezione.lettore = richiesta.lettore;
    const auto imposta = [&] {
        f.easySetopt(curl, CURLOPT_URL, richiesta.url.c_str());
        if (richiesta.metodo == "DELETE" || richiesta.metodo == "GET") {
            f.easySetopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            f.easySetopt(curl, CURLOPT_POSTFIELDS, richiesta.corpo.data());
            f.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(richiesta.corpo.size()));
        }
        f.easySetopt(curl, CURLOPT_CUSTOMREQUEST, richiesta.metodo.c_str());
        f.easySetopt(curl, CURLOPT_HTTPHEADER, intestazioni);
        f.easySetopt(curl, CURLOPT_WRITEDATA, &ricezione);
        f.easySetopt(curl, CURLOPT_HEADERDATA, &ricezione);
    };
    imposta();
    bool ripetuta = false;        // sent again on a new connection
    bool riautenticata = false;   // sent again with the scheme the server asked for
    CURLcode esito = CURLE_OK;
    for (;;) {
        // Where the password may not go in the clear only Digest answers a challenge; with
        // two schemes, or Digest alone, libcurl sends the first request without credentials.
        const unsigned long ammesse = richiesta.basicAmmessa ? impl->autenticazione
                                         : impl->autenticazione & ~CURLAUTH_BASIC;
        const bool conCredenziali = !impl->utente.empty() && ammesse != 0;
        f.easySetopt(curl, CURLOPT_USERNAME, conCredenziali ? impl->utente.c_str() : nullptr);
        f.easySetopt(curl, CURLOPT_PASSWORD, conCredenziali ? impl->password.c_str() : nullptr);
        f.easySetopt(curl, CURLOPT_HTTPAUTH, conCredenziali ? ammesse : CURLAUTH_BASIC);
        f.easySetopt(curl, CURLOPT_FRESH_CONNECT, ripetuta ? 1L : 0L);
        risposta = RispostaHttp{};
        ricezione.ricevuti = 0;
        esito = f.easyPerform(curl);
        if (ricezione.senzaMemoria || ricezione.troppoGrande || ricezione.xmlErrato ||
            ricezione.eccezione)
            break;
        // A kept connection that died before its answer: every request of the sync can be
        // sent again (the listings only read; each PUT and DELETE is conditional, so the
        // repeat of one carried out already is answered 412 or 404, which the sync takes as
        // a card changed meanwhile or gone), once, on a new connection.
        if (!ripetuta && mortaPrimaDellaRisposta(f, curl, esito, ricezione)) {
            ripetuta = true;
            continue;
        }
        if (esito != CURLE_OK) break;
        long stato = 0;
        f.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &stato);
        long offerte = 0;
        f.easyGetinfo(curl, CURLINFO_HTTPAUTH_AVAIL, &offerte);
        const unsigned long prima = impl->autenticazione;
        if ((offerte & CURLAUTH_DIGEST) != 0) impl->autenticazione = CURLAUTH_DIGEST;
        else if ((offerte & CURLAUTH_BASIC) != 0) impl->autenticazione = CURLAUTH_BASIC;
        // A scheme presumed from a past sync that the server no longer takes: asked again,
        // once, as it asks now.
        const auto offerto = static_cast<unsigned long>(offerte);
        if (stato == 401 && conCredenziali && !riautenticata && offerto != 0 &&
            (offerto & ammesse) == 0 && impl->autenticazione != prima) {
            riautenticata = true;
            continue;
        }
        // A Digest challenge that the server no longer takes, without saying it is stale:
        // the handle forgets it and the request starts again from a new challenge, once.
        const bool digest = conCredenziali && ammesse == CURLAUTH_DIGEST;
        if (stato == 401 && digest && impl->conNonce && !riautenticata) {
            riautenticata = true;
            impl->conNonce = false;
            f.easyReset(curl);
            impostaFisse(*impl);
            imposta();
            continue;
        }
        impl->conNonce = digest && stato != 401;
        break;
    }
    f.easySetopt(curl, CURLOPT_HTTPHEADER, nullptr);
    f.slistFreeAll(intestazioni);
    if (ricezione.senzaMemoria) throw std::bad_alloc();
    if (ricezione.eccezione) std::rethrow_exception(ricezione.eccezione);
    // A multistatus that is not well-formed was stopped where that showed: the answer came,
    // and the lettore says what it is.
    if (ricezione.xmlErrato) esito = CURLE_OK;
    if (ricezione.troppoGrande) {
        risposta = RispostaHttp{};
        errore = testoRispostaTroppoGrande;
        return false;
    }
    if (esito != CURLE_OK) {
        errore = perche(f, esito);
        return false;
    }
    f.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &risposta.stato);
    if (risposta.stato == 401 && !impl->utente.empty() && !richiesta.basicAmmessa &&
        impl->autenticazione == CURLAUTH_BASIC) {
        errore = testoBasicInChiaro;
        return false;
    }
    return true;
}

namespace {

// libpsl, the Public Suffix List's reader that libcurl brings, loaded when a discovery needs
// it. Its header is not needed for these three functions: its context is opaque.
constexpr const char* libreriaPsl = "libpsl.so.5";

struct ContestoPsl;

struct FunzioniPsl {
    ContestoPsl* (*ultima)(const char*) = nullptr;
    const char* (*registrabile)(const ContestoPsl*, const char*) = nullptr;
    void (*libera)(ContestoPsl*) = nullptr;
};

bool caricaPsl(FunzioniPsl& f) {
    std::string errore;
    void* libreria = apriLibreria(libreriaPsl, errore);
    if (libreria == nullptr) return false;
    const bool trovate = trova(libreria, libreriaPsl, "psl_latest", f.ultima, errore) &&
                         trova(libreria, libreriaPsl, "psl_registrable_domain", f.registrabile,
                               errore) &&
                         trova(libreria, libreriaPsl, "psl_free", f.libera, errore);
    dlclose(libreria);
    return trovate;
}

}  // namespace

void aspetta(long secondi) {
    timespec resto{secondi, 0};
    // A signal that ends the sync ends the program; any other one the wait goes on past.
    while (nanosleep(&resto, &resto) != 0 && errno == EINTR) {
    }
}

std::string dominioRegistrabile(const std::string& host) {
    std::string nome = host;
    for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!nome.empty() && nome.back() == '.') nome.pop_back();
    // An IP address has no domain: four numbers, or an IPv6 address (written in brackets).
    if (nome.empty() || nome.find_first_not_of("0123456789.") == std::string::npos ||
        nome.find_first_of(":[]") != std::string::npos)
        return {};
    FunzioniPsl f;
    if (!caricaPsl(f)) return {};
    // The newest list the system has (Debian's publicsuffix), else the library's own.
    ContestoPsl* contesto = f.ultima(nullptr);
    if (contesto == nullptr) return {};
    const char* dominio = f.registrabile(contesto, nome.c_str());
    std::string uscita;
    try {
        if (dominio != nullptr) uscita = dominio;
    } catch (...) {
        f.libera(contesto);
        throw;
    }
    f.libera(contesto);
    return uscita;
}

LettoreXml::LettoreXml(std::function<void(const NodoXml&, NodoXml&)> figlio)
    : impl(std::make_unique<ImplXml>()) {
    impl->figlio = std::move(figlio);
}

LettoreXml::~LettoreXml() {
    if (impl->lettore != nullptr) impl->f.parserFree(impl->lettore);
}

bool LettoreXml::leggi(std::string_view pezzo) { return analizza(*impl, pezzo, false); }

bool LettoreXml::fine() { return analizza(*impl, {}, true); }

NodoXml& LettoreXml::radice() { return impl->radice; }

std::size_t LettoreXml::letti() const { return impl->letti; }

bool leggiXml(std::string_view xml, NodoXml& radice) {
    radice = NodoXml{};
    LettoreXml lettore;
    if (!lettore.leggi(xml) || !lettore.fine()) return false;
    radice = std::move(lettore.radice());
    return true;
}
