/*
 * Turns a book's sync state into text and back, and keeps that text in a file named after the
 * book. The text is a fixed heading, then lines of tab-separated fields whose first field says
 * what the line holds. Values are written through aggiungiCampoSincro and free-form ones read back
 * through leggiCampoSincro, so writer and parser must change together. Loading tells a missing
 * file from one that is there but cannot be used; saving builds the text and replaces the file.
 */
#include "sync/stato.h"

#include "storage/cambi.h"
#include "storage/disco.h"

namespace {

constexpr std::string_view intestazione = "rubrica-sincronizzazione 1";

// Empty fields are kept, so the count shows the line's shape: "scheda\th\t\tr" gives four fields,
// the third empty. Even an empty line gives one field, which lets the parser read campi[0]
// unchecked. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> campiRiga(std::string_view riga) {
    std::vector<std::string_view> campi;
    std::size_t inizio = 0;
    for (std::size_t tab = riga.find('\t'); tab != std::string_view::npos;
         tab = riga.find('\t', inizio)) {
        campi.push_back(riga.substr(inizio, tab - inizio));
        inizio = tab + 1;
    }
    campi.push_back(riga.substr(inizio));
    return campi;
}

}  // namespace

std::string nomeFileStato(const std::string& nomeRubrica) { return nomeFileSincro(nomeRubrica); }

std::string testoStato(const StatoSync& stato) {
    std::string testo(intestazione);
    testo += "\nurl\t";
    aggiungiCampoSincro(testo, stato.url);
    testo += stato.conSyncCollection ? "\nsync-collection\tsi" : "\nsync-collection\tno";
    testo += "\ntoken\t";
    aggiungiCampoSincro(testo, stato.token);
    testo += '\n';
    // The two optional lines are left out when empty, because the parser refuses them without a
    // value.
    if (!stato.autenticazione.empty()) {
        testo += "autenticazione\t";
        aggiungiCampoSincro(testo, stato.autenticazione);
        testo += '\n';
    }
    if (!stato.accesso.empty()) {
        testo += "accesso\t";
        aggiungiCampoSincro(testo, stato.accesso);
        testo += '\n';
    }
    for (const VoceStato& v : stato.voci) {
        testo += "scheda\t";
        aggiungiCampoSincro(testo, v.href);
        testo += '\t';
        aggiungiCampoSincro(testo, v.etag);
        testo += '\t';
        aggiungiCampoSincro(testo, v.riga);
        testo += '\n';
    }
    for (const VoceSenzaDati& v : stato.senzaDati) {
        testo += "senza-dati\t";
        aggiungiCampoSincro(testo, v.href);
        testo += '\t';
        aggiungiCampoSincro(testo, v.etag);
        testo += '\n';
    }
    return testo;
}

// Fills `stato` as it goes, so a false return can leave it half filled. After the heading the
// lines may come in any order.
bool leggiTestoStato(std::string_view testo, StatoSync& stato) {
    stato = StatoSync{};
    bool conUrl = false;
    bool conToken = false;
    bool conSync = false;
    bool conAutenticazione = false;
    bool conAccesso = false;
    bool prima = true;
    while (!testo.empty()) {
        const std::size_t fine = testo.find('\n');
        // The file is written whole or not at all: a last line without its end is damage.
        if (fine == std::string_view::npos) return false;
        std::string_view riga = testo.substr(0, fine);
        testo.remove_prefix(fine + 1);
        // A file whose lines end in CR LF reads the same; otherwise the CR would stick to the last
        // field.
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        if (prima) {
            if (riga != intestazione) return false;
            prima = false;
            continue;
        }
        const std::vector<std::string_view> campi = campiRiga(riga);
        // Once conUrl is set, a second url line matches no branch and falls to the final else,
        // which refuses the file. The other single lines work the same way.
        if (campi[0] == "url" && campi.size() == 2 && !conUrl) {
            conUrl = leggiCampoSincro(campi[1], stato.url);
            if (!conUrl) return false;
        } else if (campi[0] == "sync-collection" && campi.size() == 2 && !conSync &&
                   (campi[1] == "si" || campi[1] == "no")) {
            conSync = true;
            stato.conSyncCollection = campi[1] == "si";
        } else if (campi[0] == "token" && campi.size() == 2 && !conToken) {
            conToken = leggiCampoSincro(campi[1], stato.token);
            if (!conToken) return false;
        } else if (campi[0] == "autenticazione" && campi.size() == 2 && !conAutenticazione &&
                   (campi[1] == "basic" || campi[1] == "digest")) {
            // Absent from the states of older versions: not known, learnt again.
            conAutenticazione = true;
            stato.autenticazione = campi[1];
        } else if (campi[0] == "accesso" && campi.size() == 2 && !conAccesso) {
            conAccesso = leggiCampoSincro(campi[1], stato.accesso) && !stato.accesso.empty();
            if (!conAccesso) return false;
        } else if (campi[0] == "scheda" && campi.size() == 4) {
            VoceStato v;
            if (!leggiCampoSincro(campi[1], v.href) || !leggiCampoSincro(campi[2], v.etag) ||
                !leggiCampoSincro(campi[3], v.riga) || v.href.empty())
                return false;
            stato.voci.push_back(std::move(v));
        } else if (campi[0] == "senza-dati" && campi.size() == 3) {
            // An empty ETag is refused here, though a scheda line may have one: the ETag is all
            // that shows whether such a card changed.
            VoceSenzaDati v;
            if (!leggiCampoSincro(campi[1], v.href) || !leggiCampoSincro(campi[2], v.etag) ||
                v.href.empty() || v.etag.empty())
                return false;
            stato.senzaDati.push_back(std::move(v));
        } else {
            return false;
        }
    }
    // An empty text fails through `prima`. The token line must be present but its value may be
    // empty, while the URL may not.
    return !prima && conUrl && conSync && conToken && !stato.url.empty();
}

LetturaStato caricaStato(const std::string& nomeRubrica, StatoSync& stato) {
    stato = StatoSync{};
    const std::string nome = nomeFileStato(nomeRubrica);
    std::string testo;
    if (!leggiTutto(nome, testo)) {
        IdentitaFile identita;
        // The read failed: if either check still finds the file, it counts as Illeggibile, so that
        // it is not mistaken for a book with no state yet.
        return identitaFile(nome, identita) || fileLeggibile(nome) ? LetturaStato::Illeggibile
                                                                   : LetturaStato::Assente;
    }
    return leggiTestoStato(testo, stato) ? LetturaStato::Letto : LetturaStato::Illeggibile;
}

// The whole text is built before the replacing call starts, so running out of memory while
// building it leaves the old file as it was.
bool salvaStato(const std::string& nomeRubrica, const StatoSync& stato) {
    // It holds every contact: readable by nobody the book is not readable by.
    return sostituisciFileRiservato(nomeFileStato(nomeRubrica), testoStato(stato), nomeRubrica);
}
