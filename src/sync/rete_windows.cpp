#include "sync/rete.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <winhttp.h>
#include <xmllite.h>

#include <algorithm>
#include <cctype>
#include <functional>

struct ImplHttp {
    std::string utente;
    std::string password;
    // Raised before each sending, so failed sendings, repeats and the one that follows a 401 count
    // too.
    std::size_t richieste = 0;
    HINTERNET sessione = nullptr;
    HINTERNET connessione = nullptr;
    // With porta, the server that connessione leads to; invia compares both with each URL to
    // decide whether the connection can be used again.
    std::wstring host;
    INTERNET_PORT porta = 0;
    DWORD schema = 0;  // what the server asked for last; 0 until it asks
};

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, without a buffer, only counts the units, the
// second fills them. "è" is two bytes and gives n = 1. The length is passed explicitly, so no
// terminator is counted. Empty text returns early because the system call rejects a length of
// zero.
std::wstring largo(std::string_view testo) {
    if (testo.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0);
    std::wstring uscita(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), uscita.data(), n);
    return uscita;
}

// The inverse of largo, with the same two calls. The last two arguments have to be null, since
// Windows refuses a default character for CP_UTF8.
std::string stretto(std::wstring_view testo) {
    if (testo.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string uscita(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), uscita.data(),
                        n, nullptr, nullptr);
    return uscita;
}

// Closes a WinHTTP handle when it goes.
class Maniglia {
public:
    // Takes ownership of `h`, which may be null: callers test get() before using it.
    explicit Maniglia(HINTERNET h) : h(h) {}
    ~Maniglia() {
        if (h != nullptr) WinHttpCloseHandle(h);
    }
    // A copy would close the same handle a second time.
    Maniglia(const Maniglia&) = delete;
    Maniglia& operator=(const Maniglia&) = delete;
    HINTERNET get() const { return h; }
    // The argument is evaluated first, so the new request is already open when the old one closes.
    // `nuova` may be null when opening failed, and must not be the handle already held.
    void sostituisci(HINTERNET nuova) {
        if (h != nullptr) WinHttpCloseHandle(h);
        h = nuova;
    }

private:
    HINTERNET h;
};

// Takes the code as an argument because GetLastError is overwritten by later system calls: callers
// read it right after the failure.
std::string perche(DWORD codice) {
    switch (codice) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "server non raggiungibile";
        case ERROR_WINHTTP_TIMEOUT:
            return "il server non risponde (tempo scaduto)";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "errore TLS (codice " + std::to_string(codice) + ")";
        default:
            return "errore di rete (codice " + std::to_string(codice) + ")";
    }
}

