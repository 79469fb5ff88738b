#include "sync/sincronizza.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "console/console.h"
#include "console/terminale.h"
#include "storage/blocco.h"
#include "storage/cambi.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "sync/carddav.h"
#include "sync/credenziali.h"
#include "sync/rete.h"
#include "sync/stato.h"
#include "testo/utf8.h"
#include "vcard/uuid.h"

namespace {

// Prefix of the error messages: tra("amici") gives "'amici': ". Errors filled in by the CardDAV
// calls get it inserted in front afterwards.
std::string tra(const std::string& nome) { return "'" + nome + "': "; }

void somma(Conti& totale, const Conti& parte) {
    totale.quiAggiunti += parte.quiAggiunti;
    totale.quiModificati += parte.quiModificati;
    totale.quiEliminati += parte.quiEliminati;
    totale.serverAggiunti += parte.serverAggiunti;
    totale.serverModificati += parte.serverModificati;
    totale.serverEliminati += parte.serverEliminati;
    totale.conflitti += parte.conflitti;
}

// Shows how far the requests are, at a terminal, for a sync of many cards.
class Avanzamento {
public:
    // Lives as long as the sync that owns it, so the destructor erases the progress line on every
    // return, before the caller prints a message. Copying is off because a copy would erase the
    // line a second time.
    explicit Avanzamento(bool attivo) : attivo(attivo) {}
    ~Avanzamento() {
        if (mostrato) std::cerr << "\r\x1b[K" << std::flush;
    }
    Avanzamento(const Avanzamento&) = delete;
    Avanzamento& operator=(const Avanzamento&) = delete;
    void mostra(const char* cosa, std::size_t fatti, std::size_t totale) {
        // Small syncs stay silent, and larger ones print at multiples of 25 and at the end: with
        // 310 operations, at 25, 50 and so on to 300, then at 310. The escape at the end of the
        // line clears what a longer earlier text left behind.
        if (!attivo || totale < 300 || (fatti % 25 != 0 && fatti != totale)) return;
        std::cerr << "\r" << cosa << ": " << fatti << "/" << totale << "\x1b[K" << std::flush;
        mostrato = true;
    }

private:
    bool attivo;
    // Set once something was printed, so that the destructor writes no escape codes to a stream
    // that never showed progress.
    bool mostrato = false;
};

}  // namespace

std::vector<VoceServer> elencoDaModifiche(const StatoSync& stato,
                                          const std::vector<VoceServer>& cambiate,
                                          const std::vector<std::string>& eliminate) {
    std::unordered_map<std::string, std::string> nuove;
    for (const VoceServer& v : cambiate) nuove[v.href] = v.etag;
    const std::set<std::string> via(eliminate.begin(), eliminate.end());
    std::vector<VoceServer> elenco;
    std::set<std::string> messe;
    for (const VoceStato& v : stato.voci) {
        if (!messe.insert(v.href).second) continue;
        const auto cambiata = nuove.find(v.href);
        if (cambiata != nuove.end()) elenco.push_back({v.href, cambiata->second});
        else if (via.count(v.href) == 0) elenco.push_back({v.href, v.etag});
    }
    for (const VoceSenzaDati& v : stato.senzaDati) {
        if (!messe.insert(v.href).second) continue;
        const auto cambiata = nuove.find(v.href);
        if (cambiata != nuove.end()) elenco.push_back({v.href, cambiata->second});
        else if (via.count(v.href) == 0) elenco.push_back({v.href, v.etag});
    }
    for (const VoceServer& v : cambiate)
        if (messe.insert(v.href).second) elenco.push_back(v);
    return elenco;
}

std::string resocontoSync(const std::string& rubrica, const Conti& c, bool prova) {
    return std::string(prova ? "Prova: " : "") + "Sincronizzata '" + rubrica + "': qui " +
           std::to_string(c.quiAggiunti) + " aggiunti, " + std::to_string(c.quiModificati) +
           " modificati, " + std::to_string(c.quiEliminati) + " eliminati; sul server " +
           std::to_string(c.serverAggiunti) + " aggiunti, " + std::to_string(c.serverModificati) +
           " modificati, " + std::to_string(c.serverEliminati) + " eliminati; " +
           std::to_string(c.conflitti) + " conflitti\n";
}

