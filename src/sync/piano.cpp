#include "sync/piano.h"

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <unordered_map>
#include <utility>

#include "contact/valori.h"
#include "vcard/vcard.h"

namespace {

std::string rigaDi(const Contatto& c) {
    return c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail();
}

// The four fields of a book line: split at its first three ";".
std::array<std::string, 4> campiDi(std::string_view riga) {
    std::array<std::string, 4> campi;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t fine = riga.find(';');
        if (fine == std::string_view::npos) {
            campi[k] = riga;
            return campi;
        }
        campi[k] = riga.substr(0, fine);
        riga.remove_prefix(fine + 1);
    }
    campi[3] = riga;
    return campi;
}

// The contact a fetched card stands for, read as it is patched (its text's first card);
// false for a card with no name, telephone or e-mail.
bool contattoDi(const SchedaScaricata& scheda, Contatto& contatto) {
    return leggiSchedaServer(scheda.testo, contatto);
}

Contatto contattoDiRiga(std::string_view riga) {
    std::array<std::string, 4> campi = campiDi(riga);
    return Contatto(std::move(campi[0]), std::move(campi[1]), std::move(campi[2]),
                    std::move(campi[3]));
}

// What a contact is to the sync, by which a card and a line are one: the names, and the
// numbers and addresses as sets (their order and separators no change).
std::string identita(const Contatto& c) {
    std::string chiave = c.getNome() + '\n' + c.getCognome();
    for (const std::vector<std::string>& valori :
         {insiemeNumeri(c.getTelefono()), insiemeIndirizzi(c.getEmail())}) {
        chiave += '\n';
        for (const std::string& v : valori) chiave.append(v).push_back('\t');
    }
    return chiave;
}

// The identity of the line `riga` as it reads back once sent as a new card (what the book
// keeps of it, by which a card new on the server is known for it); empty when that card has
// no data.
std::string rigaRiletta(std::string_view riga) {
    Contatto letto("", "", "", "");
    if (!leggiSchedaServer(schedaNuova(contattoDiRiga(riga), "x"), letto)) return {};
    return identita(letto);
}

// The values of `valori` (numbers or addresses, with their keys `chiave`) whose key is in
// none of the sets `esclusi`.
template <typename Chiave>
std::vector<std::string_view> altriValori(const std::vector<std::string_view>& valori,
                                          const std::vector<std::vector<std::string>>& esclusi,
                                          Chiave chiave) {
    std::vector<std::string_view> altri;
    for (const std::string_view v : valori) {
        const std::string k = chiave(v);
        if (std::none_of(esclusi.begin(), esclusi.end(), [&](const std::vector<std::string>& e) {
                return std::binary_search(e.begin(), e.end(), k);
            }))
            altri.push_back(v);
    }
    return altri;
}

// The contact `nuovo` (a line changed in the book) as its unchanged card `letto` is patched
// with: its values, then those the card holds beyond the line the last sync left,
// `rigaStato`. Those are values an older sync, which read one of each, never brought into
// the book: they stay on the card, as its other properties do, until the card next changes.
Contatto conNascosti(const Contatto& nuovo, const Contatto& letto, std::string_view rigaStato) {
    // Both lines as a card gives them back once sent, as the card's values are read.
    Contatto stato("", "", "", ""), inviato("", "", "", "");
    leggiSchedaServer(schedaNuova(contattoDiRiga(rigaStato), "x"), stato);
    leggiSchedaServer(schedaNuova(nuovo, "x"), inviato);
    const std::string telNuovo = nuovo.getTelefono(), emailNuova = nuovo.getEmail();
    const std::string telLetto = letto.getTelefono(), emailLetta = letto.getEmail();
    std::vector<std::string_view> numeri = numeriDelCampo(telNuovo);
    std::vector<std::string_view> indirizzi = indirizziDelCampo(emailNuova);
    const std::vector<std::string_view> numeriNascosti = altriValori(
        numeriDelCampo(telLetto),
        {insiemeNumeri(stato.getTelefono()), insiemeNumeri(inviato.getTelefono())}, chiaveNumero);
    const std::vector<std::string_view> indirizziNascosti = altriValori(
        indirizziDelCampo(emailLetta),
        {insiemeIndirizzi(stato.getEmail()), insiemeIndirizzi(inviato.getEmail())},
        chiaveIndirizzo);
    if (numeriNascosti.empty() && indirizziNascosti.empty()) return nuovo;
    numeri.insert(numeri.end(), numeriNascosti.begin(), numeriNascosti.end());
    indirizzi.insert(indirizzi.end(), indirizziNascosti.begin(), indirizziNascosti.end());
    return Contatto(nuovo.getNome(), nuovo.getCognome(), unisciValori(numeri),
                    unisciValori(indirizzi));
}

