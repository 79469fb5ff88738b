#include "sync/carddav.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "sync/credenziali.h"

// Parses and then prints each URL, so that leggiUrl and testoUrl are held to agree on what must be
// escaped.
TEST(LeggiUrl, TakesSchemeUserHostAndPath) {
    IndirizzoUrl u;
    // The escaped "%40" belongs to the user name, while the plain '@' ends it. The scheme is
    // lowered, the port stays with the host, and query and fragment vanish.
    ASSERT_TRUE(leggiUrl("HTTPS://mario%40casa@host.it:8443/remote.php/dav/?x#y", u));
    EXPECT_EQ(u.schema, "https");
    EXPECT_EQ(u.utente, "mario@casa");
    EXPECT_FALSE(u.conPassword);
    EXPECT_EQ(u.host, "host.it:8443");
    EXPECT_EQ(u.percorso, "/remote.php/dav/");
    EXPECT_EQ(testoUrl(u), "https://mario%40casa@host.it:8443/remote.php/dav/");
    // The same variable is used again, so a user left over from the previous URL would show up in
    // the printed text below.
    ASSERT_TRUE(leggiUrl("http://127.0.0.1:5232", u));
    EXPECT_EQ(u.percorso, "/");
    EXPECT_EQ(testoUrl(u), "http://127.0.0.1:5232/");
    ASSERT_TRUE(leggiUrl("http://mario:segreta@h/", u));
    EXPECT_TRUE(u.conPassword);
    EXPECT_EQ(u.utente, "mario");
    // The password must not come back in text that may be shown or stored.
    EXPECT_EQ(testoUrl(u).find("segreta"), std::string::npos);
    // In order: a scheme other than http or https, no "://", an empty authority, and a user with
    // no host after it.
    for (const char* cattivo : {"ftp://h/", "h/ab", "http:///ab", "http://mario@/"})
        EXPECT_FALSE(leggiUrl(cattivo, u)) << cattivo;
}

// The last two rows give one character as raw UTF-8 bytes and as lower case escapes; both must end
// in the same path. The "%2f" row checks that an escaped slash changes case but does not split the
// segment.
TEST(PercorsoHref, OneSpellingForEveryWayAServerWritesAnHref) {
    const struct {
        const char* href;
        const char* base;
        const char* percorso;
    } casi[] = {
        {"/ab/a.vcf", "/ab/", "/ab/a.vcf"},
        {"http://host:5232/ab/a.vcf", "/ab/", "/ab/a.vcf"},
        {"a.vcf", "/ab/", "/ab/a.vcf"},
        {"a.vcf", "/ab/x", "/ab/a.vcf"},
        {"/ab/mario%40casa/%7Ea%20b.vcf", "/", "/ab/mario@casa/~a%20b.vcf"},
        {"/ab/a%2fb.vcf", "/", "/ab/a%2Fb.vcf"},
        {"/ab/\xC3\xA8.vcf", "/", "/ab/%C3%A8.vcf"},
        {"/ab/%c3%a8.vcf", "/", "/ab/%C3%A8.vcf"},
    };
    for (const auto& c : casi) EXPECT_EQ(percorsoHref(c.href, c.base), c.percorso) << c.href;
}