namespace {

// The book and its state as the sync goes: read at the start, written at the end.
struct Lati {
    StatoSync stato;
    LetturaStato lettura = LetturaStato::Assente;
    bool esiste = false;  // the book's file was there
    VetC elenco;
    IdentitaFile identita;  // the book's file as it was read
    std::vector<Cambio> cambi;  // the contacts changed in the menu, read after the book
};

// The address book on the server, as the sync reaches it.
struct Dove {
    IndirizzoUrl url;
    std::string testo;     // the URL as the messages name it
    std::string percorso;  // the address book's path
    bool conToken = false;  // its changes are asked for since the state's token
};

// Reads: the URL the user gave, then, with the book's sync lock taken in `sincronizzazione`,
// the state and the book. Fatta when the sync can go on.
EsitoSync leggi(const RichiestaSync& richiesta, Lati& lati, Dove& dove,
                BloccoRubrica& sincronizzazione, std::string& errore) {
    const std::string& nome = richiesta.rubrica;
    IndirizzoUrl dato;
    if (!richiesta.url.empty()) {
        if (!leggiUrl(richiesta.url, dato)) {
            errore = tra(richiesta.url) + "non e' un URL http:// o https://";
            return EsitoSync::Uso;
        }
        if (dato.conPassword) {
            // Said without the password, which must not reach a screen or a log.
            errore = tra(testoUrl(dato)) +
                     "la password non si scrive nell'URL (va in ~/.netrc o si digita quando chiesta)";
            return EsitoSync::Uso;
        }
    }
    // One sync of a book at a time, for the whole run: a second one would send the same new
    // contacts again. It waits a while for the first to end, then leaves everything as it is.
    if (sincronizzazione.prendi(attesaSincronizzazione) == EsitoBlocco::Occupato) {
        errore = tra(nome) + "un'altra sincronizzazione e' in corso";
        return EsitoSync::Errore;
    }
    StatoSync& stato = lati.stato;
    lati.lettura = caricaStato(nome, stato);
    if (lati.lettura == LetturaStato::Illeggibile) {
        errore = tra(nomeFileStato(nome)) + "stato della sincronizzazione illeggibile";
        return EsitoSync::Errore;
    }
    if (richiesta.url.empty() && lati.lettura == LetturaStato::Assente) {
        errore = tra(nome) + "mai sincronizzata: serve l'URL della rubrica sul server";
        return EsitoSync::Uso;
    }
    lati.esiste = fileLeggibile(nome);
    const bool cambioForzato = richiesta.forza && !richiesta.url.empty();
    if (!lati.esiste && lati.lettura == LetturaStato::Letto && !cambioForzato) {
        errore = tra(nome) + "la rubrica non esiste piu' (gia' sincronizzata con " + stato.url +
                 "): nessun contatto eliminato";
        return EsitoSync::Errore;
    }
    if (lati.esiste) {
        switch (leggiRubrica(nome, lati.elenco, lati.identita, false)) {
            case Lettura::Letta:
                break;
            case Lettura::NonLetta:
                errore = tra(nome) + "Errore durante l'apertura del file!!";
                return EsitoSync::Errore;
            case Lettura::NonCompatibile:
                errore = tra(nome) + testoNonCompatibile;
                return EsitoSync::Errore;
        }
    }

    // The contacts changed in the menu since, each sent to the card it was; read after the
    // book, which the menu writes after them; a file that cannot be read is as none.
    if (lati.esiste) (void)caricaCambi(nome, lati.cambi);

    dove.url = dato;
    if (richiesta.url.empty() && !leggiUrl(stato.url, dove.url)) {
        errore = tra(nomeFileStato(nome)) + "stato della sincronizzazione illeggibile";
        return EsitoSync::Errore;
    }
    dove.testo = richiesta.url.empty() ? stato.url : richiesta.url;
    dove.percorso = dove.url.percorso;
    dove.conToken = stato.conSyncCollection;
    return EsitoSync::Fatta;
}

// The credentials for the server: the user from the URL or netrc, the password from netrc
// (for the address book's host, else for the host `accesso` that led to it, when that is
// still allowed to) or the terminal. False, with `errore`, when a user has no password.
bool credenziali(const Dove& dove, const std::string& accesso, Credenziali& credenziali,
                 std::string& errore) {
    credenziali = Credenziali{dove.url.utente, ""};
    bool conPassword = false;
    if (const std::string netrc = fileNetrc(); !netrc.empty()) {
        std::string testo;
        if (leggiTutto(netrc, testo)) {
            conPassword = cercaNetrc(testo, senzaPorta(dove.url.host), credenziali);
            IndirizzoUrl da;
            da.schema = "https";
            da.host = accesso;
            if (!conPassword && !accesso.empty() && altroHostAmmesso(da, dove.url))
                conPassword = cercaNetrc(testo, accesso, credenziali);
        }
    }
    if (!conPassword && !credenziali.utente.empty()) {
        if (!chiediPassword("Password per " + credenziali.utente + "@" + dove.url.host + ": ",
                            credenziali.password)) {
            errore = tra(dove.testo) + "manca la password di " + credenziali.utente +
                     " (in ~/.netrc, o digitata a un terminale)";
            return false;
        }
    }
    return true;
}

// The display name of an address book made for the book `nome`: its file name without
// folder and extension, in UTF-8.
std::string nomeRubricaNuova(const std::string& nome) {
    const std::size_t cartella = nome.find_last_of(separatoriCartella());
    std::string base = nome.substr(cartella == std::string::npos ? 0 : cartella + 1);
    if (const std::size_t punto = base.rfind('.'); punto != std::string::npos && punto > 0)
        base.erase(punto);
    return inUtf8(base);
}

// Finds the address book the URL the user gave leads to, and makes the state that of that
// address book. Fatta when the sync can go on.
EsitoSync trova(Dav& dav, const RichiestaSync& richiesta, Lati& lati, Dove& dove,
                std::string& errore) {
    std::vector<RubricaTrovata> trovate;
    if (!trovaRubriche(dav, dove.url.percorso, trovate, errore)) {
        errore.insert(0, tra(dove.testo));
        return EsitoSync::Errore;
    }
    if (trovate.size() > 1) {
        errore = tra(dove.testo) + "piu' rubriche sul server, indicane una:";
        // The server's names are shown with the bytes that would drive a terminal (or break
        // the listing's lines) made visible, on a pipe too: one line per book.
        for (const RubricaTrovata& r : trovate) {
            IndirizzoUrl u = dove.url;
            u.percorso = r.percorso;
            errore += '\n';
            errore += testoVisibile(testoUrl(u));
            if (!r.nome.empty()) errore.append(" (").append(testoVisibile(r.nome)).append(")");
        }
        return EsitoSync::Errore;
    }
    dove.percorso = trovate.front().percorso;
    // An address book on another host that discovery was allowed to follow: the next sync
    // finds the password under the host the user gave.
    std::string accesso;
    if (IndirizzoUrl altrove; leggiUrl(dav.origine, altrove) && altrove.host != dove.url.host) {
        accesso = senzaPorta(dove.url.host);
        dove.url.schema = altrove.schema;
        dove.url.host = altrove.host;
    }
    IndirizzoUrl trovato = dove.url;
    trovato.percorso = dove.percorso;
    const std::string daRicordare = testoUrl(trovato);
    StatoSync& stato = lati.stato;
    if (lati.lettura == LetturaStato::Letto && stato.url != daRicordare) {
        if (!richiesta.forza) {
            errore = tra(richiesta.rubrica) + "gia' sincronizzata con " + stato.url +
                     ": per sincronizzarla con " + daRicordare + " usa --forza";
            return EsitoSync::Errore;
        }
        stato = StatoSync{};
    }
    if (stato.url != daRicordare) {
        // A first sync asks for changes since nothing, which lists everything and gives
        // a token, where the server offers sync-collection; where not, it lists.
        stato.url = daRicordare;
        stato.token.clear();
        dove.conToken = true;
        stato.conSyncCollection = true;
    }
    if (!accesso.empty()) stato.accesso = accesso;
    return EsitoSync::Fatta;
}

// The server's listing as one round sees it.
struct Elenco {
    std::vector<VoceServer> schede;
    std::string token;  // the sync token it stands at; empty from a plain listing
    bool completo = true;  // false: the server stopped short, a card missing is not known
    Scaricate dati;  // cards whose data came with the listing
};

// Lists the address book: the changes since the state's token where the server offers
// them (where it does not, found on the first round, the state says so), else its cards.
// Changes the server could not list whole are listed again in full by a plain listing.
// False, with `errore`, on failure.
bool elenca(Dav& dav, Lati& lati, Dove& dove, bool primoGiro, Elenco& elenco,
            std::string& errore) {
    elenco = Elenco{};
    if (dove.conToken) {
        StatoSync& stato = lati.stato;
        // The cards' data come with the listing where it names few cards besides those to
        // fetch: the changes since a token, or a first download; a full listing of a book
        // already shared asks for ETags only, since most of its cards are known.
        const auto chiedi = [&](std::string_view token, Modifiche& modifiche) {
            const bool conDati = !token.empty() || stato.voci.empty();
            EsitoModifiche esito =
                elencaModifiche(dav, dove.percorso, token, conDati, modifiche, errore);
            if (esito == EsitoModifiche::Errore && conDati &&
                errore.find("HTTP") != std::string::npos &&
                errore.find("HTTP 401") == std::string::npos) {
                // A server that takes no address-data there may still list the changes.
                errore.clear();
                esito = elencaModifiche(dav, dove.percorso, token, false, modifiche, errore);
            }
            return esito;
        };
        Modifiche modifiche;
        EsitoModifiche esito = chiedi(stato.token, modifiche);
        if (esito == EsitoModifiche::TokenScaduto) {
            stato.token.clear();
            esito = chiedi("", modifiche);
        }
        if (esito == EsitoModifiche::Ricevute && !modifiche.completo) {
            std::string perche;
            bool completo = false;
            std::vector<VoceServer> schede;
            if (elencaSchede(dav, dove.percorso, schede, completo, perche)) {
                elenco.schede = std::move(schede);
                elenco.completo = completo;
                return true;
            }
            // What the changes showed, short as it is, since the plain listing failed.
        }
        if (esito == EsitoModifiche::Ricevute) {
            elenco.schede = stato.token.empty()
                                ? modifiche.cambiate
                                : elencoDaModifiche(stato, modifiche.cambiate, modifiche.eliminate);
            elenco.completo = modifiche.completo;
            elenco.dati = std::move(modifiche.dati);
            if (elenco.completo) elenco.token = std::move(modifiche.token);
            return true;
        }
        if (esito == EsitoModifiche::Errore && primoGiro && stato.token.empty() &&
            errore.find("HTTP") != std::string::npos &&
            errore.find("HTTP 401") == std::string::npos &&
            !errore.starts_with(testoRiprova)) {
            // A server that does not offer sync-collection: its cards are listed.
            dove.conToken = false;
            stato.conSyncCollection = false;
        } else {
            errore.insert(0, tra(dove.testo));
            return false;
        }
    }
    if (!elencaSchede(dav, dove.percorso, elenco.schede, elenco.completo, errore)) {
        errore.insert(0, tra(dove.testo));
        return false;
    }
    return true;
}

// Plans one round: fetches the cards the plan needs, then applies the rules. Refused, with
// `errore`, when it would delete too many contacts (first round, unless forced) or when the
// book changed on disk since it was read. Fatta when the plan can be carried out. The cards'
// data that came with the listing move out of elenco.dati.
EsitoSync pianificaGiro(Dav& dav, const RichiestaSync& richiesta, const Lati& lati,
                        const Dove& dove, Elenco& elenco, std::size_t sincronizzati,
                        bool primoGiro, Piano& piano, std::string& errore) {
    const std::string& nome = richiesta.rubrica;
    // A card whose data came with the listing, with the ETag listed, is not asked for again.
    Scaricate scaricate;
    std::vector<std::string> altre;
    for (std::string& href : daScaricare(lati.elenco, elenco.schede, lati.stato)) {
        const auto venuta = elenco.dati.find(href);
        if (venuta != elenco.dati.end()) {
            scaricate[href] = std::move(venuta->second);
            elenco.dati.erase(venuta);
        } else if (scaricate.count(href) == 0) {
            altre.push_back(std::move(href));
        }
    }
    if (!scaricaSchede(dav, dove.percorso, altre, elenco.schede.size(), scaricate, errore)) {
        errore.insert(0, tra(dove.testo));
        return EsitoSync::Errore;
    }
    // The random source is asked once, for the first new card's identifier.
    std::optional<SorgenteUuid> sorgente;
    const GeneraUid nuovoUid = [&sorgente] {
        if (!sorgente) sorgente = sorgenteUuid();
        return testoUuid(uuidCasuale(*sorgente));
    };
    piano = pianifica(lati.elenco, elenco.schede, scaricate, lati.stato, nuovoUid,
                      elenco.completo, lati.cambi);
    if (primoGiro && !richiesta.forza && troppeEliminazioni(piano, sincronizzati)) {
        const bool qui = piano.conti.quiEliminati >= piano.conti.serverEliminati;
        errore = tra(nome) + "la sincronizzazione eliminerebbe " +
                 std::to_string(qui ? piano.conti.quiEliminati : piano.conti.serverEliminati) +
                 " dei " + std::to_string(sincronizzati) + " contatti sincronizzati " +
                 (qui ? "dalla rubrica" : "dal server") +
                 ": nulla e' stato cambiato; usa --forza se e' voluto";
        return EsitoSync::Errore;
    }
    // Nothing reaches the server for a book that another program changed since it was read.
    IdentitaFile suDisco;
    if (lati.esiste && (!identitaFile(nome, suDisco) || !(suDisco == lati.identita))) {
        errore = tra(nome) + "e' stata modificata da un altro programma: nulla sincronizzato";
        return EsitoSync::Errore;
    }
    return EsitoSync::Fatta;
}

// How a message names a contact, from its book line: first name and surname, else its
// telephone, else its e-mail; made safe to show on a terminal.
std::string nomeDi(std::string_view riga) {
    std::string campi[4];
    for (std::size_t k = 0; k < 3 && !riga.empty(); ++k) {
        const std::size_t fine = std::min(riga.find(';'), riga.size());
        campi[k] = riga.substr(0, fine);
        riga.remove_prefix(std::min(fine + 1, riga.size()));
    }
    campi[3] = riga;
    if (!campi[0].empty() && !campi[1].empty()) return testoVisibile(campi[0] + ' ' + campi[1]);
    for (const std::string& c : campi)
        if (!c.empty()) return testoVisibile(c);
    return {};
}

// The book line an operation stands for.
const std::string& rigaDi(const Operazione& o) {
    return o.tipo == Operazione::Tipo::Elimina ? o.prima.riga : o.riga;
}

// The line that names a change left for the next sync after a 412.
std::string testoLasciata(const Dove& dove, const Operazione& o) {
    const char* cosa = o.tipo == Operazione::Tipo::Crea       ? "l'aggiunta"
                       : o.tipo == Operazione::Tipo::Aggiorna ? "la modifica"
                                                              : "l'eliminazione";
    return tra(dove.testo) + "il server non ha accettato " + cosa + " di '" + nomeDi(rigaDi(o)) +
           "' (HTTP 412): lasciata alla prossima sincronizzazione";
}

// Carries out the plan's operations on the server, taken in order, adding to `nuovoStato` the
// entry of each card done. A change the server did not take leaves the state's entry as
// it was (a new card: none) and its count taken back, for the next sync to try again; it
// is named in `avvisi` when the server refused the card, or refused it for a weak ETag
// (which never matches), and in `respinte`, for another round, when the server refused it
// for an ETag it no longer has (412). False, with `errore`, on a failure that stops the
// sync.
bool applica(Dav& dav, const Dove& dove, Piano& piano, Avanzamento& avanzamento,
             std::vector<VoceStato>& nuovoStato, std::vector<std::string>& respinte,
             std::vector<std::string>& avvisi, std::string& errore) {
    std::string cartella = dove.percorso;
    if (cartella.empty() || cartella.back() != '/') cartella += '/';
    const std::size_t totale = piano.operazioni.size();
    // Sent several at once where the server is faster so; each outcome is taken in the
    // plan's order, so that the state and the messages are those of one at a time.
    std::vector<ScritturaDaFare> daFare;
    daFare.reserve(totale);
    for (Operazione& o : piano.operazioni) {
        if (o.tipo == Operazione::Tipo::Crea)
            o.href = cartella + percorsoHref(o.uid + ".vcf", "/").substr(1);
        daFare.push_back({o.href, o.tipo == Operazione::Tipo::Elimina ? nullptr : &o.scheda,
                          o.tipo == Operazione::Tipo::Crea ? std::string() : o.etag});
    }
    bool riuscito = true;
    scriviSchede(dav, daFare, [&](std::size_t i, Scrittura& s) {
        Operazione& o = piano.operazioni[i];
        avanzamento.mostra("Sincronizzazione", i + 1, totale);
        if (s.esito == EsitoScrittura::Errore) {
            errore = tra(dove.testo) + s.errore;
            riuscito = false;
            return false;
        }
        if (s.esito == EsitoScrittura::Fatto) {
            if (o.tipo != Operazione::Tipo::Elimina) nuovoStato.push_back({o.href, s.etag, o.riga});
            return true;
        }
        // Not taken: left as the state had it.
        if (o.tipo != Operazione::Tipo::Crea) nuovoStato.push_back(o.prima);
        if (o.conto != nullptr) --(piano.conti.*o.conto);
        if (s.esito == EsitoScrittura::Rifiutata)
            avvisi.push_back(tra(dove.testo) + "il server ha rifiutato '" + nomeDi(rigaDi(o)) +
                             "' (HTTP " + std::to_string(s.stato) + ")");
        else if (o.etag.starts_with("W/"))
            avvisi.push_back(testoLasciata(dove, o));
        else
            respinte.push_back(testoLasciata(dove, o));
        return true;
    });
    return riuscito;
}

// Takes from the changes file of `nome` those of `letti` (what this sync read from it) that
// the state `stato` no longer needs, under the book's write lock its caller holds. What the
// menu added meanwhile stays; a file that cannot be read or written is left as it is, for
// the next sync to see again.
void togliCambiUsati(const std::string& nome, const std::vector<Cambio>& letti,
                     const StatoSync& stato) {
    if (letti.empty()) return;
    std::vector<Cambio> suDisco;
    if (!caricaCambi(nome, suDisco)) return;
    const std::vector<Cambio> rimasti = cambiRimasti(suDisco, letti, stato);
    if (rimasti.size() != suDisco.size()) (void)salvaCambi(nome, rimasti);
}

// Writes the book, when the sync made or changed it, then the state: a card is remembered
// as shared only once the book holds it; then the changes the state no longer needs go. The
// book's write lock is held from the check that it is unchanged to the state's rename, so
// that no save in the menu falls between. Fatta when both are written.
EsitoSync scrivi(const std::string& nome, const Lati& lati, bool rubricaCambiata,
                 std::string& errore) {
    BloccoRubrica scrittura(nome, TipoBlocco::Scrittura);
    (void)scrittura.prendi();  // a folder that keeps no lock: written as before locks were
    const Produttore righe = [&](const Pezzo& pezzo) { return scriviRubrica(lati.elenco, pezzo); };
    if (!lati.esiste) {
        const EsitoNuovo esito = scriviFileNuovo(nome, righe, Accesso::ComeNuovo);
        if (esito == EsitoNuovo::Esiste) {
            errore = tra(nome) + "creata da un altro programma durante la sincronizzazione: "
                                 "non sovrascritta";
            return EsitoSync::Errore;
        }
        if (esito != EsitoNuovo::Scritto) {
            errore = tra(nome) + "Errore durante la creazione del file!!";
            return EsitoSync::Errore;
        }
    } else if (rubricaCambiata) {
        IdentitaFile suDisco;
        if (!identitaFile(nome, suDisco) || !(suDisco == lati.identita)) {
            errore = tra(nome) + "e' stata modificata da un altro programma durante la "
                                 "sincronizzazione: non sovrascritta";
            return EsitoSync::Errore;
        }
        if (!sostituisciFile(nome, righe)) {
            errore = tra(nome) + "Errore durante la scrittura dei dati su file!!!";
            return EsitoSync::Errore;
        }
    }
    if (!salvaStato(nome, lati.stato)) {
        errore = tra(nomeFileStato(nome)) + "impossibile scrivere lo stato della sincronizzazione";
        return EsitoSync::Errore;
    }
    togliCambiUsati(nome, lati.cambi, lati.stato);
    return EsitoSync::Fatta;
}

}  // namespace

