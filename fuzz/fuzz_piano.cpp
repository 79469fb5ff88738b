// The sync's pure parts on any bytes: the reading and the patch of a server's card, the rule
// by which a card and a book line are one contact, and the planner. Each input is one of two
// kinds, by its first byte.
//
// A card and a line: the text as a server's card, patched with the line, must read as the
// line (its fields the card can carry) and leave every card after the first as it was; the
// patched card, and the line's own new card however a server folds or orders its lines, must
// compare equal to the line.
//
// A small sync: a book, a listing with its cards and a state drawn from a few lines (a card is
// a line's, with lines a phone adds, folded otherwise or left open before a second card, or it
// is any text). The plan must keep every book line or remove it for a reason (its card gone or
// changed on the server), never delete and keep one card, link every card with data or delete
// it, and account for every line of the book it leaves; carried out on a stand-in server, a
// second sync, and a third after the server stored every card again, must find nothing to do.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "campi.h"
#include "contact/elenco.h"
#include "contact/valori.h"
#include "storage/cambi.h"
#include "sync/piano.h"
#include "testo/utf8.h"
#include "vcard/vcard.h"

namespace {

std::string rigaDi(const Contatto& c) {
    return c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail();
}

// A book line from four values: no line break anywhere, no ";" in the first three fields.
std::string rigaDa(std::string campi[4]) {
    for (int k = 0; k < 4; ++k)
        std::erase_if(campi[k],
                      [&](char c) { return c == '\n' || c == '\r' || (k < 3 && c == ';'); });
    return campi[0] + ';' + campi[1] + ';' + campi[2] + ';' + campi[3];
}

Contatto contattoDi(std::string_view riga) {
    std::string campi[4];
    for (int k = 0; k < 3; ++k) {
        const std::size_t fine = riga.find(';');
        campi[k] = riga.substr(0, fine);
        riga.remove_prefix(fine + 1);
    }
    campi[3] = riga;
    return Contatto(campi[0], campi[1], campi[2], campi[3]);
}

// The cards of `testo` after its first (the first's reading left out), and how many cards.
std::string dopoLaPrima(std::string_view testo) {
    SchedeVCard schede;
    leggiVCard(testo, schede, ValoriVCard::Divisi);
    Contatto prima("", "", "", "");
    if (leggiSchedaServer(testo, prima))
        schede.contatti.erase(schede.contatti.begin());
    else if (schede.senzaDati > 0)
        --schede.senzaDati;
    std::string uscita = std::to_string(schede.senzaDati);
    for (const Contatto& c : schede.contatti) uscita += "\n" + rigaDi(c);
    return uscita;
}

// The card as a server may store it again: its lines (CR LF or LF) unfolded, then folded at
// `larghezza` bytes (never inside a UTF-8 character) with LF ends, and, when `rovescia`, the
// properties between VERSION and END in reverse order.
std::string ristampata(std::string_view scheda, std::size_t larghezza, bool rovescia) {
    std::vector<std::string> righe;
    for (std::size_t pos = 0; pos < scheda.size();) {
        std::size_t fine = scheda.find('\n', pos);
        if (fine == std::string_view::npos) fine = scheda.size();
        std::string_view riga = scheda.substr(pos, fine - pos);
        if (riga.ends_with('\r')) riga.remove_suffix(1);
        if (riga.starts_with(" ") && !righe.empty())
            righe.back().append(riga.substr(1));
        else
            righe.emplace_back(riga);
        pos = fine + 1;
    }
    if (rovescia && righe.size() > 3) std::reverse(righe.begin() + 2, righe.end() - 1);
    std::string uscita;
    for (const std::string& r : righe) {
        std::string_view resto = r;
        for (bool prima = true; prima || !resto.empty(); prima = false) {
            std::size_t taglio = std::min(resto.size(), prima ? larghezza : larghezza - 1);
            while (taglio > 0 && taglio < resto.size() &&
                   (static_cast<unsigned char>(resto[taglio]) & 0xC0) == 0x80)
                --taglio;
            if (taglio == 0) taglio = std::min(resto.size(), larghezza - 1);
            uscita.append(prima ? "" : " ").append(resto.substr(0, taglio)).append("\n");
            resto.remove_prefix(taglio);
        }
    }
    return uscita;
}

void schedaERiga(FuzzedDataProvider& f) {
    std::string campi[4];
    for (std::string& c : campi) c = f.ConsumeRandomLengthString(40);
    const std::string riga = rigaDa(campi);
    const std::string testo = f.ConsumeRemainingBytesAsString();
    const Contatto contatto = contattoDi(riga);

    // The line as its own new card, however a server stores it again.
    const std::string nuova = schedaNuova(contatto, "u");
    if (!stessoContatto(nuova, contatto)) guasto("piano", "a line and its own card differ", riga);
    for (const std::size_t larghezza : {std::size_t{20}, std::size_t{75}})
        for (const bool rovescia : {false, true})
            if (!stessoContatto(ristampata(nuova, larghezza, rovescia), contatto))
                guasto("piano", "a line and its card stored again differ",
                       riga + "\n---\n" + nuova);

    // The text as a server's card (as an XML answer carries it: UTF-8, no control byte but
    // tab, CR and LF), patched with the line.
    const bool comeDaXml =
        utf8Valido(testo) && std::none_of(testo.begin(), testo.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
        });
    // The sync never patches a group's card.
    if (!comeDaXml || schedaDiGruppo(testo)) return;
    const std::string patch = aggiornaVCard(testo, contatto);
    const std::string traccia = testo + "\n---\n" + riga + "\n---\n" + patch;
    if (dopoLaPrima(patch) != dopoLaPrima(testo))
        guasto("piano", "the patch changed another card", traccia);
    // The fields the line reads as once sent; each one not empty is what the patched card
    // gives, and the names too where there is one.
    Contatto inviato("", "", "", "");
    const bool conDati = leggiSchedaServer(nuova, inviato);
    Contatto dopo("", "", "", "");
    const bool dopoConDati = leggiSchedaServer(patch, dopo);
    if (conDati) {
        if (!dopoConDati) guasto("piano", "the patched card reads as no contact", traccia);
        const bool conNome = !inviato.getNome().empty() || !inviato.getCognome().empty();
        // The values as sets: the card keeps its own order.
        if ((conNome &&
             (dopo.getNome() != inviato.getNome() || dopo.getCognome() != inviato.getCognome())) ||
            (!inviato.getTelefono().empty() &&
             insiemeNumeri(dopo.getTelefono()) != insiemeNumeri(inviato.getTelefono())) ||
            (!inviato.getEmail().empty() &&
             insiemeIndirizzi(dopo.getEmail()) != insiemeIndirizzi(inviato.getEmail())))
            guasto("piano", "the patched card does not read as the line", traccia);
    }
    // The patched card is what the line would be sent as.
    if (!stessoContatto(patch, contatto))
        guasto("piano", "a line and the card patched with it differ", traccia);
}