// What each side did to a card the last sync left on both.
enum class Locale { Invariata, Modificata, Eliminata };
enum class Remota { Invariata, Modificata, Eliminata, SenzaDati, Gruppo, Ignota };

// The keys by which a new book line may stand for a line gone from the book, in order of
// preference: first name and surname, else any one of its addresses (chiaveIndirizzo), else
// any one of its numbers (chiaveNumero). A line with none matches nothing by that rule.
std::vector<std::string> chiavi(const std::array<std::string, 4>& campi, int regola) {
    switch (regola) {
        case 0:
            if (campi[0].empty() && campi[1].empty()) return {};
            return {campi[0] + '\n' + campi[1]};
        case 1:
            return insiemeIndirizzi(campi[3]);
        default:
            return insiemeNumeri(campi[2]);
    }
}

// Why a card or a line waits for its other half, which decides how it is counted when it
// is made anew.
enum class Motivo { Nuova, Conflitto };

struct InAttesaServer {  // a server card that needs a book line
    std::string href;
    std::string etag;
    Contatto contatto;
    std::string riga;
    Motivo motivo;
};

struct InAttesaRubrica {  // a book line that needs a card
    std::size_t indice;
    Motivo motivo;
};

// For each entry of the state whose line is gone from the book, the free book line that the
// changes `cambi` lead to from it (through lines no longer in the book, the nearest first;
// of those equally near, the one noted first), taken from `libere` and marked in `presa`.
void seguiCambi(const StatoSync& stato, const std::vector<Cambio>& cambi,
                std::unordered_map<std::string, std::deque<std::size_t>>& libere,
                const std::vector<std::size_t>& posto, std::vector<std::size_t>& sostituta,
                std::vector<bool>& presa) {
    if (cambi.empty()) return;
    std::unordered_map<std::string_view, std::vector<std::string_view>> seguenti;
    for (const Cambio& c : cambi) seguenti[c.prima].push_back(c.dopo);
    for (std::size_t k = 0; k < stato.voci.size(); ++k) {
        if (posto[k] != SIZE_MAX) continue;
        std::vector<std::string_view> davanti{stato.voci[k].riga};
        std::set<std::string_view> viste{stato.voci[k].riga};
        for (std::size_t d = 0; d < davanti.size() && sostituta[k] == SIZE_MAX; ++d) {
            const auto dopo = seguenti.find(davanti[d]);
            if (dopo == seguenti.end()) continue;
            for (const std::string_view riga : dopo->second) {
                const auto libera = libere.find(std::string(riga));
                if (libera != libere.end() && !libera->second.empty()) {
                    sostituta[k] = libera->second.front();
                    presa[sostituta[k]] = true;
                    libera->second.pop_front();
                    break;
                }
                if (viste.insert(riga).second) davanti.push_back(riga);
            }
        }
    }
}

}  // namespace

std::vector<std::string> daScaricare(const VetC& rubrica, const std::vector<VoceServer>& server,
                                     const StatoSync& stato) {
    std::unordered_map<std::string, std::size_t> libere;
    for (std::size_t i = 0; i < rubrica.size(); ++i) ++libere[std::string(rubrica.riga(i))];
    std::unordered_map<std::string, const VoceStato*> perHref;
    std::set<std::string> senzaRiga;
    for (const VoceStato& v : stato.voci) {
        perHref.emplace(v.href, &v);
        const auto riga = libere.find(v.riga);
        if (riga != libere.end() && riga->second > 0) --riga->second;
        else senzaRiga.insert(v.href);
        // A line with a name alone may be what an earlier sync made of a group's card, which
        // only the card tells.
        const std::array<std::string, 4> campi = campiDi(v.riga);
        if (numeriDelCampo(campi[2]).empty() && indirizziDelCampo(campi[3]).empty())
            senzaRiga.insert(v.href);
    }
    std::set<std::pair<std::string, std::string>> vuote;
    for (const VoceSenzaDati& v : stato.senzaDati) vuote.emplace(v.href, v.etag);
    std::vector<std::string> hrefs;
    for (const VoceServer& s : server) {
        const auto v = perHref.find(s.href);
        if (v == perHref.end() ? vuote.count({s.href, s.etag}) == 0
                               : v->second->etag != s.etag || senzaRiga.count(s.href) > 0)
            hrefs.push_back(s.href);
    }
    return hrefs;
}