EsitoSync sincronizza(const RichiestaSync& richiesta, Conti& conti,
                      std::vector<std::string>& avvisi, std::string& errore) {
    conti = Conti{};
    avvisi.clear();
    const std::string& nome = richiesta.rubrica;
    Lati lati;
    Dove dove;
    BloccoRubrica sincronizzazione(nome, TipoBlocco::Sincronizzazione);  // held to the end
    if (const EsitoSync e = leggi(richiesta, lati, dove, sincronizzazione, errore);
        e != EsitoSync::Fatta)
        return e;

    Credenziali accesso;
    if (!credenziali(dove, lati.stato.accesso, accesso, errore)) return EsitoSync::Errore;
    ConnessioneHttp http(accesso.utente, accesso.password);
    std::fill(accesso.password.begin(), accesso.password.end(), '\0');
    Dav dav{http, dove.url.schema + "://" + dove.url.host};
    dav.url = dove.testo;
    dav.aTerminale = uscitaInterattiva();
    // The scheme the last sync learnt of this server: the credentials go with the first
    // request (Basic only where they may go in the clear).
    if (IndirizzoUrl ricordato; lati.lettura == LetturaStato::Letto &&
                                leggiUrl(lati.stato.url, ricordato) &&
                                ricordato.schema + "://" + ricordato.host == dav.origine)
        http.presumiSchema(lati.stato.autenticazione == "basic"    ? SchemaHttp::Basic
                           : lati.stato.autenticazione == "digest" ? SchemaHttp::Digest
                                                                   : SchemaHttp::Ignoto);

    if (richiesta.crea && !creaRubrica(dav, dove.url.percorso, nomeRubricaNuova(nome), errore)) {
        errore.insert(0, tra(dove.testo));
        return EsitoSync::Errore;
    }
    if (!richiesta.url.empty()) {
        if (const EsitoSync e = trova(dav, richiesta, lati, dove, errore); e != EsitoSync::Fatta)
            return e;
    }
    if (!lati.esiste && !lati.stato.voci.empty()) {
        errore = tra(nome) + "la rubrica non esiste piu': nessun contatto eliminato";
        return EsitoSync::Errore;
    }

    const std::size_t sincronizzati = lati.stato.voci.size();
    Avanzamento avanzamento(uscitaInterattiva());
    bool rubricaCambiata = false;
    bool incompleto = false;
    const std::string testoIncompleto =
        tra(dove.testo) + "elenco incompleto dal server: nessuna eliminazione";
    std::vector<std::string> respinte;

    // A server that refuses a change for an ETag it no longer has (412) changed the card
    // meanwhile: the sync goes round again from a new listing, a few times at most; what
    // the last round could not change is left for the next sync.
    for (int giro = 0; giro < 4; ++giro) {
        Elenco elenco;
        if (!elenca(dav, lati, dove, giro == 0, elenco, errore)) return EsitoSync::Errore;
        incompleto = incompleto || !elenco.completo;
        Piano piano;
        if (const EsitoSync e = pianificaGiro(dav, richiesta, lati, dove, elenco, sincronizzati,
                                              giro == 0, piano, errore);
            e != EsitoSync::Fatta)
            return e;
        if (richiesta.prova) {
            conti = piano.conti;
            if (incompleto) avvisi.push_back(testoIncompleto);
            return EsitoSync::Fatta;
        }
        // Each round sends again what the last one could not change: what it says of the
        // cards supersedes what the rounds before said.
        respinte.clear();
        avvisi.clear();
        std::vector<VoceStato> nuovoStato = std::move(piano.stato);
        if (!applica(dav, dove, piano, avanzamento, nuovoStato, respinte, avvisi, errore))
            return EsitoSync::Errore;
        if (!piano.daTogliere.empty() || !piano.daAggiungere.empty()) {
            lati.elenco = rubricaAggiornata(lati.elenco, piano);
            rubricaCambiata = true;
        }
        somma(conti, piano.conti);
        lati.stato.voci = std::move(nuovoStato);
        lati.stato.senzaDati = std::move(piano.senzaDati);
        // The token stands for the server as the listing showed it. The state matches it only
        // when this sync changed nothing there and dealt with every card: a card made or
        // changed after the token and deleted later need never be reported as gone (the
        // changes since a token may compare two snapshots). Otherwise the next sync lists all.
        lati.stato.token = dove.conToken && piano.completo && piano.operazioni.empty()
                               ? elenco.token
                               : "";
        if (respinte.empty()) break;
    }
    const SchemaHttp schema = http.schema();
    if (schema != SchemaHttp::Ignoto)
        lati.stato.autenticazione = schema == SchemaHttp::Basic ? "basic" : "digest";
    if (const EsitoSync e = scrivi(nome, lati, rubricaCambiata, errore); e != EsitoSync::Fatta)
        return e;
    // Said once the book and the state are written: what waits for the next sync.
    const bool rifiuti = !avvisi.empty() || !respinte.empty();
    avvisi.insert(avvisi.end(), respinte.begin(), respinte.end());
    if (incompleto) avvisi.push_back(testoIncompleto);
    return rifiuti ? EsitoSync::Parziale : EsitoSync::Fatta;
}
