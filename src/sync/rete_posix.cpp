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
#include <limits>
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
    CURLM* (*multiInit)() = nullptr;
    CURLMcode (*multiCleanup)(CURLM*) = nullptr;
    CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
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
                         trova(libreria, n, "curl_slist_free_all", f.slistFreeAll, errore) &&
                         trova(libreria, n, "curl_multi_init", f.multiInit, errore) &&
                         trova(libreria, n, "curl_multi_cleanup", f.multiCleanup, errore) &&
                         trova(libreria, n, "curl_multi_add_handle", f.multiAddHandle, errore) &&
                         trova(libreria, n, "curl_multi_remove_handle", f.multiRemoveHandle,
                               errore) &&
                         trova(libreria, n, "curl_multi_perform", f.multiPerform, errore) &&
                         trova(libreria, n, "curl_multi_poll", f.multiPoll, errore) &&
                         trova(libreria, n, "curl_multi_info_read", f.multiInfoRead, errore);
    dlclose(libreria);
    if (!trovate) f = FunzioniCurl{};
    // expat is checked here too, so that a missing one is said as such before any answer
    // needs reading; leggiXml loads it again, which then cannot fail.
    FunzioniExpat expat;
    return trovate && caricaExpat(expat, errore);
}

}  // namespace

// One libcurl handle, with what its own authentication state holds.
struct ManigliaCurl {
    CURL* curl = nullptr;
    bool conNonce = false;  // the handle holds a Digest challenge a request was let in with
};