Piano pianifica(const VetC& rubrica, const std::vector<VoceServer>& server,
                const Scaricate& scaricate, const StatoSync& stato, const GeneraUid& nuovoUid,
                bool completo, const std::vector<Cambio>& cambi) {
    Piano piano;
    const std::size_t n = rubrica.size();
    std::vector<std::string> righe(n);
    std::unordered_map<std::string, std::deque<std::size_t>> libere;
    for (std::size_t i = 0; i < n; ++i) {
        righe[i] = rubrica.riga(i);
        libere[righe[i]].push_back(i);
    }

    // Each entry of the state takes the first book line equal to its own; the lines left
    // are new, or changed from an entry whose line is gone.
    const std::size_t quante = stato.voci.size();
    constexpr std::size_t nessuna = SIZE_MAX;
    std::vector<std::size_t> posto(quante, nessuna);
    std::vector<bool> presa(n, false);
    for (std::size_t k = 0; k < quante; ++k) {
        const auto riga = libere.find(stato.voci[k].riga);
        if (riga == libere.end() || riga->second.empty()) continue;
        posto[k] = riga->second.front();
        presa[posto[k]] = true;
        riga->second.pop_front();
    }

    // A line the menu changed stands for the line it was, the changes noted at its saves
    // followed from one to the next, before any rule below.
    std::vector<std::size_t> sostituta(quante, nessuna);
    seguiCambi(stato, cambi, libere, posto, sostituta, presa);

    // A new line stands for a gone one with the same name, else e-mail, else telephone: one
    // to one, rule by rule, new lines in the book's order.
    for (int regola = 0; regola < 3; ++regola) {
        std::unordered_map<std::string, std::deque<std::size_t>> scomparse;
        for (std::size_t k = 0; k < quante; ++k) {
            if (posto[k] != nessuna || sostituta[k] != nessuna) continue;
            for (std::string& c : chiavi(campiDi(stato.voci[k].riga), regola))
                scomparse[std::move(c)].push_back(k);
        }
        if (scomparse.empty()) continue;  // none has a key by this rule; the next may
        // A gone line is under each of its keys: a new line stands for the first still free
        // under any of its own.
        for (std::size_t i = 0; i < n; ++i) {
            if (presa[i]) continue;
            for (const std::string& c : chiavi(campiDi(righe[i]), regola)) {
                const auto trovate = scomparse.find(c);
                if (trovate == scomparse.end()) continue;
                std::deque<std::size_t>& attese = trovate->second;
                while (!attese.empty() && sostituta[attese.front()] != nessuna) attese.pop_front();
                if (attese.empty()) continue;
                sostituta[attese.front()] = i;
                attese.pop_front();
                presa[i] = true;
                break;
            }
        }
    }

    std::unordered_map<std::string, const VoceServer*> listato;
    for (const VoceServer& s : server) listato.emplace(s.href, &s);

    std::vector<InAttesaServer> attesaServer;
    std::vector<InAttesaRubrica> attesaRubrica;
    std::vector<Operazione> aggiornamenti;
    std::vector<Operazione> eliminazioni;
    std::set<std::string> noti;
    for (std::size_t k = 0; k < quante; ++k) {
        const VoceStato& voce = stato.voci[k];
        noti.insert(voce.href);
        const Locale locale = posto[k] != nessuna       ? Locale::Invariata
                              : sostituta[k] != nessuna ? Locale::Modificata
                                                        : Locale::Eliminata;
        // The server's side, and what the card now holds.
        Remota remota = Remota::Ignota;
        std::string etag;
        Contatto letto("", "", "", "");
        std::string riga;
        const SchedaScaricata* scaricata = nullptr;
        if (const auto s = scaricate.find(voce.href); s != scaricate.end()) scaricata = &s->second;
        const auto elencata = listato.find(voce.href);
        if (elencata == listato.end()) {
            // Gone, when the listing is whole; else not known.
            if (completo) remota = Remota::Eliminata;
        } else if (scaricata != nullptr) {
            // Unchanged when the card still is what the line it was left with would be sent
            // as, whatever the server made of a value the card cannot carry as it is.
            etag = scaricata->etag;
            const bool conDati = contattoDi(*scaricata, letto);
            if (schedaDiGruppo(scaricata->testo)) {
                remota = Remota::Gruppo;
            } else if ((!voce.etag.empty() && etag == voce.etag) ||
                       stessoContatto(scaricata->testo, contattoDiRiga(voce.riga))) {
                remota = Remota::Invariata;
            } else if (!conDati) {
                remota = Remota::SenzaDati;
                piano.senzaDati.push_back({voce.href, etag});
            } else {
                riga = rigaDi(letto);
                remota = Remota::Modificata;
            }
        } else if (elencata->second->etag == voce.etag && locale == Locale::Invariata) {
            // A card is deleted or patched only as it is seen, since a group's never is.
            etag = voce.etag;
            remota = Remota::Invariata;
        }
        if (remota == Remota::Ignota) {
            // Left for a later sync, as the state has it.
            piano.stato.push_back(voce);
            piano.completo = false;
            continue;
        }
        const std::size_t nuova = sostituta[k];
        if (remota == Remota::Gruppo) {
            // A group's card is no contact: the line an earlier sync made of it leaves the
            // book, a line changed from it is a new contact, and the card stays as it is,
            // among those the state knows to say nothing the book keeps.
            if (!etag.empty()) piano.senzaDati.push_back({voce.href, etag});
            if (locale == Locale::Invariata) {
                piano.daTogliere.push_back(posto[k]);
                ++piano.conti.quiEliminati;
            } else if (locale == Locale::Modificata) {
                attesaRubrica.push_back({nuova, Motivo::Nuova});
            }
            continue;
        }
        switch (locale) {
            case Locale::Invariata:
                if (remota == Remota::Invariata) {
                    piano.stato.push_back({voce.href, etag, voce.riga});
                } else if (remota == Remota::Modificata) {
                    piano.daTogliere.push_back(posto[k]);
                    piano.daAggiungere.push_back(letto);
                    piano.stato.push_back({voce.href, etag, riga});
                    ++piano.conti.quiModificati;
                } else if (remota == Remota::Eliminata) {
                    piano.daTogliere.push_back(posto[k]);
                    ++piano.conti.quiEliminati;
                } else {  // the card no longer says who it is: the line stays, unlinked
                    attesaRubrica.push_back({posto[k], Motivo::Nuova});
                }
                break;
            case Locale::Modificata:
                if (remota == Remota::Invariata) {
                    aggiornamenti.push_back({Operazione::Tipo::Aggiorna, voce.href, "", etag,
                                             aggiornaVCard(scaricata->testo,
                                                           conNascosti(rubrica[nuova], letto,
                                                                       voce.riga)),
                                             righe[nuova], voce, &Conti::serverModificati});
                    ++piano.conti.serverModificati;
                } else if (remota == Remota::Modificata) {
                    if (stessoContatto(scaricata->testo, rubrica[nuova])) {
                        // Both sides made the same change.
                        piano.stato.push_back({voce.href, etag, righe[nuova]});
                    } else {
                        ++piano.conti.conflitti;
                        attesaServer.push_back({voce.href, etag, letto, riga, Motivo::Conflitto});
                        attesaRubrica.push_back({nuova, Motivo::Conflitto});
                    }
                } else {  // the card is gone or says nothing: the changed line survives
                    attesaRubrica.push_back({nuova, Motivo::Nuova});
                }
                break;
            case Locale::Eliminata:
                if (remota == Remota::Invariata && !completo) {
                    piano.stato.push_back(voce);  // deleted from the server by a later sync
                    piano.completo = false;
                } else if (remota == Remota::Invariata) {
                    eliminazioni.push_back(
                        {Operazione::Tipo::Elimina, voce.href, "", etag, "", "", voce,
                         &Conti::serverEliminati});
                    ++piano.conti.serverEliminati;
                } else if (remota == Remota::Modificata) {
                    attesaServer.push_back({voce.href, etag, letto, riga, Motivo::Nuova});
                }
                break;
        }
    }

    // Cards new on the server, and lines new in the book. A card known to say nothing the
    // book keeps, with the same ETag, is not fetched again.
    std::set<std::pair<std::string, std::string>> vuote;
    for (const VoceSenzaDati& v : stato.senzaDati) vuote.emplace(v.href, v.etag);
    for (const VoceServer& s : server) {
        if (noti.count(s.href) > 0) continue;
        const auto scaricata = scaricate.find(s.href);
        Contatto letto("", "", "", "");
        if (scaricata == scaricate.end()) {
            if (vuote.count({s.href, s.etag}) > 0) piano.senzaDati.push_back({s.href, s.etag});
            else piano.completo = false;
            continue;
        }
        if (!contattoDi(scaricata->second, letto)) {
            if (!scaricata->second.etag.empty())
                piano.senzaDati.push_back({s.href, scaricata->second.etag});
            continue;
        }
        attesaServer.push_back(
            {s.href, scaricata->second.etag, letto, rigaDi(letto), Motivo::Nuova});
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!presa[i]) attesaRubrica.push_back({i, Motivo::Nuova});
    std::sort(attesaRubrica.begin(), attesaRubrica.end(),
              [](const InAttesaRubrica& a, const InAttesaRubrica& b) { return a.indice < b.indice; });

    // A card and a line are one contact when the card reads as the line once sent does:
    // linked, one to one, the state keeping the book's line. Reading a line back costs a
    // card made and parsed: with no card waiting (a first upload) no line is read.
    std::unordered_map<std::string, std::deque<std::size_t>> inAttesa;
    for (std::size_t j = 0; !attesaServer.empty() && j < attesaRubrica.size(); ++j) {
        std::string chiave = rigaRiletta(righe[attesaRubrica[j].indice]);
        if (!chiave.empty()) inAttesa[std::move(chiave)].push_back(j);
    }
    std::vector<bool> legata(attesaRubrica.size(), false);
    for (InAttesaServer& s : attesaServer) {
        const auto uguali = inAttesa.find(identita(s.contatto));
        if (uguali != inAttesa.end() && !uguali->second.empty()) {
            legata[uguali->second.front()] = true;
            s.riga = righe[attesaRubrica[uguali->second.front()].indice];
            uguali->second.pop_front();
        } else {
            piano.daAggiungere.push_back(s.contatto);
            if (s.motivo == Motivo::Nuova) ++piano.conti.quiAggiunti;
        }
        piano.stato.push_back({std::move(s.href), std::move(s.etag), std::move(s.riga)});
    }
    std::vector<Operazione> creazioni;
    for (std::size_t j = 0; j < attesaRubrica.size(); ++j) {
        if (legata[j]) continue;
        const std::size_t i = attesaRubrica[j].indice;
        const std::string uid = nuovoUid();
        const bool nuova = attesaRubrica[j].motivo == Motivo::Nuova;
        if (nuova && !completo) {
            piano.completo = false;  // its card may be among those not listed
            continue;
        }
        creazioni.push_back({Operazione::Tipo::Crea, "", uid, "", schedaNuova(rubrica[i], uid),
                             righe[i], VoceStato{}, nuova ? &Conti::serverAggiunti : nullptr});
        if (nuova) ++piano.conti.serverAggiunti;
    }

    std::sort(piano.daTogliere.begin(), piano.daTogliere.end());
    for (std::vector<Operazione>* gruppo : {&creazioni, &aggiornamenti, &eliminazioni})
        for (Operazione& o : *gruppo) piano.operazioni.push_back(std::move(o));
    return piano;
}

