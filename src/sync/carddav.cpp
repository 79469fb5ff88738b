#include "sync/carddav.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <unordered_map>

#include "console/console.h"
#include "sync/credenziali.h"
#include "sync/in_volo.h"

namespace {

// Gives the value of one hexadecimal digit in either case, or -1, which decodificaPercento takes
// as the sign that a '%' starts no escape.
int cifra(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works in one pass, so the output is never decoded again: "%2541" gives "%41", not "A". A '%'
// without two hex digits after it is copied as it stands, so "50%" stays "50%" and malformed input
// never fails.
std::string decodificaPercento(std::string_view testo) {
    std::string uscita;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        // The last index read is i + 2, so it must lie inside the text: "%7E" with i = 0 needs a
        // size of at least 3.
        if (testo[i] == '%' && i + 2 < testo.size()) {
            const int alta = cifra(testo[i + 1]);
            const int bassa = cifra(testo[i + 2]);
            if (alta >= 0 && bassa >= 0) {
                // "%7E" gives 7 * 16 + 14 = 126, the '~'. The loop's own ++i steps over the '%',
                // so only the two digits are skipped here.
                uscita += static_cast<char>(alta * 16 + bassa);
                i += 2;
                continue;
            }
        }
        uscita += testo[i];
    }
    return uscita;
}

// True for the characters that may stand unescaped in a URL path segment. '/' and '%' are left out
// on purpose: a decoded "%2F" or a stray '%' is thereby escaped again and cannot be read as a
// separator or as the start of an escape.
bool libero(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A path's segments, each decoded and encoded again in one spelling; "%2F" stays an escape,
// since decoding it would make a new segment.
std::string percorsoCanonico(std::string_view percorso) {
    std::string uscita;
    std::size_t inizio = 0;
    // Equality is allowed so that an empty path and the empty segment after a final '/' still get
    // their turn; the break below ends the loop once the last segment is written.
    while (inizio <= percorso.size()) {
        const std::size_t barra = std::min(percorso.find('/', inizio), percorso.size());
        // Splitting comes before decoding. The other way round, "a%2Fb" would fall apart into two
        // segments.
        const std::string segmento = decodificaPercento(percorso.substr(inizio, barra - inizio));
        constexpr char esadecimali[] = "0123456789ABCDEF";
        for (const char c : segmento) {
            // The byte must be unsigned before it is shifted: 0xC3 gives the indexes 12 and 3,
            // hence "%C3", whereas a negative char would index outside the table.
            const auto u = static_cast<unsigned char>(c);
            if (libero(u)) {
                uscita += c;
            } else {
                uscita += '%';
                uscita += esadecimali[u >> 4];
                uscita += esadecimali[u & 15];
            }
        }
        if (barra == percorso.size()) break;
        uscita += '/';
        inizio = barra + 1;
    }
    return uscita;
}

// Functions that take a parameter called dav hide this constant, so namespace checks belong in
// functions without such a parameter, as leggiProprieta and leggiMultistatus are.
constexpr std::string_view dav = "DAV:";
constexpr std::string_view carddav = "urn:ietf:params:xml:ns:carddav";

bool e(const NodoXml& nodo, std::string_view ns, std::string_view nome) {
    return nodo.ns == ns && nodo.nome == nome;
}

// Looks at direct children only and returns the first match. The pointer refers into nodo's own
// tree, so it is valid only while that tree lives and is unchanged.
const NodoXml* figlio(const NodoXml& nodo, std::string_view ns, std::string_view nome) {
    for (const NodoXml& f : nodo.figli)
        if (e(f, ns, nome)) return &f;
    return nullptr;
}

std::string senzaSpazi(std::string_view valore) {
    const std::size_t inizio = valore.find_first_not_of(" \t\r\n");
    if (inizio == std::string_view::npos) return {};
    const std::size_t fine = valore.find_last_not_of(" \t\r\n");
    return std::string(valore.substr(inizio, fine - inizio + 1));
}

// Accepts null and gives an empty string, which lets callers pass the result of figlio straight in
// without testing whether the element was there.
std::string testoDi(const NodoXml* nodo) { return nodo == nullptr ? std::string() : senzaSpazi(nodo->testo); }

// The code of a status line, "HTTP/1.1 404 Not Found": 404; 0 when it has none.
long codice(const std::string& riga) {
    const std::size_t spazio = riga.find(' ');
    if (spazio == std::string::npos) return 0;
    // strtol skips leading blanks and stops at the first non-digit, so the reason phrase does no
    // harm; with no digits after the space it gives 0.
    return std::strtol(riga.c_str() + spazio + 1, nullptr, 10);
}

void leggiProprieta(NodoXml& prop, RispostaDav& r) {
    for (NodoXml& p : prop.figli) {
        if (e(p, dav, "getetag")) {
            r.etag = testoDi(&p);
        } else if (e(p, dav, "displayname")) {
            r.nome = testoDi(&p);
        } else if (e(p, carddav, "address-data")) {
            // Read in pieces, the text may hold twice the room it needs; a whole address
            // book of them is kept until the plan is made.
            r.datiIndirizzo = std::move(p.testo);
            r.datiIndirizzo.shrink_to_fit();
        } else if (e(p, dav, "resourcetype")) {
            r.collezione = figlio(p, dav, "collection") != nullptr;
            r.rubrica = figlio(p, carddav, "addressbook") != nullptr;
        } else if (e(p, dav, "current-user-principal")) {
            if (const NodoXml* h = figlio(p, dav, "href")) r.principale = testoDi(h);
        } else if (e(p, carddav, "addressbook-home-set")) {
            if (const NodoXml* h = figlio(p, dav, "href")) r.casa = testoDi(h);
        }
    }
}

// The request bodies use the prefixes d and c literally, so a change of prefix here must be made
// in each of those strings too.
constexpr std::string_view nsDav = "xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"";

// The argument is placed in the body as raw XML, so it must be well-formed elements using the d
// and c prefixes, not free text.
std::string corpoPropfind(std::string_view proprieta) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind " + std::string(nsDav) +
           "><d:prop>" + std::string(proprieta) + "</d:prop></d:propfind>\n";
}

// Escapes a text for an XML element's content.
std::string testoXml(std::string_view testo) {
    std::string uscita;
    for (const char c : testo) {
        switch (c) {
            case '&': uscita += "&amp;"; break;
            case '<': uscita += "&lt;"; break;
            case '>': uscita += "&gt;"; break;
            default: uscita += c; break;
        }
    }
    return uscita;
}

}  // namespace

