/*
 * Carries out a sync in stages, each able to stop it with a message in `errore`: arguments and
 * saved state, the book, credentials, the address on the server, then up to four rounds of
 * listing, planning and sending changes. The rounds share `elenco` and `stato`, which they update
 * in memory, so a later round plans only from what is still different. The disk is touched after
 * the last round. The book's identity taken at reading is compared again before anything is sent
 * and before the book is replaced.
 */
#include "sync/sincronizza.h"

#include <iostream>
#include <set>
#include <unordered_map>

#include "console/terminale.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "sync/carddav.h"
#include "sync/credenziali.h"
#include "sync/rete.h"
#include "sync/stato.h"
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

// Lays the changes over the saved cards. With a(1), b(2), c(3) in the state, b(9) and d(4) changed
// and c gone, the result is a(1), b(9), d(4). A card reported both as changed and as gone is kept,
// because the changed ones are looked up first.
std::vector<VoceServer> elencoDaModifiche(const StatoSync& stato,
                                          const std::vector<VoceServer>& cambiate,
                                          const std::vector<std::string>& eliminate) {
    std::unordered_map<std::string, std::string> nuove;
    for (const VoceServer& v : cambiate) nuove[v.href] = v.etag;
    const std::set<std::string> via(eliminate.begin(), eliminate.end());
    std::vector<VoceServer> elenco;
    std::set<std::string> messe;
    for (const VoceStato& v : stato.voci) {
        // `messe` holds the hrefs already dealt with, gone ones included. It drops a card repeated
        // in the state and keeps the last loop from adding again a changed card placed here.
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

EsitoSync sincronizza(const RichiestaSync& richiesta, Conti& conti, std::string& errore) {
    conti = Conti{};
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
    // The state is read even when a URL was given, since the two addresses are compared later. An
    // unreadable state stops the sync rather than counting as a first one, which would forget
    // which cards were shared.
    StatoSync stato;
    const LetturaStato lettura = caricaStato(nome, stato);
    if (lettura == LetturaStato::Illeggibile) {
        errore = tra(nomeFileStato(nome)) + "stato della sincronizzazione illeggibile";
        return EsitoSync::Errore;
    }
    if (richiesta.url.empty() && lettura == LetturaStato::Assente) {
        errore = tra(nome) + "mai sincronizzata: serve l'URL della rubrica sul server";
        return EsitoSync::Uso;
    }
    const bool esiste = fileLeggibile(nome);
    const bool cambioForzato = richiesta.forza && !richiesta.url.empty();
    // With a state but no book, an empty `elenco` would look as if the user had deleted every
    // shared card. Only --forza together with a URL gets past this, and the check after the
    // address is resolved stops it again if the state still holds cards.
    if (!esiste && lettura == LetturaStato::Letto && !cambioForzato) {
        errore = tra(nome) + "la rubrica non esiste piu' (gia' sincronizzata con " + stato.url +
                 "): nessun contatto eliminato";
        return EsitoSync::Errore;
    }
    VetC elenco;
    IdentitaFile identita;
    if (esiste) {
        switch (leggiRubrica(nome, elenco, identita, false)) {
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

    IndirizzoUrl url = dato;
    if (richiesta.url.empty() && !leggiUrl(stato.url, url)) {
        errore = tra(nomeFileStato(nome)) + "stato della sincronizzazione illeggibile";
        return EsitoSync::Errore;
    }
    const std::string testoDato = richiesta.url.empty() ? stato.url : richiesta.url;

    // Credentials: the user from the URL or netrc, the password from netrc or the terminal.
    Credenziali credenziali{url.utente, ""};
    // References into `credenziali`, so what cercaNetrc puts there is seen through these names
    // too.
    const std::string& utente = credenziali.utente;
    std::string& password = credenziali.password;
    bool conPassword = false;
    if (const std::string netrc = fileNetrc(); !netrc.empty()) {
        std::string testo;
        if (leggiTutto(netrc, testo))
            conPassword = cercaNetrc(testo, senzaPorta(url.host), credenziali);
    }
    // With no password from netrc and no user name, nothing is asked and the connection is made
    // with both empty. A user name without a password leads to the question, and failing to get an
    // answer ends the sync.
    if (!conPassword && !utente.empty()) {
        if (!chiediPassword("Password per " + utente + "@" + url.host + ": ", password)) {
            errore = tra(testoDato) + "manca la password di " + utente +
                     " (in ~/.netrc, o digitata a un terminale)";
            return EsitoSync::Errore;
        }
    }
    ConnessioneHttp http(utente, password);
    std::fill(password.begin(), password.end(), '\0');
    Dav dav{http, url.schema + "://" + url.host};

    std::string percorso = url.percorso;
    bool conToken = stato.conSyncCollection;
    // The search for address books runs only for a URL given now. Without one, the remembered URL
    // is already the result of an earlier search, and its path is used as it is.
    if (!richiesta.url.empty()) {
        std::vector<RubricaTrovata> trovate;
        if (!trovaRubriche(dav, url.percorso, trovate, errore)) {
            errore.insert(0, tra(testoDato));
            return EsitoSync::Errore;
        }
        if (trovate.size() > 1) {
            errore = tra(testoDato) + "piu' rubriche sul server, indicane una:";
            for (const RubricaTrovata& r : trovate) {
                IndirizzoUrl u = url;
                u.percorso = r.percorso;
                errore += '\n';
                errore += testoUrl(u);
                if (!r.nome.empty()) errore.append(" (").append(r.nome).append(")");
            }
            return EsitoSync::Errore;
        }
        // Exactly one address book is expected here: several were refused above, and front() needs
        // trovaRubriche not to succeed with an empty list.
        percorso = trovate.front().percorso;
        IndirizzoUrl trovato = url;
        trovato.percorso = percorso;
        const std::string daRicordare = testoUrl(trovato);
        // Compares the address found, not the one typed, so a shorter URL that leads to the same
        // address book needs no --forza.
        if (lettura == LetturaStato::Letto && stato.url != daRicordare) {
            if (!richiesta.forza) {
                errore = tra(nome) + "gia' sincronizzata con " + stato.url +
                         ": per sincronizzarla con " + daRicordare + " usa --forza";
                return EsitoSync::Errore;
            }
            // The old cards and ETags belong to another address book. Dropping them makes this a
            // first sync, and the emptied URL makes the next test true as well.
            stato = StatoSync{};
        }
        if (stato.url != daRicordare) {
            // A first sync asks for changes since nothing, which lists everything and gives
            // a token, where the server offers sync-collection; where not, it lists.
            stato.url = daRicordare;
            stato.token.clear();
            conToken = true;
            stato.conSyncCollection = true;
        }
    }
    // Reached with --forza when the URL given turned out to be the one already remembered: the
    // state was not reset, so its cards would still be taken as deleted from the book.
    if (!esiste && !stato.voci.empty()) {
        errore = tra(nome) + "la rubrica non esiste piu': nessun contatto eliminato";
        return EsitoSync::Errore;
    }

    // Taken before the rounds change the state, as the base for judging mass deletions. It is 0
    // after a move to a new address book.
    const std::size_t sincronizzati = stato.voci.size();
    const GeneraUid nuovoUid = [] { return testoUuid(uuidCasuale()); };
    Avanzamento avanzamento(uscitaInterattiva());
    bool rubricaCambiata = false;
    std::string cartella = percorso;
    if (cartella.empty() || cartella.back() != '/') cartella += '/';

    // A server that refuses a change for an ETag it no longer has (412) changed the card
    // meanwhile: the sync goes round again from a new listing, a few times at most.
    for (int giro = 0; giro < 4; ++giro) {
        std::vector<VoceServer> server;
        Modifiche modifiche;
        bool elencato = false;
        if (conToken) {
            EsitoModifiche esito = elencaModifiche(dav, percorso, stato.token, modifiche, errore);
            // The token must be emptied in `stato` too, not just in the call: the test below uses
            // it to tell a whole listing from a list of differences.
            if (esito == EsitoModifiche::TokenScaduto) {
                stato.token.clear();
                esito = elencaModifiche(dav, percorso, "", modifiche, errore);
            }
            if (esito == EsitoModifiche::Ricevute) {
                // Asked without a token, the server names the cards it has, so the answer is the
                // listing itself. With a token it names differences, which have to be laid over
                // the state.
                server = stato.token.empty()
                             ? modifiche.cambiate
                             : elencoDaModifiche(stato, modifiche.cambiate, modifiche.eliminate);
                elencato = true;
            } else if (esito == EsitoModifiche::Errore && giro == 0 && stato.token.empty() &&
                       errore.find("HTTP") != std::string::npos &&
                       errore.find("HTTP 401") == std::string::npos) {
                // A server that does not offer sync-collection: its cards are listed.
                conToken = false;
                // Saved with the state, so later syncs with this address go straight to the plain
                // listing. Only the first round can get here, with no token in use and an HTTP
                // error other than 401, which is about the credentials and not the request.
                stato.conSyncCollection = false;
            } else {
                errore.insert(0, tra(testoDato));
                return EsitoSync::Errore;
            }
        }
        if (!elencato && !elencaSchede(dav, percorso, server, errore)) {
            errore.insert(0, tra(testoDato));
            return EsitoSync::Errore;
        }
        Scaricate scaricate;
        if (!scaricaSchede(dav, percorso, daScaricare(elenco, server, stato), scaricate, errore)) {
            errore.insert(0, tra(testoDato));
            return EsitoSync::Errore;
        }
        Piano piano = pianifica(elenco, server, scaricate, stato, nuovoUid);
        // Checked in the first round alone, before anything was sent: later rounds follow changes
        // already made on the server, when "nothing was changed" would no longer be true.
        if (giro == 0 && !richiesta.forza && troppeEliminazioni(piano, sincronizzati)) {
            // Names the side that would lose more cards, and the book when both lose the same
            // number.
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
        // Repeated in each round, because requests take time. The book is not written between
        // rounds, so the identity from the first reading stays the right one to compare with.
        if (esiste && (!identitaFile(nome, suDisco) || !(suDisco == identita))) {
            errore = tra(nome) + "e' stata modificata da un altro programma: nulla sincronizzato";
            return EsitoSync::Errore;
        }
        // A trial leaves after the listing, the downloads and the checks, so its counts come from
        // a real plan while the server, the book and the state stay as they were.
        if (richiesta.prova) {
            conti = piano.conti;
            return EsitoSync::Fatta;
        }

        bool ancora = false;
        // Starts from the entries the plan already settled; each operation below adds its own as
        // it succeeds, with the ETag the server gave. A deleted card gets no entry and so drops
        // out of the state.
        std::vector<VoceStato> nuovoStato = std::move(piano.stato);
        const std::size_t totale = piano.operazioni.size();
        for (std::size_t i = 0; i < totale; ++i) {
            Operazione& o = piano.operazioni[i];
            avanzamento.mostra("Sincronizzazione", i + 1, totale);
            Scrittura s;
            if (o.tipo == Operazione::Tipo::Crea) {
                // `cartella` already ends with a slash, so the first character of the path
                // resolved against "/" is cut off before joining.
                o.href = cartella + percorsoHref(o.uid + ".vcf", "/").substr(1);
                s = scriviScheda(dav, o.href, o.scheda, "");
            } else if (o.tipo == Operazione::Tipo::Aggiorna) {
                s = scriviScheda(dav, o.href, o.scheda, o.etag);
            } else {
                s = eliminaScheda(dav, o.href, o.etag);
            }
            if (s.esito == EsitoScrittura::Errore) {
                errore = tra(testoDato) + s.errore;
                return EsitoSync::Errore;
            }
            // A refused change is not a failure: it is taken out of the counts and left to another
            // round. A refused creation has no earlier entry to put back. `conto` points to the
            // member of Conti that the operation was counted in, and may be null.
            if (s.esito == EsitoScrittura::Precondizione) {
                // Left as the state had it, for the next round to see what changed.
                if (o.tipo != Operazione::Tipo::Crea) nuovoStato.push_back(o.prima);
                if (o.conto != nullptr) --(piano.conti.*o.conto);
                ancora = true;
                continue;
            }
            if (o.tipo != Operazione::Tipo::Elimina) nuovoStato.push_back({o.href, s.etag, o.riga});
        }
        // Changes only the copy in memory, which the next round plans from; the flag makes the
        // book be written once after the loop.
        if (!piano.daTogliere.empty() || !piano.daAggiungere.empty()) {
            elenco = rubricaAggiornata(elenco, piano);
            rubricaCambiata = true;
        }
        // Adds up over the rounds without counting a retry twice: of 5 updates with 1 refused,
        // this round adds 4 and the next adds 1 if it goes through.
        somma(conti, piano.conti);
        stato.voci = std::move(nuovoStato);
        // The token stands for the server as the listing showed it. The state matches it only
        // when this sync changed nothing there and dealt with every card: a card made or
        // changed after the token and deleted later need never be reported as gone (the
        // changes since a token may compare two snapshots). Otherwise the next sync lists all.
        stato.token =
            conToken && piano.completo && piano.operazioni.empty() ? modifiche.token : "";
        // After a fourth round with refusals the loop ends anyway. That round had operations, so
        // the token is empty and the next sync starts from a whole listing.
        if (!ancora) break;
    }

    // The book first, then the state: a card is remembered as shared only once the book
    // holds it.
    const Produttore righe = [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); };
    // A book that did not exist is created even when the server had no cards. A file that appeared
    // meanwhile is reported, not replaced.
    if (!esiste) {
        const EsitoNuovo esito = scriviFileNuovo(nome, righe);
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
        // A last comparison just before replacing, since the exchange with the server may have
        // lasted long enough for another program to save the book.
        IdentitaFile suDisco;
        if (!identitaFile(nome, suDisco) || !(suDisco == identita)) {
            errore = tra(nome) + "e' stata modificata da un altro programma durante la "
                                 "sincronizzazione: non sovrascritta";
            return EsitoSync::Errore;
        }
        if (!sostituisciFile(nome, righe)) {
            errore = tra(nome) + "Errore durante la scrittura dei dati su file!!!";
            return EsitoSync::Errore;
        }
    }
    // Written even when no card changed, because the token, the address or the ETags may be new.
    if (!salvaStato(nome, stato)) {
        errore = tra(nomeFileStato(nome)) + "impossibile scrivere lo stato della sincronizzazione";
        return EsitoSync::Errore;
    }
    return EsitoSync::Fatta;
}