bool stessoContatto(std::string_view scheda, const Contatto& contatto) {
    Contatto prima("", "", "", ""), dopo("", "", "", "");
    // A card with no data is what a line with none would be sent as, and nothing else.
    if (!leggiSchedaServer(scheda, prima))
        return !schedaDiGruppo(scheda) && !leggiSchedaServer(schedaNuova(contatto, "x"), dopo);
    return leggiSchedaServer(aggiornaVCard(scheda, contatto), dopo) &&
           identita(prima) == identita(dopo);
}

bool troppeEliminazioni(const Piano& piano, std::size_t sincronizzati) {
    const auto troppe = [&](std::size_t eliminate) {
        return eliminate >= 10 && eliminate * 2 > sincronizzati;
    };
    return troppe(piano.conti.quiEliminati) || troppe(piano.conti.serverEliminati);
}

// The file's changes now, then those read: as the header has them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::vector<Cambio> cambiRimasti(const std::vector<Cambio>& suDisco,
                                 const std::vector<Cambio>& letti, const StatoSync& stato) {
    std::set<std::string_view> righe;
    for (const VoceStato& v : stato.voci) righe.insert(v.riga);
    // The menu only adds to the file, after what this sync read: each change read is the
    // first copy of it still there.
    std::vector<Cambio> rimasti = suDisco;
    for (const Cambio& c : letti) {
        if (righe.count(c.prima) > 0) continue;
        const auto copia = std::find(rimasti.begin(), rimasti.end(), c);
        if (copia != rimasti.end()) rimasti.erase(copia);
    }
    return rimasti;
}

VetC rubricaAggiornata(const VetC& rubrica, const Piano& piano) {
    VetC nuova;
    std::size_t t = 0;
    for (std::size_t i = 0; i < rubrica.size(); ++i) {
        if (t < piano.daTogliere.size() && piano.daTogliere[t] == i) {
            ++t;
            continue;
        }
        nuova.push_back(rubrica[i]);
    }
    for (const Contatto& c : piano.daAggiungere) inserisciOrdinato(nuova, c);
    return nuova;
}

std::string schedaNuova(const Contatto& contatto, const std::string& uid) {
    std::string scheda;
    aggiungiVCard(scheda, contatto, uid, ValoriVCard::Divisi);
    return scheda;
}