TEST(LeggiMultistatus, NamespacesByUriWhateverTheirPrefixes) {
    // Default namespace, odd prefixes, two propstats (the 404 one dropped), a response-level
    // status (a card gone, in a sync-collection answer), and the sync token.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
        "<response><href>/ab/</href><propstat><prop><resourcetype><collection/>"
        "<C:addressbook/></resourcetype><displayname>Contatti</displayname></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/ab/a.vcf</href>"
        "<propstat><prop><getetag>\"e1\"</getetag><C:address-data>BEGIN:VCARD&#13;\n"
        "END:VCARD</C:address-data></prop><status>HTTP/1.1 200 OK</status></propstat>"
        "<propstat><prop><displayname>nascosto</displayname><getetag>\"no\"</getetag></prop>"
        "<status>HTTP/1.1 404 Not Found</status></propstat></response>"
        "<x:response xmlns:x=\"DAV:\"><x:href>/ab/b.vcf</x:href>"
        "<x:status>HTTP/1.1 404 Not Found</x:status></x:response>"
        "<other:response xmlns:other=\"urn:not-dav\"><href>/ab/c.vcf</href></other:response>"
        "<sync-token>http://t/1</sync-token>"
        "</multistatus>";
    Multistatus ms;
    ASSERT_TRUE(leggiMultistatus(xml, ms));
    // Four elements are named response, but the one in "urn:not-dav" must not count.
    ASSERT_EQ(ms.risposte.size(), 3U);
    EXPECT_TRUE(ms.risposte[0].rubrica);
    EXPECT_TRUE(ms.risposte[0].collezione);
    EXPECT_EQ(ms.risposte[0].nome, "Contatti");
    EXPECT_EQ(ms.risposte[1].href, "/ab/a.vcf");
    // The quotes are part of the ETag. The 404 propstat comes later with another value, so this
    // also shows that it did not overwrite the first.
    EXPECT_EQ(ms.risposte[1].etag, "\"e1\"");
    // The character reference for the carriage return must survive, giving the card its CRLF line
    // end.
    EXPECT_EQ(ms.risposte[1].datiIndirizzo, "BEGIN:VCARD\r\nEND:VCARD");
    EXPECT_EQ(ms.risposte[1].nome, "");
    EXPECT_FALSE(ms.risposte[1].rubrica);
    EXPECT_EQ(ms.risposte[2].stato, 404);
    EXPECT_EQ(ms.syncToken, "http://t/1");
    // Discovery's properties.
    ASSERT_TRUE(leggiMultistatus(
        "<d:multistatus xmlns:d='DAV:' xmlns:card='urn:ietf:params:xml:ns:carddav'><d:response>"
        "<d:href>/</d:href><d:propstat><d:prop><d:current-user-principal><d:href>/mario/"
        "</d:href></d:current-user-principal><card:addressbook-home-set><d:href>/mario/ab/"
        "</d:href></card:addressbook-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
        "</d:propstat></d:response></d:multistatus>",
        ms));
    EXPECT_EQ(ms.risposte.at(0).principale, "/mario/");
    EXPECT_EQ(ms.risposte.at(0).casa, "/mario/ab/");
    // Not a multistatus, or not XML at all.
    EXPECT_FALSE(leggiMultistatus("<multistatus xmlns='urn:x'/>", ms));
    EXPECT_FALSE(leggiMultistatus("<html><body>Login</body></html>", ms));
    // The root has the right name but is never closed, so this fails as XML rather than for its
    // name.
    EXPECT_FALSE(leggiMultistatus("<d:multistatus xmlns:d='DAV:'>", ms));
}

TEST(LeggiMultistatus, MarksWhereTheServerCutTheAnswerShort) {
    // RFC 6578's form (507 with the error), the status alone, the error alone.
    Multistatus ms;
    ASSERT_TRUE(leggiMultistatus(
        "<d:multistatus xmlns:d='DAV:'>"
        "<d:response><d:href>/ab/a.vcf</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/ab/b.vcf</d:href><d:propstat><d:prop><d:getetag/></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "<d:response><d:href>/ab/</d:href><d:status>HTTP/1.1 507 Insufficient Storage"
        "</d:status><d:error><d:number-of-matches-within-limits/></d:error></d:response>"
        "<d:response><d:href>/ab/</d:href><d:status>HTTP/1.1 507 Insufficient Storage"
        "</d:status></d:response>"
        "<d:response><d:href>/ab/</d:href><d:error><d:number-of-matches-within-limits/>"
        "</d:error></d:response>"
        "<d:response><d:href>/ab/</d:href><d:error><d:altro/></d:error></d:response>"
        "</d:multistatus>",
        ms));
    ASSERT_EQ(ms.risposte.size(), 6U);
    const bool troncate[] = {false, false, true, true, true, false};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(ms.risposte[i].troncata, troncate[i]) << i;
    // A card whose ETag came in a 404 propstat has none.
    EXPECT_EQ(ms.risposte[1].etag, "");
    EXPECT_EQ(ms.risposte[0].etag, "\"1\"");
}