// ---------------------------------------------------------------------------------------------
// A small sync

// Lines a phone keeps beside the four fields.
constexpr std::string_view altreRighe[] = {
    "",
    "BDAY:1980-01-01\r\n",
    "ORG:Ditta\r\n",
    "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\n",
    "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n BBBB\r\n",
    "AGENT:\r\n",
    "item1.X-ALTRO:1\r\n",
};

struct Server {
    std::map<std::string, SchedaScaricata> schede;  // by href
    bool conDati = false;  // gives every card listed, as a listing with the cards' data does
    int etag = 0;
    std::string nuovoEtag() { return "\"s" + std::to_string(++etag) + "\""; }
};

// One sync as the program makes it, on `server`, `rubrica` and `stato`, every operation done.
// A listing that leaves out the cards in `tralasciate` is one the server marked incomplete;
// `cambi` are the changes the menu noted.
Piano sincronizza(Server& server, VetC& rubrica, StatoSync& stato, int& uid,
                  const std::set<std::string>& tralasciate = {},
                  const std::vector<Cambio>& cambi = {}) {
    std::vector<VoceServer> elenco;
    for (const auto& [href, s] : server.schede)
        if (tralasciate.count(href) == 0) elenco.push_back({href, s.etag});
    Scaricate scaricate;
    for (const std::string& href : daScaricare(rubrica, elenco, stato))
        scaricate[href] = server.schede.at(href);
    if (server.conDati)
        for (const VoceServer& v : elenco) scaricate[v.href] = server.schede.at(v.href);
    Piano piano = pianifica(
        rubrica, elenco, scaricate, stato, [&] { return "u" + std::to_string(++uid); },
        tralasciate.empty(), cambi);
    std::vector<VoceStato> voci = piano.stato;
    for (const Operazione& o : piano.operazioni) {
        if (o.tipo == Operazione::Tipo::Elimina) {
            server.schede.erase(o.href);
            continue;
        }
        const std::string href =
            o.tipo == Operazione::Tipo::Crea ? "/ab/" + o.uid + ".vcf" : o.href;
        const std::string etag = server.nuovoEtag();
        server.schede[href] = {etag, o.scheda};
        voci.push_back({href, etag, o.riga});
    }
    rubrica = rubricaAggiornata(rubrica, piano);
    stato.voci = std::move(voci);
    stato.senzaDati = piano.senzaDati;
    return piano;
}