std::string intestazione(HINTERNET richiesta, DWORD quale) {
    DWORD byte = 0;
    // This call is meant to fail: without a buffer it reports in `byte` the size needed,
    // terminator included. Any other error, such as a header the answer does not have, gives an
    // empty string.
    WinHttpQueryHeaders(richiesta, quale, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &byte, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || byte == 0) return {};
    std::wstring valore(byte / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(richiesta, quale, WINHTTP_HEADER_NAME_BY_INDEX, valore.data(), &byte,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // On success `byte` no longer counts the terminator, so this cuts it off. A five-character
    // ETag asks for 12 bytes, six units, then reports 10, and five remain.
    valore.resize(byte / sizeof(wchar_t));
    return stretto(valore);
}

std::string base64(std::string_view dati) {
    static constexpr char alfabeto[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string uscita;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for input shorter than two bytes.
    // The casts to unsigned char keep bytes above 127, common in UTF-8, from spreading their sign
    // over the other bits.
    for (; i + 2 < dati.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(dati[i]) << 16) |
                           (static_cast<unsigned char>(dati[i + 1]) << 8) |
                           static_cast<unsigned char>(dati[i + 2]);
        for (int k = 18; k >= 0; k -= 6) uscita += alfabeto[(v >> k) & 63];
    }
    // One or two bytes are left over, padded with zero bits and then with '='. "a" is 0x61, so the
    // indices are 24 and 16 and the result is "YQ=="; "ab" gives "YWI=".
    if (i < dati.size()) {
        unsigned v = static_cast<unsigned char>(dati[i]) << 16;
        if (i + 1 < dati.size()) v |= static_cast<unsigned char>(dati[i + 1]) << 8;
        uscita += alfabeto[(v >> 18) & 63];
        uscita += alfabeto[(v >> 12) & 63];
        uscita += i + 1 < dati.size() ? alfabeto[(v >> 6) & 63] : '=';
        uscita += '=';
    }
    return uscita;
}

// True when the Content-Type `tipo` names XML: application/xml, text/xml, or a +xml type.
bool tipoXml(std::string tipo) {
    tipo = tipo.substr(0, tipo.find(';'));
    for (char& c : tipo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!tipo.empty() && (tipo.back() == ' ' || tipo.back() == '\t')) tipo.pop_back();
    while (!tipo.empty() && (tipo.front() == ' ' || tipo.front() == '\t')) tipo.erase(0, 1);
    return tipo == "application/xml" || tipo == "text/xml" || tipo.ends_with("+xml");
}

// Sends the request `r` and reads its answer: status, ETag, Location and the whole body
// (also of a 401: a connection is used again only once its answer has been read to the
// end), a multistatus into `lettore` where one is given. False when the connection failed,
// with GetLastError saying why, when the body grew past dimensioneMassimaRisposta
// (`troppoGrande`), or when it stopped short of the length it announced (`interrotta`).
// Throws what the lettore throws, and std::bad_alloc when memory runs out.
bool riceviRisposta(HINTERNET r, const std::wstring& intestazioni, void* corpo, DWORD lunghezza,
                    DWORD& stato, RispostaHttp& risposta, bool& troppoGrande, bool& interrotta,
                    LettoreXml* lettore) {
    if (!WinHttpSendRequest(r, intestazioni.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS
                                                    : intestazioni.c_str(),
                            static_cast<DWORD>(-1), corpo, lunghezza, lunghezza, 0) ||
        !WinHttpReceiveResponse(r, nullptr))
        return false;
    DWORD dimensione = sizeof stato;
    WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &stato, &dimensione, WINHTTP_NO_HEADER_INDEX);
    risposta.stato = static_cast<long>(stato);
    risposta.etag = intestazione(r, WINHTTP_QUERY_ETAG);
    risposta.location = intestazione(r, WINHTTP_QUERY_LOCATION);
    risposta.riprova = intestazione(r, WINHTTP_QUERY_RETRY_AFTER);
    risposta.corpo.clear();
    risposta.letta = lettore != nullptr && stato == 207 &&
                     tipoXml(intestazione(r, WINHTTP_QUERY_CONTENT_TYPE));
    // Read a block at a time whatever the count of bytes available says; a multistatus
    // goes to the lettore block by block.
    constexpr DWORD blocco = 64 * 1024;
    std::string pezzo;
    std::size_t ricevuti = 0;
    // A connection closed before the length the answer announced: WinHTTP (Wine's, at
    // least) gives what came as the whole body. The body is as sent: no Accept-Encoding goes
    // with the requests, and WinHTTP decompresses nothing unless asked.
    const std::string annunciata = intestazione(r, WINHTTP_QUERY_CONTENT_LENGTH);
    const bool compresso = !intestazione(r, WINHTTP_QUERY_CONTENT_ENCODING).empty();
    const auto tutta = [&] {
        if (annunciata.empty() || compresso ||
            annunciata.find_first_not_of("0123456789") != std::string::npos ||
            annunciata.size() > 18 || std::stoull(annunciata) == ricevuti)
            return true;
        interrotta = true;
        return false;
    };
    for (;;) {
        DWORD disponibili = 0;
        if (!WinHttpQueryDataAvailable(r, &disponibili)) return false;
        if (disponibili == 0) return tutta();
        std::string& dove = risposta.letta ? pezzo : risposta.corpo;
        if (risposta.letta) pezzo.clear();
        const std::size_t prima = dove.size();
        dove.resize(prima + blocco);
        DWORD letti = 0;
        if (!WinHttpReadData(r, dove.data() + prima, blocco, &letti)) return false;
        dove.resize(prima + letti);
        ricevuti += letti;
        if (ricevuti > dimensioneMassimaRisposta) {
            troppoGrande = true;
            return false;
        }
        // A lettore that refuses what came has the answer's verdict: the rest is not read.
        if (risposta.letta && !lettore->leggi(pezzo)) return true;
        if (letti == 0) return tutta();
    }
}

}  // namespace