struct ImplHttp {
    FunzioniCurl f;
    ManigliaCurl principale;  // what invia sends with
    // What inviaInsieme sends with: one handle for each request in flight, each with its
    // own connection and its own Digest challenge, kept for the sync's next requests at once.
    CURLM* multi = nullptr;
    std::vector<ManigliaCurl> inVolo;
    std::string utente;
    std::string password;
    std::size_t richieste = 0;
    // What the server asked for last: once known, credentials go with the first request.
    unsigned long autenticazione = CURLAUTH_BASIC | CURLAUTH_DIGEST;
    bool digestAccettato = false;  // a request was let in with Digest on some handle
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
    if (impl->principale.curl != nullptr) impl->f.easyCleanup(impl->principale.curl);
    for (const ManigliaCurl& m : impl->inVolo) impl->f.easyCleanup(m.curl);
    if (impl->multi != nullptr) impl->f.multiCleanup(impl->multi);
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

namespace {

// One request on its way, through the attempts it may take: sent again on a new connection,
// or with the scheme the server asked for.
struct Invio {
    const RichiestaHttp* richiesta = nullptr;
    RispostaHttp* risposta = nullptr;
    ManigliaCurl* maniglia = nullptr;
    curl_slist* intestazioni = nullptr;
    Ricezione ricezione;
    bool ripetuta = false;       // sent again on a new connection
    bool riautenticata = false;  // sent again with the scheme the server asked for
    bool conCredenziali = false;
    unsigned long ammesse = 0;
    CURLcode esito = CURLE_OK;
};

// The options every request on the handle `curl` goes with, set when it is made and again
// after a reset.
void impostaFisse(ImplHttp& impl, CURL* curl) {
    const FunzioniCurl& f = impl.f;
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

// The options of the request `i` that differ between requests, on its handle.
void imposta(ImplHttp& impl, Invio& i) {
    const FunzioniCurl& f = impl.f;
    CURL* curl = i.maniglia->curl;
    const RichiestaHttp& richiesta = *i.richiesta;
    f.easySetopt(curl, CURLOPT_URL, richiesta.url.c_str());
    if (richiesta.metodo == "DELETE" || richiesta.metodo == "GET") {
        f.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        f.easySetopt(curl, CURLOPT_POSTFIELDS, richiesta.corpo.data());
        f.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(richiesta.corpo.size()));
    }
    f.easySetopt(curl, CURLOPT_CUSTOMREQUEST, richiesta.metodo.c_str());
    f.easySetopt(curl, CURLOPT_HTTPHEADER, i.intestazioni);
    f.easySetopt(curl, CURLOPT_WRITEDATA, &i.ricezione);
    f.easySetopt(curl, CURLOPT_HEADERDATA, &i.ricezione);
}

// Readies `i` for its first attempt.
void prepara(ImplHttp& impl, Invio& i) {
    const FunzioniCurl& f = impl.f;
    // The handle is not reset between requests: it keeps what authentication learnt (the
    // Digest nonce, counted on with each request), so that once the scheme is known each
    // request goes with its credentials, with no 401 before it and no body sent twice.
    // Every option that differs between requests is therefore set for each; the others
    // stay as impostaFisse set them.
    // No "Expect: 100-continue" wait before each body.
    i.intestazioni = f.slistAppend(nullptr, "Expect:");
    for (const std::string& riga : i.richiesta->intestazioni)
        i.intestazioni = f.slistAppend(i.intestazioni, riga.c_str());
    i.ricezione = Ricezione{};
    i.ricezione.risposta = i.risposta;
    i.ricezione.lettore = i.richiesta->lettore;
    imposta(impl, i);
}

// Sets what differs from one attempt of `i` to the next.
void tenta(ImplHttp& impl, Invio& i) {
    const FunzioniCurl& f = impl.f;
    CURL* curl = i.maniglia->curl;
    // Where the password may not go in the clear only Digest answers a challenge; with
    // two schemes, or Digest alone, libcurl sends the first request without credentials.
    i.ammesse = i.richiesta->basicAmmessa ? impl.autenticazione
                                          : impl.autenticazione & ~CURLAUTH_BASIC;
    i.conCredenziali = !impl.utente.empty() && i.ammesse != 0;
    f.easySetopt(curl, CURLOPT_USERNAME, i.conCredenziali ? impl.utente.c_str() : nullptr);
    f.easySetopt(curl, CURLOPT_PASSWORD, i.conCredenziali ? impl.password.c_str() : nullptr);
    f.easySetopt(curl, CURLOPT_HTTPAUTH, i.conCredenziali ? i.ammesse : CURLAUTH_BASIC);
    f.easySetopt(curl, CURLOPT_FRESH_CONNECT, i.ripetuta ? 1L : 0L);
    *i.risposta = RispostaHttp{};
    i.ricezione.ricevuti = 0;
}

// After an attempt of `i` that ended in i.esito: true when the request is to be sent again
// (tenta first), false when its outcome stands.
bool ancora(ImplHttp& impl, Invio& i) {
    const FunzioniCurl& f = impl.f;
    CURL* curl = i.maniglia->curl;
    if (i.ricezione.senzaMemoria || i.ricezione.troppoGrande || i.ricezione.xmlErrato ||
        i.ricezione.eccezione)
        return false;
    // A kept connection that died before its answer: every request of the sync can be
    // sent again (the listings only read; each PUT and DELETE is conditional, so the
    // repeat of one carried out already is answered 412 or 404, which the sync takes as
    // a card changed meanwhile or gone), once, on a new connection.
    if (!i.ripetuta && mortaPrimaDellaRisposta(f, curl, i.esito, i.ricezione)) {
        i.ripetuta = true;
        return true;
    }
    if (i.esito != CURLE_OK) return false;
    long stato = 0;
    f.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &stato);
    long offerte = 0;
    f.easyGetinfo(curl, CURLINFO_HTTPAUTH_AVAIL, &offerte);
    const unsigned long prima = impl.autenticazione;
    if ((offerte & CURLAUTH_DIGEST) != 0) impl.autenticazione = CURLAUTH_DIGEST;
    else if ((offerte & CURLAUTH_BASIC) != 0) impl.autenticazione = CURLAUTH_BASIC;
    // A scheme presumed from a past sync that the server no longer takes: asked again,
    // once, as it asks now.
    const auto offerto = static_cast<unsigned long>(offerte);
    if (stato == 401 && i.conCredenziali && !i.riautenticata && offerto != 0 &&
        (offerto & i.ammesse) == 0 && impl.autenticazione != prima) {
        i.riautenticata = true;
        return true;
    }
    // A Digest challenge that the server no longer takes, without saying it is stale:
    // the handle forgets it and the request starts again from a new challenge, once. So
    // also for a handle's first challenge once the password was taken on another: the
    // server dropped that challenge as soon as it gave it.
    const bool digest = i.conCredenziali && i.ammesse == CURLAUTH_DIGEST;
    if (stato == 401 && digest && (i.maniglia->conNonce || impl.digestAccettato) &&
        !i.riautenticata) {
        i.riautenticata = true;
        i.maniglia->conNonce = false;
        f.easyReset(curl);
        impostaFisse(impl, curl);
        imposta(impl, i);
        return true;
    }
    i.maniglia->conNonce = digest && stato != 401;
    impl.digestAccettato = impl.digestAccettato || i.maniglia->conNonce;
    return false;
}

// What the last attempt of `i` came to, as invia says it; the handle lets go of the
// request. Throws std::bad_alloc when memory ran out reading the answer.
bool concludi(ImplHttp& impl, Invio& i, std::string& errore) {
    const FunzioniCurl& f = impl.f;
    CURL* curl = i.maniglia->curl;
    RispostaHttp& risposta = *i.risposta;
    f.easySetopt(curl, CURLOPT_HTTPHEADER, nullptr);
    f.slistFreeAll(i.intestazioni);
    i.intestazioni = nullptr;
    if (i.ricezione.senzaMemoria) throw std::bad_alloc();
    if (i.ricezione.eccezione) std::rethrow_exception(i.ricezione.eccezione);
    // A multistatus that is not well-formed was stopped where that showed: the answer came,
    // and the lettore says what it is.
    if (i.ricezione.xmlErrato) i.esito = CURLE_OK;
    if (i.ricezione.troppoGrande) {
        risposta = RispostaHttp{};
        errore = testoRispostaTroppoGrande;
        return false;
    }
    if (i.esito != CURLE_OK) {
        errore = perche(f, i.esito);
        return false;
    }
    f.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &risposta.stato);
    if (risposta.stato == 401 && !impl.utente.empty() && !i.richiesta->basicAmmessa &&
        impl.autenticazione == CURLAUTH_BASIC) {
        errore = testoBasicInChiaro;
        return false;
    }
    return true;
}