std::string testo(const VetC& rubrica, const Server& server, const StatoSync& stato) {
    std::string t = "rubrica:\n";
    for (std::size_t i = 0; i < rubrica.size(); ++i) t.append(rubrica.riga(i)).append("\n");
    t += "server:\n";
    for (const auto& [href, s] : server.schede) t += href + " " + s.etag + "\n" + s.testo;
    t += "stato:\n";
    for (const VoceStato& v : stato.voci) t += v.href + " " + v.etag + " " + v.riga + "\n";
    return t;
}

// The checks on one plan, made for `rubrica`, `server` and `stato` as they were before it.
void controllaPiano(const Piano& piano, const VetC& rubrica, const Server& server,
                    const StatoSync& stato, const std::string& traccia) {
    if (!piano.completo)
        guasto("piano", "a plan with every card it asked for is not complete", traccia);
    std::map<std::string, const VoceStato*> voce;
    for (const VoceStato& v : stato.voci) voce[v.href] = &v;
    // Each card at most once among the state kept and the operations on cards.
    std::set<std::string> hrefs;
    for (const VoceStato& v : piano.stato)
        if (!hrefs.insert(v.href).second) guasto("piano", "a card twice in the state", traccia);
    for (const Operazione& o : piano.operazioni) {
        if (o.tipo == Operazione::Tipo::Crea) continue;
        if (!hrefs.insert(o.href).second)
            guasto("piano", "a card both kept and changed, or deleted", traccia);
        if (server.schede.count(o.href) == 0 || voce.count(o.href) == 0)
            guasto("piano", "an operation on a card not listed or not shared", traccia);
        if (o.tipo == Operazione::Tipo::Elimina &&
            !stessoContatto(server.schede.at(o.href).testo, contattoDi(voce[o.href]->riga)))
            guasto("piano", "a card changed on the server is deleted", traccia);
    }
    // Every card with data is linked, changed or deleted.
    for (const auto& [href, s] : server.schede) {
        Contatto c("", "", "", "");
        if (leggiSchedaServer(s.testo, c) && hrefs.count(href) == 0)
            guasto("piano", "a card with data is left unlinked", traccia);
    }
    // A line goes from the book only for a card of its own gone or changed on the server.
    std::multiset<std::string> ragioni;
    for (const VoceStato& v : stato.voci) {
        const auto s = server.schede.find(v.href);
        if (s == server.schede.end() || !stessoContatto(s->second.testo, contattoDi(v.riga)))
            ragioni.insert(v.riga);
    }
    for (std::size_t k = 0; k < piano.daTogliere.size(); ++k) {
        const std::size_t i = piano.daTogliere[k];
        if (i >= rubrica.size() || (k > 0 && piano.daTogliere[k - 1] >= i))
            guasto("piano", "lines to take out not ascending in the book", traccia);
        const auto r = ragioni.find(std::string(rubrica.riga(i)));
        if (r == ragioni.end())
            guasto("piano", "a line taken out of the book for no reason", traccia);
        ragioni.erase(r);
    }
    // Every line of the book after the sync stands for a card: one the state keeps, or one
    // made or changed for it.
    std::multiset<std::string> legate;
    for (const VoceStato& v : piano.stato) legate.insert(v.riga);
    for (const Operazione& o : piano.operazioni)
        if (o.tipo != Operazione::Tipo::Elimina) legate.insert(o.riga);
    const VetC dopo = rubricaAggiornata(rubrica, piano);
    std::multiset<std::string> righe;
    for (std::size_t i = 0; i < dopo.size(); ++i) righe.insert(std::string(dopo.riga(i)));
    if (righe != legate)
        guasto("piano", "the book's lines and the cards they stand for differ", traccia);
}