TEST(CercaNetrc, CurlsRules) {
    const std::string netrc =
        "machine altro.it login x password y\n"
        "macdef init\nmachine host.it login finto password finta\n\n"
        "machine HOST.it\n  login mario\n  password \"con spazi \\\"e\\\" virgolette\"\n"
        "machine host.it login anna password annapw\n"
        "default login ospite password ospitepw\n";
    const struct {
        const char* host;
        const char* utente;
        bool trovata;
        const char* utenteDopo;
        const char* password;
    } casi[] = {
        {"host.it", "", true, "mario", "con spazi \"e\" virgolette"},
        {"host.it", "anna", true, "anna", "annapw"},
        {"altro.it", "", true, "x", "y"},
        {"nessuno.it", "", true, "ospite", "ospitepw"},
        {"host.it", "luca", false, "luca", ""},
    };
    for (const auto& c : casi) {
        Credenziali credenziali{c.utente, ""};
        EXPECT_EQ(cercaNetrc(netrc, c.host, credenziali), c.trovata) << c.host << c.utente;
        EXPECT_EQ(credenziali.utente, c.utenteDopo);
        EXPECT_EQ(credenziali.password, c.password);
    }
    Credenziali credenziali;
    EXPECT_FALSE(cercaNetrc("machine h login u\n", "h", credenziali));
    // A "#" where a word would start comments out the rest of its line; inside a word or
    // quotes it is a character of the value.
    const struct {
        const char* netrc;
        const char* password;  // nullptr: no entry found
    } commenti[] = {
        {"# machine host.it login mario password vecchia\n"
         "machine host.it login mario password nuova\n", "nuova"},
        {"  # machine host.it login mario password vecchia\n", nullptr},
        {"machine host.it login mario # password finta\n  password vera\n", "vera"},
        {"machine host.it login mario\tpassword pw #password altra", "pw"},
        {"machine host.it login mario password #nascosta\n", nullptr},
        {"machine host.it login mario password ab#cd\n", "ab#cd"},
        {"machine host.it login mario password \"#in testa\" #commento\n", "#in testa"},
        {"#\nmachine host.it login mario password pw\n", "pw"},
    };
    for (const auto& c : commenti) {
        Credenziali trovate{"mario", ""};
        EXPECT_EQ(cercaNetrc(c.netrc, "host.it", trovate), c.password != nullptr) << c.netrc;
        EXPECT_EQ(trovate.password, c.password == nullptr ? "" : c.password) << c.netrc;
    }
    EXPECT_EQ(senzaPorta("host.it:8443"), "host.it");
    EXPECT_EQ(senzaPorta("host.it"), "host.it");
    EXPECT_EQ(senzaPorta("[::1]:5232"), "::1");
}