ConnessioneHttp::ConnessioneHttp(std::string utente, std::string password)
    : impl(std::make_unique<ImplHttp>()) {
    impl->utente = std::move(utente);
    impl->password = std::move(password);
}

ConnessioneHttp::~ConnessioneHttp() {
    // The connection was opened from the session, so it is closed first.
    if (impl->connessione != nullptr) WinHttpCloseHandle(impl->connessione);
    if (impl->sessione != nullptr) WinHttpCloseHandle(impl->sessione);
    std::fill(impl->password.begin(), impl->password.end(), '\0');
}

std::size_t ConnessioneHttp::richieste() const { return impl->richieste; }

std::vector<EsitoHttp> ConnessioneHttp::inviaInsieme(const std::vector<RichiestaHttp>& richieste,
                                                     std::size_t /*quante*/) {
    // WinHTTP's synchronous calls carry one request at a time: they go one after another.
    std::vector<EsitoHttp> esiti(richieste.size());
    for (std::size_t k = 0; k < richieste.size(); ++k)
        esiti[k].riuscita = invia(richieste[k], esiti[k].risposta, esiti[k].errore);
    return esiti;
}

bool ConnessioneHttp::invia(const RichiestaHttp& richiesta, RispostaHttp& risposta,
                            std::string& errore) {
    risposta = RispostaHttp{};
    const std::wstring url = largo(richiesta.url);
    URL_COMPONENTS parti{};
    parti.dwStructSize = sizeof parti;
    parti.dwHostNameLength = static_cast<DWORD>(-1);
    parti.dwUrlPathLength = static_cast<DWORD>(-1);
    parti.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parti)) {
        errore = "URL non valido";
        return false;
    }
    const std::wstring host(parti.lpszHostName, parti.dwHostNameLength);
    std::wstring percorso(parti.lpszUrlPath, parti.dwUrlPathLength);
    percorso.append(parti.lpszExtraInfo, parti.dwExtraInfoLength);
    if (impl->sessione == nullptr) {
        impl->sessione = WinHttpOpen(L"rubrica", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (impl->sessione == nullptr) {
            errore = perche(GetLastError());
            return false;
        }
        WinHttpSetTimeouts(impl->sessione, 30000, 30000, 60000, 60000);
    }
    if (impl->connessione == nullptr || impl->host != host || impl->porta != parti.nPort) {
        if (impl->connessione != nullptr) WinHttpCloseHandle(impl->connessione);
        impl->connessione = WinHttpConnect(impl->sessione, host.c_str(), parti.nPort, 0);
        impl->host = host;
        impl->porta = parti.nPort;
        if (impl->connessione == nullptr) {
            errore = perche(GetLastError());
            return false;
        }
    }
    const bool sicura = parti.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring intestazioni;
    for (const std::string& riga : richiesta.intestazioni) intestazioni += largo(riga) + L"\r\n";
    // Basic goes with every request once the server asked for it; Digest answers each
    // challenge.
    bool basicInviata = impl->schema == WINHTTP_AUTH_SCHEME_BASIC && !impl->utente.empty() &&
                        richiesta.basicAmmessa;
    const std::wstring basic =
        L"Authorization: Basic " + largo(base64(impl->utente + ":" + impl->password)) + L"\r\n";
    if (basicInviata) intestazioni += basic;
    const auto apri = [&] {
        HINTERNET h = WinHttpOpenRequest(impl->connessione, largo(richiesta.metodo).c_str(),
                                         percorso.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         sicura ? WINHTTP_FLAG_SECURE : 0);
        if (h != nullptr) {
            DWORD senzaRinvii = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &senzaRinvii, sizeof senzaRinvii);
        }
        return h;
    };
    Maniglia r(apri());
    if (r.get() == nullptr) {
        errore = perche(GetLastError());
        return false;
    }
    void* corpo = richiesta.corpo.empty() ? WINHTTP_NO_REQUEST_DATA
                                          : const_cast<char*>(richiesta.corpo.data());
    const auto lunghezza = static_cast<DWORD>(richiesta.corpo.size());
    // Digest answers a 401 on the same request, sent again: WinHTTP makes it from the challenge
    // of that request's own 401. Basic goes in a new request with its header.
    bool credenzialiDate = false;
    int ripetizioni = 0;
    for (;;) {
        ++impl->richieste;
        DWORD stato = 0;
        bool troppoGrande = false;
        bool interrotta = false;
        if (!riceviRisposta(r.get(), intestazioni, corpo, lunghezza, stato, risposta,
                            troppoGrande, interrotta, richiesta.lettore)) {
            if (troppoGrande) {
                risposta = RispostaHttp{};
                errore = testoRispostaTroppoGrande;
                return false;
            }
            if (interrotta) {
                risposta = RispostaHttp{};
                errore = "errore di rete: risposta interrotta";
                return false;
            }
            const DWORD codice = GetLastError();
            // A connection reset: a server that answers before it has read the whole request
            // (a 401 does) and then closes the connection can lose its answer to the reset.
            // Each sending is repeated up to twice, on a new connection. Every request of the
            // sync can be repeated: the listings only read, and each PUT and DELETE is
            // conditional (If-None-Match: *, If-Match), so the repeat of one that had been
            // carried out is answered 412 or 404, which the sync takes as a card changed
            // meanwhile or gone.
            // A kept connection that the server, or a relay on the way, closed idle without
            // saying so is one of these too (Wine's WinHTTP says it as an invalid answer):
            // the repeat goes on a connection of its own, not on another kept one.
            const bool interrotta = codice == WSAECONNRESET || codice == WSAECONNABORTED ||
                                    codice == ERROR_WINHTTP_CONNECTION_ERROR ||
                                    codice == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
            if (interrotta && ripetizioni < 2) {
                ++ripetizioni;
                r.sostituisci(apri());
                if (r.get() != nullptr) {
                    DWORD nuova = WINHTTP_DISABLE_KEEP_ALIVE;
                    WinHttpSetOption(r.get(), WINHTTP_OPTION_DISABLE_FEATURE, &nuova, sizeof nuova);
                    if (credenzialiDate)
                        WinHttpSetCredentials(r.get(), WINHTTP_AUTH_TARGET_SERVER, impl->schema,
                                              largo(impl->utente).c_str(),
                                              largo(impl->password).c_str(), nullptr);
                    continue;
                }
            }
            errore = perche(codice);
            return false;
        }
        if (stato != 401 || impl->utente.empty() || credenzialiDate) return true;
        DWORD offerti = 0, primo = 0, bersaglio = 0;
        if (!WinHttpQueryAuthSchemes(r.get(), &offerti, &primo, &bersaglio)) return true;
        DWORD scelto = 0;
        if ((offerti & WINHTTP_AUTH_SCHEME_DIGEST) != 0) scelto = WINHTTP_AUTH_SCHEME_DIGEST;
        else if ((offerti & WINHTTP_AUTH_SCHEME_BASIC) != 0) scelto = WINHTTP_AUTH_SCHEME_BASIC;
        // The password goes in the clear only over https or to the loopback.
        if (scelto == WINHTTP_AUTH_SCHEME_BASIC && !richiesta.basicAmmessa) {
            errore = testoBasicInChiaro;
            return false;
        }
        // Basic sent already and refused: the password is wrong, and the 401 is the answer.
        if (scelto == 0 || (scelto == WINHTTP_AUTH_SCHEME_BASIC && basicInviata)) return true;
        if (scelto == WINHTTP_AUTH_SCHEME_BASIC) {
            intestazioni += basic;
            basicInviata = true;
            r.sostituisci(apri());
            if (r.get() == nullptr) {
                errore = perche(GetLastError());
                return false;
            }
        } else {
            if (!WinHttpSetCredentials(r.get(), WINHTTP_AUTH_TARGET_SERVER, scelto,
                                       largo(impl->utente).c_str(), largo(impl->password).c_str(),
                                       nullptr))
                return true;
            credenzialiDate = true;
        }
        impl->schema = scelto;
        ripetizioni = 0;
    }
}