RichiestaHttp richiestaDav(const Dav& dav, std::string metodo, const std::string& percorso,
                           std::vector<std::string> intestazioni, std::string corpo) {
    RichiestaHttp r{std::move(metodo), dav.origine + percorso, std::move(intestazioni),
                    std::move(corpo)};
    IndirizzoUrl origine;
    r.basicAmmessa = leggiUrl(dav.origine, origine) &&
                     (origine.schema == "https" || hostLocale(senzaPorta(origine.host)));
    return r;
}

bool occupato(const RispostaHttp& risposta) {
    return risposta.stato == 429 || (risposta.stato == 503 && !risposta.riprova.empty());
}

bool attendiOccupato(Dav& dav, const RispostaHttp& risposta, std::string& errore) {
    const long attesa = attesaRiprova(risposta.riprova, std::time(nullptr), dav.attesi);
    const std::string http = "(HTTP " + std::to_string(risposta.stato) + ")";
    if (attesa < 0) {
        errore = std::string(testoRiprova) + " " + http;
        return false;
    }
    if (dav.aTerminale)
        std::cerr << "\r\x1b[Krubrica: '" << testoVisibile(dav.url) << "': il server e' "
                  << "occupato " << http << ": nuovo tentativo fra " << attesa
                  << (attesa == 1 ? " secondo" : " secondi") << std::endl;
    aspetta(attesa);
    dav.attesi += attesa;
    return true;
}

bool inviaDav(Dav& dav, const RichiestaHttp& r, RispostaHttp& risposta, std::string& errore) {
    for (;;) {
        if (!dav.http.invia(r, risposta, errore)) return false;
        if (!occupato(risposta)) return true;
        if (!attendiOccupato(dav, risposta, errore)) return false;
    }
}