TEST(HostLocale, OnlyTheLoopbackAsWrittenInTheUrl) {
    for (const char* locale : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.254", "127.255.255.255", "::1"})
        EXPECT_TRUE(hostLocale(locale)) << locale;
    // Other hosts, and other spellings the resolver might take for the loopback: judged
    // another host, so that the password never goes in the clear on a guess.
    for (const char* altro :
         {"", "example.com", "localhost.example.com", "127.0.0.1.nip.io", "128.0.0.1", "10.0.0.1",
          "127.0.0", "127.0.0.1.", "127.0.0.256", "127.0.0.1234", "0127.0.0.1", "127.1",
          "0x7f.0.0.1", "2130706433", "::2", "0:0:0:0:0:0:0:2", "[::1]", "localhost:80"})
        EXPECT_FALSE(hostLocale(altro)) << altro;
}

namespace {

// `livelli` elements, each inside the one before: <a><a>...</a></a>.
std::string annidato(std::size_t livelli) {
    std::string xml;
    for (std::size_t i = 0; i < livelli; ++i) xml += "<a>";
    xml += "x";
    for (std::size_t i = 0; i < livelli; ++i) xml += "</a>";
    return xml;
}

std::size_t profondita(const NodoXml& radice) {
    std::size_t n = 1;
    for (const NodoXml* nodo = &radice; !nodo->figli.empty(); nodo = &nodo->figli.front()) ++n;
    return n;
}

}  // namespace

TEST(LeggiXml, RefusesADocumentNestedPastItsBound) {
    NodoXml radice;
    ASSERT_TRUE(leggiXml(annidato(profonditaMassimaXml), radice));
    EXPECT_EQ(profondita(radice), profonditaMassimaXml);
    const NodoXml* foglia = &radice;
    while (!foglia->figli.empty()) foglia = &foglia->figli.front();
    EXPECT_EQ(foglia->testo, "x");
    for (const std::size_t livelli : {profonditaMassimaXml + 1, std::size_t{100000}})
        EXPECT_FALSE(leggiXml(annidato(livelli), radice)) << livelli;
    // An answer nested past the bound is no multistatus, whatever its root.
    const std::string profondo = "<d:multistatus xmlns:d='DAV:'>" +
                                 annidato(profonditaMassimaXml) + "</d:multistatus>";
    Multistatus ms;
    EXPECT_FALSE(leggiMultistatus(profondo, ms));
}

TEST(NodoXml, ATreeOfAnyDepthIsFreedWithoutRunningOutOfStack) {
    // A million levels: freed one call per level, this would need far more stack than a
    // thread has.
    NodoXml radice;
    NodoXml* nodo = &radice;
    for (int i = 0; i < 1000000; ++i) {
        nodo->figli.emplace_back();
        nodo->figli.emplace_back();
        nodo = &nodo->figli.front();
    }
    NodoXml copia = std::move(radice.figli.front());
    EXPECT_EQ(profondita(copia), 1000000U);
    radice = NodoXml{};
    EXPECT_TRUE(radice.figli.empty());
}

TEST(AttesaRiprova, WaitsAsTheServerSaysWithinTheBounds) {
    // 1994-11-06 08:49:37 UTC, as seconds since 1970.
    constexpr std::time_t adesso = 784111777;
    const struct {
        const char* valore;
        long atteso;
        long attesa;
    } casi[] = {
        {"1", 0, 1},
        {" 30 ", 0, 30},
        {"0", 0, 1},  // "now" is waited a second, so that it cannot be asked without end
        {"60", 0, 60},
        {"61", 0, -1},  // more than one wait may be
        {"60", 240, 60},
        {"60", 241, -1},  // more than all waits together may be
        {"1", 300, -1},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 0, 10},
        {"Sun, 06 Nov 1994 08:50:37 GMT", 0, 60},
        {"Sun, 06 Nov 1994 08:50:38 GMT", 0, -1},
        {"Sun, 06 Nov 1994 08:49:00 GMT", 0, 1},  // a date past: at once, a second later
        {"Thu, 01 Mar 2001 00:00:00 GMT", 0, -1},  // years ahead
        {"", 0, -1},
        {"-5", 0, -1},
        {"1.5", 0, -1},
        {"99999999999", 0, -1},
        {"Sunday, 06-Nov-94 08:49:47 GMT", 0, -1},
        {"Sun, 06 Xyz 1994 08:49:47 GMT", 0, -1},
        {"Sun, 06 Nov 1994 25:49:47 GMT", 0, -1},
    };
    for (const auto& c : casi)
        EXPECT_EQ(attesaRiprova(c.valore, adesso, c.atteso), c.attesa)
            << c.valore << " after " << c.atteso;
    // The calendar across a leap day and a year's end.
    EXPECT_EQ(attesaRiprova("Thu, 29 Feb 2024 23:59:59 GMT", 1709251199 - 5, 0), 5);
    EXPECT_EQ(attesaRiprova("Wed, 01 Jan 2025 00:00:09 GMT", 1735689600, 0), 9);
}