void aspetta(long secondi) { Sleep(static_cast<DWORD>(secondi) * 1000); }

std::string dominioRegistrabile(const std::string& /*host*/) {
    // Windows has no Public Suffix List to ask: an address book on another host is followed
    // only when it is the same host.
    return {};
}

SchemaHttp ConnessioneHttp::schema() const {
    if (impl->schema == WINHTTP_AUTH_SCHEME_DIGEST) return SchemaHttp::Digest;
    if (impl->schema == WINHTTP_AUTH_SCHEME_BASIC) return SchemaHttp::Basic;
    return SchemaHttp::Ignoto;
}

void ConnessioneHttp::presumiSchema(SchemaHttp schema) {
    // Basic then goes with the first request; Digest, which WinHTTP makes from each
    // request's own challenge, still waits for the 401.
    impl->schema = schema == SchemaHttp::Digest  ? WINHTTP_AUTH_SCHEME_DIGEST
                   : schema == SchemaHttp::Basic ? WINHTTP_AUTH_SCHEME_BASIC
                                                 : 0;
}

namespace {

using CreaLettore = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// Releases a COM object when it goes.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p != nullptr) p->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // For calls that return an object through a pointer. Use it only while `p` is null, as an
    // object already held would not be released.
    T** indirizzo() { return &p; }
    T* operator->() const { return p; }
    T* get() const { return p; }

private:
    T* p = nullptr;
};