// Makes libcurl ready (loaded at the first request) and `maniglia` a handle; false, with
// `errore`, when it cannot be.
bool pronta(ImplHttp& impl, ManigliaCurl& maniglia, std::string& errore) {
    if (maniglia.curl != nullptr) return true;
    if (impl.f.easyInit == nullptr) {
        if (!caricaCurl(impl.f, errore)) return false;
        impl.f.globalInit(CURL_GLOBAL_DEFAULT);
        const char* ca = std::getenv("CURL_CA_BUNDLE");
        if (ca == nullptr || *ca == '\0') ca = std::getenv("SSL_CERT_FILE");
        if (ca != nullptr) impl.certificati = ca;
    }
    maniglia.curl = impl.f.easyInit();
    if (maniglia.curl == nullptr) {
        errore = "errore di rete: libcurl non si avvia";
        return false;
    }
    impostaFisse(impl, maniglia.curl);
    return true;
}

}  // namespace

bool ConnessioneHttp::invia(const RichiestaHttp& richiesta, RispostaHttp& risposta,
                            std::string& errore) {
    risposta = RispostaHttp{};
    if (!pronta(*impl, impl->principale, errore)) return false;
    Invio i;
    i.richiesta = &richiesta;
    i.risposta = &risposta;
    i.maniglia = &impl->principale;
    prepara(*impl, i);
    do {
        tenta(*impl, i);
        i.esito = impl->f.easyPerform(i.maniglia->curl);
    } while (ancora(*impl, i));
    return concludi(*impl, i, errore);
}