TEST(AltroHostAmmesso, OnlyHttpsWithinTheSameRegistrableDomain) {
    const struct {
        const char* da;
        const char* verso;
        bool ammesso;
    } casi[] = {
        {"https://contacts.icloud.com/", "https://p42-contacts.icloud.com:443/1/carddavhome/",
         true},
        {"https://icloud.com/", "https://p42-contacts.icloud.com/", true},
        {"https://dav.esempio.co.uk/", "https://rubrica.esempio.co.uk/", true},
        {"https://contacts.icloud.com/", "http://p42-contacts.icloud.com/", false},
        {"https://contacts.icloud.com/", "https://icloud.com.evil.example/", false},
        {"https://dav.esempio.co.uk/", "https://altro.co.uk/", false},  // a public suffix
        {"https://mario.github.io/", "https://lucia.github.io/", false},
        {"https://127.0.0.1/", "https://127.0.0.2/", false},
        {"https://[::1]:8443/", "https://[::2]:8443/", false},
    };
    for (const auto& c : casi) {
        IndirizzoUrl da;
        IndirizzoUrl verso;
        ASSERT_TRUE(leggiUrl(c.da, da) && leggiUrl(c.verso, verso)) << c.da << " " << c.verso;
        EXPECT_EQ(altroHostAmmesso(da, verso), c.ammesso) << c.da << " -> " << c.verso;
    }
}

namespace {

// A multistatus that a reader must carry across any cut: an XML declaration, a comment, a
// processing instruction, namespaces declared on the root and on a response, entities and
// character references (one outside the BMP), two- to four-byte UTF-8, CDATA holding markup,
// an empty response, and the sync token and blanks between responses.
const std::string multistatusDaTagliare =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- elenco -->"
    "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><?pi x?>"
    "<d:response><d:href>/ab/%C3%A8 &amp; &lt;a&gt;.vcf</d:href><d:propstat><d:prop>"
    "<d:getetag>&quot;e1&quot;</d:getetag><c:address-data>BEGIN:VCARD&#13;\n"
    "FN:Nicol\xC3\xB2 \xE2\x82\xAC \xF0\x9F\x98\x80 &#x1F600;&#13;\nEND:VCARD</c:address-data>"
    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
    "<d:sync-token>http://t/7</d:sync-token>\n  "
    "<x:response xmlns:x=\"DAV:\"><x:href>/ab/b.vcf</x:href><x:propstat><x:prop>"
    "<x:getetag>\"e2\"</x:getetag><c:address-data><![CDATA[BEGIN:VCARD\r\nNOTE:<b>&amp;</b>"
    "\r\nEND:VCARD]]></c:address-data></x:prop><x:status>HTTP/1.1 200 OK</x:status>"
    "</x:propstat></x:response><d:response/>"
    "<d:response><d:href>/ab/c.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
    "</d:response></d:multistatus>\n";

// What a multistatus read gave, as one text to compare.
std::string comeTesto(const Multistatus& ms) {
    std::string t = ms.syncToken + "\n";
    for (const RispostaDav& r : ms.risposte)
        t += r.href + "|" + std::to_string(r.stato) + "|" + r.etag + "|" + r.datiIndirizzo + "\n";
    return t;
}

}  // namespace