// `leggi` is a member pointer, so one function serves the namespace, the local name and the value,
// whose getters share a signature. The text belongs to the reader and lasts only until it moves
// on, hence the copy; a failed call gives an empty string.
std::string valoreLettore(IXmlReader* lettore,
                          HRESULT (STDMETHODCALLTYPE IXmlReader::*leggi)(LPCWSTR*, UINT*)) {
    LPCWSTR testo = nullptr;
    UINT lunghezza = 0;
    if (FAILED((lettore->*leggi)(&testo, &lunghezza)) || testo == nullptr) return {};
    return stretto(std::wstring_view(testo, lunghezza));
}

// Frees a library loaded with LoadLibraryW when it goes.
class Libreria {
public:
    explicit Libreria(const wchar_t* nome) : h(LoadLibraryW(nome)) {}
    ~Libreria() {
        if (h != nullptr) FreeLibrary(h);
    }
    Libreria(const Libreria&) = delete;
    Libreria& operator=(const Libreria&) = delete;
    HMODULE get() const { return h; }

private:
    HMODULE h;
};

}  // namespace

// The document as it came, read whole at its end: XmlLite reads from a stream it pulls,
// and one over WinHTTP's reads would be a COM object of the program's own. Each child of
// the root is still handed on and dropped as soon as it is read, so that the tree never
// holds the whole answer.
struct ImplXml {
    std::function<void(const NodoXml&, NodoXml&)> figlio;
    std::string documento;
    NodoXml radice;
    std::size_t letti = 0;
    bool fallita = false;
};