namespace {

// Sends one request to the server, waiting and asking again while the server says it is
// busy (429 or 503 with Retry-After) within the bounds; past them, false with testoRiprova.
// A multistatus answer goes to `lettore` as it arrives, where one is given.
bool richiesta(Dav& dav, const std::string& metodo, const std::string& percorso,
               std::vector<std::string> intestazioni, std::string corpo, RispostaHttp& risposta,
               std::string& errore, LettoreXml* lettore = nullptr) {
    RichiestaHttp r =
        richiestaDav(dav, metodo, percorso, std::move(intestazioni), std::move(corpo));
    r.lettore = lettore;
    return inviaDav(dav, r, risposta, errore);
}

// The days from 1 January 1970 to the date given (proleptic Gregorian calendar).
long giorniDal1970(long anno, long mese, long giorno) {
    anno -= mese <= 2 ? 1 : 0;
    const long era = (anno >= 0 ? anno : anno - 399) / 400;
    const long annoEra = anno - era * 400;
    const long giornoAnno = (153 * (mese + (mese > 2 ? -3 : 9)) + 2) / 5 + giorno - 1;
    const long giornoEra = annoEra * 365 + annoEra / 4 - annoEra / 100 + giornoAnno;
    return era * 146097 + giornoEra - 719468;
}

// An HTTP date in its one current form, "Sun, 06 Nov 1994 08:49:37 GMT", as seconds since
// 1970; false when `testo` is not one.
bool leggiDataHttp(std::string_view testo, long long& secondi) {
    static constexpr std::string_view mesi = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (testo.size() != 29 || testo[3] != ',' || testo[4] != ' ' || testo[7] != ' ' ||
        testo[11] != ' ' || testo[16] != ' ' || testo[19] != ':' || testo[22] != ':' ||
        testo.substr(25) != " GMT")
        return false;
    const auto numero = [&](std::size_t da, std::size_t quante, long& valore) {
        valore = 0;
        for (std::size_t i = da; i < da + quante; ++i) {
            if (testo[i] < '0' || testo[i] > '9') return false;
            valore = valore * 10 + (testo[i] - '0');
        }
        return true;
    };
    long giorno = 0, anno = 0, ora = 0, minuto = 0, secondo = 0;
    const std::size_t mese = mesi.find(testo.substr(8, 3));
    if (mese == std::string_view::npos || mese % 3 != 0 || !numero(5, 2, giorno) ||
        !numero(12, 4, anno) || !numero(17, 2, ora) || !numero(20, 2, minuto) ||
        !numero(23, 2, secondo) || giorno < 1 || giorno > 31 || ora > 23 || minuto > 59 ||
        secondo > 60)
        return false;
    secondi = static_cast<long long>(giorniDal1970(anno, static_cast<long>(mese / 3) + 1, giorno)) *
                  86400 +
              ora * 3600 + minuto * 60 + secondo;
    return true;
}

// A WebDAV query answered with a multistatus, read into `ms` as it arrives (each response
// to `perRisposta` where given, and not kept in ms). False when no answer came, with
// `errore`; `letto` says whether the answer was a 207 with a whole multistatus (what went
// to `perRisposta` before it showed otherwise is the caller's to drop).
bool richiestaMultistatus(Dav& dav, const std::string& metodo, const std::string& percorso,
                          const char* profondita, std::string corpo, RispostaHttp& risposta,
                          Multistatus& ms, bool& letto, std::string& errore,
                          std::function<void(RispostaDav&)> perRisposta = {}) {
    ms = Multistatus{};
    letto = false;
    LettoreXml lettore(figliMultistatus(ms, std::move(perRisposta)));
    if (!richiesta(dav, metodo, percorso,
                   {std::string("Depth: ") + profondita,
                    "Content-Type: application/xml; charset=utf-8"},
                   std::move(corpo), risposta, errore, &lettore))
        return false;
    if (risposta.stato != 207) return true;
    // A multistatus sent with no XML Content-Type came whole, as any other body.
    if (!risposta.letta && !lettore.leggi(risposta.corpo)) return true;
    letto = multistatusLetto(lettore);
    return true;
}

// A WebDAV query that must answer with a multistatus; false, with `errore`, otherwise.
bool multistatus(Dav& dav, const std::string& metodo, const std::string& percorso,
                 const char* profondita, std::string corpo, Multistatus& ms, std::string& errore,
                 long* stato = nullptr) {
    RispostaHttp risposta;
    bool letto = false;
    if (!richiestaMultistatus(dav, metodo, percorso, profondita, std::move(corpo), risposta, ms,
                              letto, errore))
        return false;
    if (stato != nullptr) *stato = risposta.stato;
    if (risposta.stato != 207) {
        errore = testoStatoHttp(risposta.stato);
        return false;
    }
    if (!letto) {
        errore = "il server non risponde come un server CardDAV";
        return false;
    }
    return true;
}

// Reads the whole multistatus answer of `e`; false, with `errore`, when none came, or the
// answer is not one.
bool leggiRispostaMultistatus(EsitoHttp& e, Multistatus& ms, std::string& errore) {
    if (!e.riuscita) {
        errore = std::move(e.errore);
        return false;
    }
    if (e.risposta.stato != 207) {
        errore = testoStatoHttp(e.risposta.stato);
        return false;
    }
    if (!leggiMultistatus(e.risposta.corpo, ms)) {
        errore = "il server non risponde come un server CardDAV";
        return false;
    }
    return true;
}

// True when the href of an answer to a request on `percorso` names `percorso` itself.
bool stessoPercorso(const std::string& href, const std::string& percorso) {
    const auto senzaBarra = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    return senzaBarra(percorsoHref(href, percorso)) == senzaBarra(percorso);
}

// The resource of a multistatus that stands for `percorso` itself.
const RispostaDav* perPercorso(const Multistatus& ms, const std::string& percorso) {
    for (const RispostaDav& r : ms.risposte)
        if (stessoPercorso(r.href, percorso)) return &r;
    return ms.risposte.size() == 1 ? &ms.risposte.front() : nullptr;
}

// The path of `href`, which the server gave in answer to a request on `base`, on the server
// the session now talks to: an absolute URL on another host moves the session there where
// altroHostAmmesso allows it. Empty, with `errore` naming the URL to give instead, where
// it does not.
std::string seguiHref(Dav& dav, const std::string& href, const std::string& base,
                      std::string& errore) {
    IndirizzoUrl verso;
    IndirizzoUrl da;
    if (href.find("://") != std::string::npos && leggiUrl(href, verso) &&
        leggiUrl(dav.origine, da) && verso.schema + "://" + verso.host != dav.origine) {
        if (!altroHostAmmesso(da, verso)) {
            verso.conPassword = false;
            if (IndirizzoUrl chiesto; leggiUrl(dav.url, chiesto)) verso.utente = chiesto.utente;
            errore = "le rubriche sono su un altro server: se e' fidato, usa direttamente il suo "
                     "URL " + testoVisibile(testoUrl(verso));
            return {};
        }
        dav.origine = verso.schema + "://" + verso.host;
        return verso.percorso;
    }
    return percorsoHref(href, base);
}

constexpr std::string_view propScoperta =
    "<d:resourcetype/><d:displayname/><d:current-user-principal/><c:addressbook-home-set/>";

// The address books among the members of the collection at `percorso` (Depth 1).
bool rubricheIn(Dav& dav, const std::string& percorso, std::vector<RubricaTrovata>& trovate,
                std::string& errore) {
    Multistatus ms;
    if (!multistatus(dav, "PROPFIND", percorso, "1", corpoPropfind(propScoperta), ms, errore))
        return false;
    // Adds to trovate without clearing it. Display names may be empty and are passed on as they
    // are.
    for (const RispostaDav& r : ms.risposte)
        if (r.rubrica)
            trovate.push_back({percorsoHref(r.href, percorso), r.nome});
    return true;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a moment, then a length of time
long attesaRiprova(std::string_view valore, std::time_t adesso, long atteso) {
    const std::string testo = senzaSpazi(valore);
    long long secondi = -1;
    if (!testo.empty() && testo.size() <= 9 &&
        testo.find_first_not_of("0123456789") == std::string::npos) {
        secondi = std::stoll(testo);
    } else if (long long quando = 0; leggiDataHttp(testo, quando)) {
        secondi = std::max(0LL, quando - static_cast<long long>(adesso));
    } else {
        return -1;
    }
    // A server that asks for no wait is still given one second: "now" again and again
    // would be asked without end.
    secondi = std::max(1LL, secondi);
    if (secondi > attesaMassimaRiprova || atteso + secondi > attesaTotaleRiprova) return -1;
    return static_cast<long>(secondi);
}

std::function<void(const NodoXml&, NodoXml&)> figliMultistatus(
    Multistatus& multistatus, std::function<void(RispostaDav&)> perRisposta) {
    return [&multistatus, perRisposta = std::move(perRisposta)](const NodoXml& radice,
                                                                 NodoXml& n) {
        if (!e(radice, dav, "multistatus")) return;
        if (e(n, dav, "sync-token")) {
            multistatus.syncToken = testoDi(&n);
            return;
        }
        if (!e(n, dav, "response")) return;
        RispostaDav r;
        r.href = testoDi(figlio(n, dav, "href"));
        if (const NodoXml* stato = figlio(n, dav, "status")) r.stato = codice(testoDi(stato));
        const NodoXml* errore = figlio(n, dav, "error");
        r.troncata = r.stato == 507 ||
                     (errore != nullptr &&
                      figlio(*errore, dav, "number-of-matches-within-limits") != nullptr);
        // The card's text is moved, not copied: the node goes once it has been read.
        for (NodoXml& ps : n.figli) {
            if (!e(ps, dav, "propstat")) continue;
            const long s = codice(testoDi(figlio(ps, dav, "status")));
            const auto prop = std::find_if(ps.figli.begin(), ps.figli.end(),
                                           [](const NodoXml& p) { return e(p, dav, "prop"); });
            if (s >= 200 && s < 300 && prop != ps.figli.end()) leggiProprieta(*prop, r);
        }
        if (perRisposta) perRisposta(r);
        else multistatus.risposte.push_back(std::move(r));
    };
}

bool multistatusLetto(LettoreXml& lettore) {
    return lettore.fine() && e(lettore.radice(), dav, "multistatus");
}

bool leggiMultistatus(std::string_view xml, Multistatus& multistatus) {
    multistatus = Multistatus{};
    LettoreXml lettore(figliMultistatus(multistatus));
    return lettore.leggi(xml) && multistatusLetto(lettore);
}

// Cuts the text from left to right: scheme, authority, then path. On false, url may already hold
// some of the parts, so it must not be used.
bool leggiUrl(std::string_view testo, IndirizzoUrl& url) {
    url = IndirizzoUrl{};
    const std::size_t schema = testo.find("://");
    if (schema == std::string_view::npos) return false;
    std::string nomeSchema(testo.substr(0, schema));
    std::transform(nomeSchema.begin(), nomeSchema.end(), nomeSchema.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (nomeSchema != "http" && nomeSchema != "https") return false;
    url.schema = nomeSchema;
    testo.remove_prefix(schema + 3);
    // The authority ends at the first of these characters, so an '@' or ':' in the path or query
    // is not mistaken for part of the user or host.
    std::size_t fineAutorita = testo.find_first_of("/?#");
    if (fineAutorita == std::string_view::npos) fineAutorita = testo.size();
    std::string_view autorita = testo.substr(0, fineAutorita);
    // The last '@' separates the user from the host, so an unescaped '@' in the user name is kept:
    // "a@b@h" gives user "a@b" and host "h".
    const std::size_t chiocciola = autorita.rfind('@');
    if (chiocciola != std::string_view::npos) {
        const std::string_view info = autorita.substr(0, chiocciola);
        url.conPassword = info.find(':') != std::string_view::npos;
        // The split at ':' comes before decoding, so a "%3A" belongs to the user name. The
        // password is noted in conPassword but not stored.
        url.utente = decodificaPercento(info.substr(0, info.find(':')));
        autorita.remove_prefix(chiocciola + 1);
    }
    if (autorita.empty()) return false;
    url.host = autorita;
    std::string_view percorso = testo.substr(fineAutorita);
    percorso = percorso.substr(0, percorso.find_first_of("?#"));
    // Uses the same spelling as percorsoHref, so a path typed by the user can match an href from
    // the server.
    url.percorso = percorso.empty() ? "/" : percorsoCanonico(percorso);
    return true;
}

std::string testoUrl(const IndirizzoUrl& url) {
    std::string utente;
    for (const char c : url.utente) {
        const auto u = static_cast<unsigned char>(c);
        // ':' and '@' are fine in a path but would end the user name when the URL is read again,
        // so here they are escaped: "mario@casa" becomes "mario%40casa".
        if (libero(u) && c != ':' && c != '@') {
            utente += c;
        } else {
            constexpr char esadecimali[] = "0123456789ABCDEF";
            utente += '%';
            utente += esadecimali[u >> 4];
            utente += esadecimali[u & 15];
        }
    }
    return url.schema + "://" + (utente.empty() ? "" : utente + "@") + url.host + url.percorso;
}

std::string percorsoHref(std::string_view href, std::string_view base) {
    const std::size_t schema = href.find("://");
    if (schema != std::string_view::npos && href.substr(0, schema).find('/') == std::string_view::npos) {
        href.remove_prefix(schema + 3);
        const std::size_t barra = href.find('/');
        href = barra == std::string_view::npos ? std::string_view("/") : href.substr(barra);
    }
    href = href.substr(0, href.find_first_of("?#"));
    if (href.starts_with("/")) return percorsoCanonico(href);
    // Relative to the folder of the request's path.
    const std::size_t barra = base.rfind('/');
    // Keeps the base up to its last '/': both "/ab/" and "/ab/x" give "/ab/", so "a.vcf" becomes
    // "/ab/a.vcf". A collection's base without the final slash therefore resolves against its
    // parent.
    const std::string cartella(barra == std::string_view::npos ? "/" : base.substr(0, barra + 1));
    return percorsoCanonico(cartella + std::string(href));
}

// The single codes are tested before the ranges. A success code such as 200 ends in the last line,
// since callers waiting for a 207 come here with it too.
std::string testoStatoHttp(long stato) {
    const std::string codice = "HTTP " + std::to_string(stato);
    if (stato == 401) return "accesso negato: nome utente o password errati (" + codice + ")";
    if (stato == 403) return "accesso vietato (" + codice + ")";
    if (stato == 404) return "rubrica non trovata sul server (" + codice + ")";
    if (stato >= 500) return "errore del server (" + codice + ")";
    if (stato >= 300 && stato < 400) return "risposta inattesa del server: reindirizzamento (" + codice + ")";
    return "il server non risponde come un server CardDAV (" + codice + ")";
}

bool altroHostAmmesso(const IndirizzoUrl& da, const IndirizzoUrl& verso) {
    if (verso.schema != "https") return false;
    const std::string dominio = dominioRegistrabile(senzaPorta(verso.host));
    return !dominio.empty() && dominio == dominioRegistrabile(senzaPorta(da.host));
}

bool trovaRubriche(Dav& dav, const std::string& percorso, std::vector<RubricaTrovata>& trovate,
                   std::string& errore) {
    trovate.clear();
    Multistatus ms;
    long stato = 0;
    std::string principale;
    std::string casa;
    std::string base = percorso;
    if (multistatus(dav, "PROPFIND", percorso, "0", corpoPropfind(propScoperta), ms, errore,
                    &stato)) {
        if (const RispostaDav* r = perPercorso(ms, percorso)) {
            if (r->rubrica) {
                trovate.push_back({percorsoHref(r->href, percorso), r->nome});
                return true;
            }
            casa = r->casa;
            principale = r->principale;
        }
    } else if (stato == 401 || stato == 403 || stato == 0) {
        return false;
    }
    // Not an address book: the user's principal tells where the address books are, found
    // from the well-known name when the path does not tell it.
    if (casa.empty() && principale.empty()) {
        std::string bene = "/.well-known/carddav";
        for (int salti = 0; salti < 5; ++salti) {
            Multistatus noto;
            RispostaHttp risposta;
            if (!richiesta(dav, "PROPFIND", bene,
                           {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
                           corpoPropfind(propScoperta), risposta, errore))
                return false;
            if (risposta.stato >= 300 && risposta.stato < 400 && !risposta.location.empty()) {
                // Followed only on this server: the credentials go nowhere else.
                IndirizzoUrl altrove;
                if (leggiUrl(risposta.location, altrove)) {
                    if (altrove.schema + "://" + altrove.host != dav.origine) {
                        errore = "il server rimanda a un altro server (" +
                                 testoVisibile(risposta.location) + ")";
                        return false;
                    }
                    bene = altrove.percorso;
                } else {
                    bene = percorsoHref(risposta.location, bene);
                }
                continue;
            }
            if (risposta.stato == 207 && leggiMultistatus(risposta.corpo, noto)) {
                for (const RispostaDav& r : noto.risposte) {
                    if (r.rubrica) {
                        trovate.push_back({percorsoHref(r.href, bene), r.nome});
                        return true;
                    }
                    if (casa.empty()) casa = r.casa;
                    if (principale.empty()) principale = r.principale;
                }
                base = bene;
            }
            break;
        }
    }
    if (casa.empty() && !principale.empty()) {
        const std::string p = seguiHref(dav, principale, base, errore);
        if (p.empty()) return false;
        Multistatus mp;
        if (!multistatus(dav, "PROPFIND", p, "0", corpoPropfind("<c:addressbook-home-set/>"), mp,
                         errore))
            return false;
        if (const RispostaDav* r = perPercorso(mp, p)) casa = r->casa;
        base = p;
    }
    if (casa.empty()) {
        // A collection that holds address books, such as a user's own folder.
        if (ms.risposte.empty() || !rubricheIn(dav, percorso, trovate, errore)) {
            if (errore.empty() || ms.risposte.empty())
                errore = "nessuna rubrica CardDAV trovata a questo indirizzo";
            return false;
        }
    } else {
        const std::string percorsoCasa = seguiHref(dav, casa, base, errore);
        if (percorsoCasa.empty() || !rubricheIn(dav, percorsoCasa, trovate, errore))
            return false;
    }
    if (trovate.empty()) {
        errore = "nessuna rubrica CardDAV trovata a questo indirizzo";
        return false;
    }
    return true;
}

bool creaRubrica(Dav& dav, const std::string& percorso, std::string_view nome,
                 std::string& errore) {
    const std::string corpo =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:mkcol " + std::string(nsDav) +
        "><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        "<d:displayname>" + testoXml(nome) + "</d:displayname></d:prop></d:set></d:mkcol>\n";
    RispostaHttp risposta;
    if (!richiesta(dav, "MKCOL", percorso, {"Content-Type: application/xml; charset=utf-8"},
                   corpo, risposta, errore))
        return false;
    if (risposta.stato == 201) return true;
    if (risposta.stato == 401) {
        errore = testoStatoHttp(risposta.stato);
        return false;
    }
    // Refused: no error when it is because the address book is there.
    Multistatus ms;
    std::string perche;
    if (multistatus(dav, "PROPFIND", percorso, "0", corpoPropfind("<d:resourcetype/>"), ms,
                    perche)) {
        if (const RispostaDav* r = perPercorso(ms, percorso); r != nullptr && r->rubrica)
            return true;
    }
    errore = "il server non ha creato la rubrica (HTTP " + std::to_string(risposta.stato) + ")";
    return false;
}

bool elencaSchede(Dav& dav, const std::string& percorso, std::vector<VoceServer>& schede,
                  bool& completo, std::string& errore) {
    schede.clear();
    completo = true;
    Multistatus ms;
    if (!multistatus(dav, "PROPFIND", percorso, "1",
                     corpoPropfind("<d:resourcetype/><d:getetag/>"), ms, errore))
        return false;
    for (const RispostaDav& r : ms.risposte) {
        if (r.troncata) completo = false;
        const bool riuscita = r.stato == 0 || (r.stato >= 200 && r.stato < 300);
        if (!riuscita || r.collezione || stessoPercorso(r.href, percorso)) continue;
        // A card listed without its ETag (in a 404 propstat, say) is there, unknown.
        if (r.etag.empty()) completo = false;
        else schede.push_back({percorsoHref(r.href, percorso), r.etag});
    }
    return true;
}

EsitoModifiche elencaModifiche(Dav& dav, const std::string& percorso, std::string_view token,
                               bool conDati, Modifiche& modifiche, std::string& errore) {
    modifiche = Modifiche{};
    std::string da(token);
    // Each card named, in the order first named, with what the latest part said of it: its
    // ETag, or empty when gone.
    std::vector<std::pair<std::string, std::string>> nominate;
    std::unordered_map<std::string, std::size_t> posto;
    const auto nomina = [&](const std::string& href, const std::string& etag,
                            std::string dati) {
        const auto [dove, nuova] = posto.emplace(href, nominate.size());
        if (nuova) nominate.emplace_back(href, etag);
        else nominate[dove->second].second = etag;
        if (dati.empty()) modifiche.dati.erase(href);
        else modifiche.dati[href] = {etag, std::move(dati)};
    };
    const auto dividi = [&] {
        for (auto& [href, etag] : nominate) {
            if (etag.empty()) modifiche.eliminate.push_back(std::move(href));
            else modifiche.cambiate.push_back({std::move(href), std::move(etag)});
        }
    };
    // A server may answer in parts (507 on the collection): asked again from where it
    // stopped. One that stops short and gives no new token leaves the changes unknown.
    for (int parte = 0; parte < 1000; ++parte) {
        const std::string corpo =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:sync-collection " + std::string(nsDav) +
            "><d:sync-token>" + testoXml(da) +
            "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/>" +
            (conDati ? "<c:address-data/>" : "") + "</d:prop></d:sync-collection>\n";
        // Each response is taken as it arrives: what is kept is the cards' texts, not the
        // whole answer. An answer that then proves no multistatus fails the whole sync.
        bool troncato = false;
        const auto perRisposta = [&](RispostaDav& r) {
            if (r.troncata) {
                troncato = true;
            } else if (r.stato == 404) {
                nomina(percorsoHref(r.href, percorso), "", "");
            } else if (r.collezione || stessoPercorso(r.href, percorso)) {
                return;
            } else if (r.etag.empty()) {
                modifiche.completo = false;  // a card listed without its ETag
            } else {
                nomina(percorsoHref(r.href, percorso), r.etag, std::move(r.datiIndirizzo));
            }
        };
        RispostaHttp risposta;
        Multistatus ms;
        bool letto = false;
        if (!richiestaMultistatus(dav, "REPORT", percorso, "0", corpo, risposta, ms, letto,
                                  errore, perRisposta))
            return EsitoModifiche::Errore;
        if (!da.empty() && (risposta.stato == 403 || risposta.stato == 409 ||
                            risposta.stato == 400 || risposta.stato == 412))
            return EsitoModifiche::TokenScaduto;
        if (risposta.stato != 207) {
            errore = testoStatoHttp(risposta.stato);
            return EsitoModifiche::Errore;
        }
        if (!letto || ms.syncToken.empty()) {
            errore = "il server non risponde come un server CardDAV";
            return EsitoModifiche::Errore;
        }
        modifiche.token = ms.syncToken;
        if (!troncato) {
            dividi();
            return EsitoModifiche::Ricevute;
        }
        if (ms.syncToken == da) break;
        da = ms.syncToken;
    }
    modifiche.completo = false;
    dividi();
    return EsitoModifiche::Ricevute;
}

bool scaricaSchede(Dav& dav, const std::string& percorso, const std::vector<std::string>& hrefs,
                   std::size_t elencate, Scaricate& scaricate, std::string& errore) {
    constexpr std::size_t perRichiesta = 100;
    std::vector<std::string> resto;
    if (hrefs.size() > perRichiesta && hrefs.size() * 2 >= elencate) {
        // Some servers make each multiget cost time that grows with the whole address book;
        // one query for every card costs them one reading of it. Only the cards asked for
        // are kept, and only whole: what the answer leaves out is asked for by name below.
        const std::string corpo =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:addressbook-query " +
            std::string(nsDav) +
            "><d:prop><d:getetag/><c:address-data/></d:prop><c:filter/></c:addressbook-query>\n";
        // Each card is taken as it arrives, so that what is held is the cards' texts, not
        // the whole answer.
        Scaricate tutte;
        const auto perRisposta = [&](RispostaDav& r) {
            if (r.troncata || r.etag.empty() || r.datiIndirizzo.empty()) return;
            tutte[percorsoHref(r.href, percorso)] = {std::move(r.etag),
                                                     std::move(r.datiIndirizzo)};
        };
        RispostaHttp risposta;
        Multistatus ms;
        bool letto = false;
        if (!richiestaMultistatus(dav, "REPORT", percorso, "1", corpo, risposta, ms, letto,
                                  errore, perRisposta)) {
            if (errore != testoRispostaTroppoGrande) return false;
            errore.clear();
        }
        // Of an answer that proved no multistatus nothing is kept.
        if (!letto) tutte.clear();
        for (const std::string& href : hrefs) {
            const auto data = tutte.find(href);
            if (data == tutte.end()) resto.push_back(href);
            else scaricate[href] = std::move(data->second);
        }
    } else {
        resto = hrefs;
    }
    // The multigets go several in flight at once where the server answers them faster so.
    const std::size_t gruppi = (resto.size() + perRichiesta - 1) / perRichiesta;
    bool riuscito = true;
    inVolo(
        dav, gruppi,
        [&](std::size_t g) {
            std::string corpo =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:addressbook-multiget " +
                std::string(nsDav) + "><d:prop><d:getetag/><c:address-data/></d:prop>";
            const std::size_t fine = std::min(resto.size(), (g + 1) * perRichiesta);
            for (std::size_t i = g * perRichiesta; i < fine; ++i)
                corpo += "<d:href>" + testoXml(resto[i]) + "</d:href>";
            corpo += "</c:addressbook-multiget>\n";
            return richiestaDav(dav, "REPORT", percorso,
                                {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                std::move(corpo));
        },
        [&](std::size_t, EsitoHttp& e) {
            Multistatus ms;
            if (!leggiRispostaMultistatus(e, ms, errore)) {
                riuscito = false;
                return false;
            }
            for (RispostaDav& r : ms.risposte) {
                if (r.etag.empty() || r.datiIndirizzo.empty()) continue;
                scaricate[percorsoHref(r.href, percorso)] = {std::move(r.etag),
                                                             std::move(r.datiIndirizzo)};
            }
            return true;
        });
    return riuscito;
}

namespace {

// The PUT or DELETE that carries out `s`.
RichiestaHttp richiestaScrittura(const Dav& dav, const ScritturaDaFare& s) {
    if (s.scheda == nullptr)
        return richiestaDav(dav, "DELETE", s.href, {"If-Match: " + s.etag}, "");
    return richiestaDav(dav, "PUT", s.href,
                        {"Content-Type: text/vcard; charset=utf-8",
                         s.etag.empty() ? std::string("If-None-Match: *") : "If-Match: " + s.etag},
                        *s.scheda);
}

// What the answer to a PUT (`elimina` false) or a DELETE came to.
Scrittura esitoScrittura(EsitoHttp& e, bool elimina) {
    Scrittura s;
    if (!e.riuscita) {
        s.errore = std::move(e.errore);
        return s;
    }
    const RispostaHttp& risposta = e.risposta;
    s.stato = risposta.stato;
    if (risposta.stato == 412) {
        s.esito = EsitoScrittura::Precondizione;
    } else if (risposta.stato == 400 || risposta.stato == 403 || risposta.stato == 409 ||
               (!elimina && (risposta.stato == 413 || risposta.stato == 415))) {
        s.esito = EsitoScrittura::Rifiutata;
    } else if (elimina && risposta.stato == 404) {
        s.esito = EsitoScrittura::Fatto;
    } else if (risposta.stato < 200 || risposta.stato >= 300) {
        s.errore = testoStatoHttp(risposta.stato);
    } else {
        s.esito = EsitoScrittura::Fatto;
        // A weak ETag from a PUT may not match the listing's: only a strong one is kept.
        if (!elimina && !risposta.etag.starts_with("W/")) s.etag = risposta.etag;
    }
    return s;
}

// Carries out `daFare` alone.
Scrittura unaScrittura(Dav& dav, const ScritturaDaFare& daFare) {
    EsitoHttp e;
    e.riuscita = inviaDav(dav, richiestaScrittura(dav, daFare), e.risposta, e.errore);
    return esitoScrittura(e, daFare.scheda == nullptr);
}

}  // namespace

Scrittura scriviScheda(Dav& dav, const std::string& href, const std::string& scheda,
                       std::string_view etag) {
    return unaScrittura(dav, {href, &scheda, std::string(etag)});
}

Scrittura eliminaScheda(Dav& dav, const std::string& href, std::string_view etag) {
    return unaScrittura(dav, {href, nullptr, std::string(etag)});
}

void scriviSchede(Dav& dav, const std::vector<ScritturaDaFare>& daFare,
                  const std::function<bool(std::size_t, Scrittura&)>& fatta) {
    inVolo(
        dav, daFare.size(), [&](std::size_t k) { return richiestaScrittura(dav, daFare[k]); },
        [&](std::size_t k, EsitoHttp& e) {
            Scrittura s = esitoScrittura(e, daFare[k].scheda == nullptr);
            return fatta(k, s);
        });
}