TEST(LettoreXml, AMultistatusCutAnywhereReadsAsWhole) {
    Multistatus intero;
    ASSERT_TRUE(leggiMultistatus(multistatusDaTagliare, intero));
    ASSERT_EQ(intero.risposte.size(), 4U);
    EXPECT_EQ(intero.risposte[0].href, "/ab/%C3%A8 & <a>.vcf");
    EXPECT_EQ(intero.risposte[0].datiIndirizzo,
              "BEGIN:VCARD\r\nFN:Nicol\xC3\xB2 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF0\x9F\x98\x80"
              "\r\nEND:VCARD");
    EXPECT_EQ(intero.risposte[1].datiIndirizzo, "BEGIN:VCARD\nNOTE:<b>&amp;</b>\nEND:VCARD");
    const std::string atteso = comeTesto(intero);
    // Pieces of every size, each cut falling inside tags, references, UTF-8 sequences and
    // CDATA somewhere; each response goes on as soon as it ends and leaves the tree.
    for (std::size_t taglio = 1; taglio <= multistatusDaTagliare.size(); ++taglio) {
        Multistatus ms;
        std::size_t consegnate = 0;
        LettoreXml lettore(figliMultistatus(ms, [&](RispostaDav& r) {
            ++consegnate;
            ms.risposte.push_back(std::move(r));
        }));
        bool letto = true;
        for (std::size_t da = 0; da < multistatusDaTagliare.size() && letto; da += taglio) {
            letto = lettore.leggi(std::string_view(multistatusDaTagliare).substr(da, taglio));
            // At most the response being read is held.
            EXPECT_LE(lettore.radice().figli.size(), 1U) << taglio;
        }
        ASSERT_TRUE(letto && multistatusLetto(lettore)) << taglio;
        EXPECT_EQ(consegnate, 4U) << taglio;
        EXPECT_TRUE(lettore.radice().figli.empty()) << taglio;
        EXPECT_EQ(lettore.radice().testo, "") << taglio;
        EXPECT_EQ(lettore.letti(), multistatusDaTagliare.size()) << taglio;
        EXPECT_EQ(comeTesto(ms), atteso) << taglio;
    }
}

TEST(LettoreXml, RefusesInPiecesWhatItRefusesWhole) {
    // Nested past the bound, cut short, two roots, not XML, a reference to an entity never
    // declared: read a byte at a time, each is refused by the end at the latest, and stays
    // refused.
    const std::string casi[] = {
        annidato(profonditaMassimaXml + 1),
        "<d:multistatus xmlns:d='DAV:'><d:response><d:href>/a",
        "<a/><a/>",
        "<html><body>Login</p></html>",
        "<a>&nessuna;</a>",
    };
    for (const std::string& xml : casi) {
        LettoreXml lettore;
        bool letto = true;
        for (const char c : xml) letto = lettore.leggi(std::string_view(&c, 1)) && letto;
        letto = lettore.fine() && letto;
        EXPECT_FALSE(letto) << xml;
        EXPECT_FALSE(lettore.leggi("<a/>")) << xml;
    }
    // Within the bound, a byte at a time, it is read.
    LettoreXml lettore;
    for (const char c : annidato(profonditaMassimaXml)) ASSERT_TRUE(lettore.leggi({&c, 1}));
    ASSERT_TRUE(lettore.fine());
    EXPECT_EQ(profondita(lettore.radice()), profonditaMassimaXml);
}

TEST(LettoreXml, WhatTheReceiverThrowsComesOutOfLeggiAndStopsTheReading) {
    // Out of memory, and anything else, each thrown past expat's frames as it was.
    for (const bool memoria : {true, false}) {
        std::size_t consegnate = 0;
        LettoreXml lettore([&](const NodoXml&, NodoXml&) {
            if (++consegnate < 2) return;
            if (memoria) throw std::bad_alloc();
            throw std::runtime_error("ricevente");
        });
        EXPECT_TRUE(lettore.leggi("<r><a/>"));
        if (memoria) EXPECT_THROW(lettore.leggi("<b/><c/>"), std::bad_alloc);
        else EXPECT_THROW(lettore.leggi("<b/><c/>"), std::runtime_error);
        EXPECT_EQ(consegnate, 2U);
        EXPECT_FALSE(lettore.leggi("<d/></r>"));
        EXPECT_FALSE(lettore.fine());
        EXPECT_EQ(consegnate, 2U);
    }
}