namespace {

// Reads `xml` with XmlLite into l.radice, handing on its root's children as they end.
bool leggiTutto(ImplXml& l, std::string_view xml) {
    if (xml.size() > 0xffffffffU) return false;
    // XmlLite's constructor is looked up when needed: the program starts without it.
    const Libreria libreria(L"xmllite.dll");
    if (libreria.get() == nullptr) return false;
    const auto crea = reinterpret_cast<CreaLettore>(
        reinterpret_cast<void*>(GetProcAddress(libreria.get(), "CreateXmlReader")));
    if (crea == nullptr) return false;
    Com<IXmlReader> lettore;
    Com<IStream> flusso;
    *flusso.indirizzo() = SHCreateMemStream(reinterpret_cast<const BYTE*>(xml.data()),
                                            static_cast<UINT>(xml.size()));
    if (flusso.get() == nullptr ||
        FAILED(crea(__uuidof(IXmlReader), reinterpret_cast<void**>(lettore.indirizzo()),
                    nullptr)) ||
        FAILED(lettore->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(lettore->SetInput(flusso.get())))
        return false;
    NodoXml& radice = l.radice;
    std::vector<NodoXml*> aperti;
    bool radiceVista = false;
    // A child of the root that has ended goes on, and out of the tree.
    const auto finito = [&] {
        if (aperti.size() != 1 || !l.figlio) return;
        l.figlio(radice, radice.figli.back());
        radice.figli.pop_back();
    };
    XmlNodeType tipo;
    HRESULT esito;
    while ((esito = lettore->Read(&tipo)) == S_OK) {
        if (tipo == XmlNodeType_Element) {
            // Deeper than any answer a server means: refused, not read on.
            if (aperti.size() >= profonditaMassimaXml) return false;
            NodoXml* nodo = nullptr;
            if (aperti.empty()) {
                if (radiceVista) return false;
                radiceVista = true;
                nodo = &radice;
            } else {
                aperti.back()->figli.emplace_back();
                nodo = &aperti.back()->figli.back();
            }
            nodo->ns = valoreLettore(lettore.get(), &IXmlReader::GetNamespaceUri);
            nodo->nome = valoreLettore(lettore.get(), &IXmlReader::GetLocalName);
            if (!lettore->IsEmptyElement()) aperti.push_back(nodo);
            else if (nodo != &radice) finito();
        } else if (tipo == XmlNodeType_EndElement) {
            if (!aperti.empty()) aperti.pop_back();
            finito();
        } else if ((tipo == XmlNodeType_Text || tipo == XmlNodeType_CDATA ||
                    tipo == XmlNodeType_Whitespace) &&
                   !aperti.empty() && (!l.figlio || aperti.size() > 1)) {
            aperti.back()->testo += valoreLettore(lettore.get(), &IXmlReader::GetValue);
        }
    }
    return esito == S_FALSE && radiceVista && aperti.empty();
}

}  // namespace

LettoreXml::LettoreXml(std::function<void(const NodoXml&, NodoXml&)> figlio)
    : impl(std::make_unique<ImplXml>()) {
    impl->figlio = std::move(figlio);
}

LettoreXml::~LettoreXml() = default;

bool LettoreXml::leggi(std::string_view pezzo) {
    if (impl->fallita) return false;
    impl->documento.append(pezzo);
    impl->letti += pezzo.size();
    return true;
}

bool LettoreXml::fine() {
    if (impl->fallita) return false;
    // Read once: the document goes, whatever it proved (or threw).
    impl->fallita = true;
    const std::string documento = std::move(impl->documento);
    impl->documento.clear();
    impl->fallita = !leggiTutto(*impl, documento);
    return !impl->fallita;
}

NodoXml& LettoreXml::radice() { return impl->radice; }

std::size_t LettoreXml::letti() const { return impl->letti; }
