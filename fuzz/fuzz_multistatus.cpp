// The reader of a server's WebDAV answers (leggiXml, leggiMultistatus) on any bytes: nothing
// may crash, hang or build a tree deeper than its bound; read in pieces as it arrives
// (LettoreXml, figliMultistatus) it gives what it gives whole; a document nested N deep is read
// exactly when N is within the bound; and an href and a display name that a server writes
// into an answer, escaped as XML asks, come back as they were (the text XML can carry, but
// for blanks around it, which the reader drops).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/carddav.h"
#include "sync/rete.h"
#include "testo/utf8.h"

namespace {

[[noreturn]] void guasto(const char* cosa, const std::string& documento) {
    std::fprintf(stderr, "WebDAV answer reader fault: %s\n%s\n", cosa, documento.c_str());
    std::abort();
}

// The depth of the tree, the root being 1, walked without recursion.
std::size_t profondita(const NodoXml& radice) {
    std::size_t massima = 0;
    std::vector<std::pair<const NodoXml*, std::size_t>> daVedere{{&radice, 1}};
    while (!daVedere.empty()) {
        const auto [nodo, livello] = daVedere.back();
        daVedere.pop_back();
        if (livello > massima) massima = livello;
        for (const NodoXml& figlio : nodo->figli) daVedere.emplace_back(&figlio, livello + 1);
    }
    return massima;
}

// True when XML 1.0 can carry every character of `testo`: valid UTF-8 of the characters
// the standard allows.
bool caratteriXml(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        if (n == 0) return false;
        const bool ammesso = punto == 0x9 || punto == 0xA || punto == 0xD ||
                             (punto >= 0x20 && punto <= 0xD7FF) ||
                             (punto >= 0xE000 && punto <= 0xFFFD) || punto >= 0x10000;
        if (!ammesso) return false;
        i += n;
    }
    return true;
}

// `testo` as an element's content: markup escaped, and the blanks that XML would fold
// (line ends) or that the reader trims written as character references.
std::string contenuto(std::string_view testo) {
    std::string uscita;
    for (const char c : testo) {
        switch (c) {
            case '&': uscita += "&amp;"; break;
            case '<': uscita += "&lt;"; break;
            case '>': uscita += "&gt;"; break;
            case '\r': uscita += "&#13;"; break;
            default: uscita += c; break;
        }
    }
    return uscita;
}

// What a multistatus read gave, as one text to compare.
std::string comeTesto(const Multistatus& ms) {
    std::string t = ms.syncToken + "\n";
    for (const RispostaDav& r : ms.risposte) {
        t += r.href + "|" + std::to_string(r.stato) + (r.troncata ? "|t|" : "|-|") + r.etag +
             "|" + r.nome + "|" + r.datiIndirizzo + (r.collezione ? "|c" : "|-") +
             (r.rubrica ? "|r|" : "|-|") + r.principale + "|" + r.casa + "\n";
    }
    return t;
}

std::string senzaSpaziIntorno(std::string_view testo) {
    const std::size_t inizio = testo.find_first_not_of(" \t\r\n");
    if (inizio == std::string_view::npos) return {};
    return std::string(testo.substr(inizio, testo.find_last_not_of(" \t\r\n") - inizio + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    FuzzedDataProvider fornitore(dati, dimensione);
    const auto livelli = fornitore.ConsumeIntegralInRange<std::size_t>(1, 2 * profonditaMassimaXml);
    const auto taglio = fornitore.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string href = fornitore.ConsumeRandomLengthString(200);
    const std::string nome = fornitore.ConsumeRandomLengthString(200);
    const std::string grezzo = fornitore.ConsumeRemainingBytesAsString();

    // Any bytes: read or refused, never deeper than the bound.
    NodoXml radice;
    if (leggiXml(grezzo, radice) && profondita(radice) > profonditaMassimaXml)
        guasto("a tree deeper than the bound", grezzo);
    Multistatus ms;
    const bool intero = leggiMultistatus(grezzo, ms);

    // The same bytes in pieces of `taglio`: the same verdict, and when read the same answer.
    Multistatus aPezzi;
    LettoreXml lettore(figliMultistatus(aPezzi));
    bool letto = true;
    for (std::size_t da = 0; da < grezzo.size() && letto; da += taglio)
        letto = lettore.leggi(std::string_view(grezzo).substr(da, taglio));
    letto = letto && multistatusLetto(lettore);
    if (letto != intero) guasto(letto ? "read in pieces, refused whole" : "read whole, refused in pieces", grezzo);
    if (letto && comeTesto(aPezzi) != comeTesto(ms)) guasto("pieces read otherwise than whole", grezzo);

    // A document nested `livelli` deep is read exactly when that is within the bound.
    std::string annidato;
    for (std::size_t i = 0; i < livelli; ++i) annidato += "<a>";
    for (std::size_t i = 0; i < livelli; ++i) annidato += "</a>";
    letto = leggiXml(annidato, radice);
    if (letto != (livelli <= profonditaMassimaXml))
        guasto(letto ? "a document deeper than the bound was read" : "a document within the bound was refused", annidato);
    if (letto && profondita(radice) != livelli) guasto("the tree lost or gained a level", annidato);

    // What a server writes comes back.
    if (!caratteriXml(href) || !caratteriXml(nome)) return 0;
    const std::string documento =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" +
        contenuto(href) + "</d:href><d:propstat><d:prop><d:displayname>" + contenuto(nome) +
        "</d:displayname></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response></d:multistatus>";
    if (!leggiMultistatus(documento, ms) || ms.risposte.size() != 1)
        guasto("a well-formed answer was not read", documento);
    if (ms.risposte[0].href != senzaSpaziIntorno(href)) guasto("the href changed", documento);
    if (ms.risposte[0].nome != senzaSpaziIntorno(nome)) guasto("the display name changed", documento);
    return 0;
}