std::vector<EsitoHttp> ConnessioneHttp::inviaInsieme(const std::vector<RichiestaHttp>& richieste,
                                                     std::size_t quante) {
    std::vector<EsitoHttp> esiti(richieste.size());
    const auto unaAllaVolta = [&](std::size_t da) {
        for (std::size_t k = da; k < richieste.size(); ++k)
            esiti[k].riuscita = invia(richieste[k], esiti[k].risposta, esiti[k].errore);
    };
    std::string errore;
    if (quante < 2 || richieste.size() < 2 || !pronta(*impl, impl->principale, errore)) {
        unaAllaVolta(0);
        return esiti;
    }
    const FunzioniCurl& f = impl->f;
    if (impl->multi == nullptr) impl->multi = f.multiInit();
    quante = std::min(quante, richieste.size());
    while (impl->multi != nullptr && impl->inVolo.size() < quante) {
        ManigliaCurl m;
        if (!pronta(*impl, m, errore)) break;
        impl->inVolo.push_back(m);
    }
    // Where libcurl cannot give more handles, the requests go one at a time.
    if (impl->multi == nullptr || impl->inVolo.size() < 2) {
        unaAllaVolta(0);
        return esiti;
    }
    quante = std::min(quante, impl->inVolo.size());

    constexpr std::size_t libera = std::numeric_limits<std::size_t>::max();
    std::vector<Invio> invii(quante);
    std::vector<std::size_t> porta(quante, libera);  // the request each handle carries
    std::size_t prossima = 0;
    std::size_t attive = 0;
    CURLM* multi = impl->multi;
    const auto avvia = [&](std::size_t h) {
        const std::size_t k = prossima++;
        invii[h] = Invio{};
        invii[h].richiesta = &richieste[k];
        invii[h].risposta = &esiti[k].risposta;
        invii[h].maniglia = &impl->inVolo[h];
        porta[h] = k;
        prepara(*impl, invii[h]);
        tenta(*impl, invii[h]);
        f.multiAddHandle(multi, invii[h].maniglia->curl);
        ++attive;
    };
    // The requests in flight are let go of, on the way out of an exception as at the end.
    const auto lascia = [&] {
        for (std::size_t h = 0; h < quante; ++h) {
            if (porta[h] == libera) continue;
            f.multiRemoveHandle(multi, invii[h].maniglia->curl);
            f.easySetopt(invii[h].maniglia->curl, CURLOPT_HTTPHEADER, nullptr);
            f.slistFreeAll(invii[h].intestazioni);
            invii[h].intestazioni = nullptr;
            porta[h] = libera;
        }
    };
    try {
        for (std::size_t h = 0; h < quante && prossima < richieste.size(); ++h) avvia(h);
        while (attive > 0) {
            int inCorso = 0;
            if (f.multiPerform(multi, &inCorso) != CURLM_OK) break;
            int restanti = 0;
            while (CURLMsg* messaggio = f.multiInfoRead(multi, &restanti)) {
                if (messaggio->msg != CURLMSG_DONE) continue;
                std::size_t h = 0;
                while (h < quante && impl->inVolo[h].curl != messaggio->easy_handle) ++h;
                if (h == quante || porta[h] == libera) continue;
                Invio& i = invii[h];
                i.esito = messaggio->data.result;
                f.multiRemoveHandle(multi, i.maniglia->curl);
                if (ancora(*impl, i)) {
                    tenta(*impl, i);
                    f.multiAddHandle(multi, i.maniglia->curl);
                    continue;
                }
                const std::size_t k = porta[h];
                porta[h] = libera;
                --attive;
                esiti[k].riuscita = concludi(*impl, i, esiti[k].errore);
                if (prossima < richieste.size()) avvia(h);
            }
            if (attive > 0 && f.multiPoll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    } catch (...) {
        lascia();
        throw;
    }
    // libcurl failed as a whole (which it does only without memory): what was in flight
    // and what was not sent yet go one at a time.
    if (attive > 0) {
        std::vector<std::size_t> interrotte;
        for (std::size_t h = 0; h < quante; ++h)
            if (porta[h] != libera) interrotte.push_back(porta[h]);
        lascia();
        for (const std::size_t k : interrotte)
            esiti[k].riuscita = invia(richieste[k], esiti[k].risposta, esiti[k].errore);
    }
    unaAllaVolta(prossima);
    return esiti;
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