void piccolaSincronizzazione(FuzzedDataProvider& f) {
    // A few lines, each drawn once and used on every side.
    std::vector<std::string> righe;
    const std::size_t quante = f.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t i = 0; i < quante; ++i) {
        std::string campi[4];
        for (std::string& c : campi) c = f.ConsumeRandomLengthString(10);
        if (campi[0].empty() && campi[1].empty() && campi[2].empty() && campi[3].empty())
            campi[0] = "x";
        righe.push_back(rigaDa(campi));
    }
    const auto unaRiga = [&] {
        return righe[f.ConsumeIntegralInRange<std::size_t>(0, righe.size() - 1)];
    };
    VetC rubrica;
    for (std::size_t n = f.ConsumeIntegralInRange(0, 4); n > 0; --n)
        inserisciOrdinato(rubrica, contattoDi(unaRiga()));
    Server server;
    server.conDati = f.ConsumeBool();
    bool cruda = false;  // a card is any text, which folding otherwise may change
    for (std::size_t n = f.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        const std::string href = "/ab/" + std::to_string(f.ConsumeIntegralInRange(0, 5)) + ".vcf";
        std::string scheda = schedaNuova(contattoDi(unaRiga()), href);
        const std::string_view altro =
            altreRighe[f.ConsumeIntegralInRange<std::size_t>(0, std::size(altreRighe) - 1)];
        scheda.insert(scheda.find("END:VCARD"), altro);
        switch (f.ConsumeIntegralInRange(0, 3)) {
            case 1:
                scheda = ristampata(scheda, 30, true);
                break;
            case 2:  // left open before a second card
                scheda.erase(scheda.find("END:VCARD"));
                scheda += schedaNuova(contattoDi(unaRiga()), href + "-2");
                break;
            case 3:
                scheda = f.ConsumeRandomLengthString(300);
                cruda = true;
                break;
            default:
                break;
        }
        server.schede[href] = {"\"e" + std::to_string(f.ConsumeIntegralInRange(0, 2)) + "\"",
                               scheda};
    }
    StatoSync stato{"http://h/ab/", true, "", {}, {}};
    std::set<std::string> inStato;
    for (std::size_t n = f.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        std::string href = "/ab/" + std::to_string(f.ConsumeIntegralInRange(0, 5)) + ".vcf";
        if (!inStato.insert(href).second) continue;
        stato.voci.push_back({std::move(href),
                              "\"e" + std::to_string(f.ConsumeIntegralInRange(0, 2)) + "\"",
                              unaRiga()});
    }
    // ETags that say what the state says: a card whose ETag is the one the state keeps is
    // what the state's line was sent as; any other was changed since.
    for (const VoceStato& v : stato.voci) {
        const auto s = server.schede.find(v.href);
        if (s != server.schede.end() && s->second.etag == v.etag &&
            !stessoContatto(s->second.testo, contattoDi(v.riga)))
            s->second.etag = server.nuovoEtag();
    }

    int uid = 0;
    // First, at times, a sync whose listing the server cut short: it deletes nothing on
    // either side, makes no card for a line not linked yet, and loses no line.
    std::set<std::string> tralasciate;
    if (!server.schede.empty() && f.ConsumeIntegralInRange(0, 3) == 0) {
        for (const auto& [href, s] : server.schede)
            if (f.ConsumeBool()) tralasciate.insert(href);
        if (tralasciate.empty()) tralasciate.insert(server.schede.begin()->first);
        const std::string traccia = testo(rubrica, server, stato);
        const VetC rubrica0 = rubrica;
        const Server server0 = server;
        const StatoSync stato0 = stato;
        const Piano piano = sincronizza(server, rubrica, stato, uid, tralasciate);
        if (piano.conti.quiEliminati != 0 || piano.conti.serverEliminati != 0 ||
            piano.conti.serverAggiunti != 0)
            guasto("piano", "an incomplete listing deletes, or makes a card for a new line",
                   traccia);
        for (const Operazione& o : piano.operazioni)
            if (o.tipo == Operazione::Tipo::Elimina)
                guasto("piano", "an incomplete listing deletes a card", traccia);
        // A line goes only for a card of its own that is listed and changed, whose reading
        // comes in for it.
        std::multiset<std::string> cambiate;
        for (const VoceStato& v : stato0.voci) {
            const auto c = server0.schede.find(v.href);
            if (c != server0.schede.end() && tralasciate.count(v.href) == 0 &&
                !stessoContatto(c->second.testo, contattoDi(v.riga)))
                cambiate.insert(v.riga);
        }
        for (const std::size_t i : piano.daTogliere) {
            const auto r = cambiate.find(std::string(rubrica0.riga(i)));
            if (r == cambiate.end())
                guasto("piano", "an incomplete listing takes a line out", traccia);
            cambiate.erase(r);
        }
        if (piano.daAggiungere.size() < piano.daTogliere.size())
            guasto("piano", "an incomplete listing takes out more lines than it brings", traccia);
    }
    // Changes the menu noted, from a line to a line.
    std::vector<Cambio> cambi;
    for (std::size_t n = f.ConsumeIntegralInRange(0, 2); n > 0; --n)
        cambi.push_back({unaRiga(), unaRiga()});
    std::string prima = testo(rubrica, server, stato);
    for (const Cambio& c : cambi) prima += "changed: " + c.prima + " -> " + c.dopo + "\n";
    const VetC rubrica0 = rubrica;
    const Server server0 = server;
    const StatoSync stato0 = stato;
    const Piano piano = sincronizza(server, rubrica, stato, uid, {}, cambi);
    controllaPiano(piano, rubrica0, server0, stato0, prima);
    // Done on both sides, nothing is left to do: not at once, nor once the server has stored
    // every card again (a new ETag each, the lines folded otherwise).
    const std::string dopo = prima + "=== after the first sync:\n" + testo(rubrica, server, stato);
    const auto nulla = [&](const Piano& p, const char* quando) {
        if (p.operazioni.empty() && p.daTogliere.empty() && p.daAggiungere.empty() &&
            p.conti == Conti{})
            return;
        std::string fatto = dopo + "=== then:\n" + testo(rubrica, server, stato) + "=== planned:\n";
        for (const Operazione& o : p.operazioni)
            fatto += std::to_string(static_cast<int>(o.tipo)) + " " + o.href + " " + o.riga + "\n";
        for (const std::size_t i : p.daTogliere) fatto += "out " + std::to_string(i) + "\n";
        for (const Contatto& c : p.daAggiungere) fatto += "in " + rigaDi(c) + "\n";
        guasto("piano", quando, fatto);
    };
    nulla(sincronizza(server, rubrica, stato, uid), "a second sync has something to do");
    if (cruda) return;
    for (auto& [href, s] : server.schede) s = {server.nuovoEtag(), ristampata(s.testo, 40, false)};
    nulla(sincronizza(server, rubrica, stato, uid),
          "a sync after the server stored its cards again has something to do");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    FuzzedDataProvider fornitore(dati, dimensione);
    if (fornitore.ConsumeBool())
        schedaERiga(fornitore);
    else
        piccolaSincronizzazione(fornitore);
    return 0;
}
