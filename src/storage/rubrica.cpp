#include "storage/rubrica.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "console/console.h"
#include "storage/disco.h"

bool scriviRubrica(const VetC& elenco, const Pezzo& pezzo) {
    // Lines are gathered into blocks of a fixed size: one call of `pezzo` per record would
    // cost more than copying it.
    constexpr std::size_t blocco = std::size_t{1} << 16;
    std::string testo;
    testo.reserve(blocco);
    for (const Contatto& c : elenco) {
        testo += c.nomeRif();
        testo += ';';
        testo += c.cognomeRif();
        testo += ';';
        testo += c.telefonoRif();
        testo += ';';
        testo += c.emailRif();
        testo += '\n';
        if (testo.size() >= blocco) {
            if (!pezzo(testo)) return false;
            testo.clear();
        }
    }
    return testo.empty() || pezzo(testo);
}

std::string righeRubrica(const VetC& elenco) {
    std::string testo;
    scriviRubrica(elenco, [&](std::string_view parte) {
        testo += parte;
        return true;
    });
    return testo;
}

namespace {

const char* const err = "file non compatibile!!";

// Splits one line into its four fields: three ended by ";", then the e-mail up to the line
// feed, or to the end of `riga` when `fineRichiesta` is false (a last line without one); a CR
// before the line end is dropped (a file written on Windows). False for fewer than three ";"
// or a missing line feed.
bool campiRiga(std::string_view riga, std::string_view (&campi)[4], bool fineRichiesta) {
    for (int i = 0; i < 3; ++i) {
        const auto separatore = riga.find(';');
        if (separatore == std::string_view::npos) return false;
        campi[i] = riga.substr(0, separatore);
        riga.remove_prefix(separatore + 1);
    }
    const auto fine = riga.find('\n');
    if (fine == std::string_view::npos && fineRichiesta) return false;
    std::string_view email = riga.substr(0, fine);
    if (!email.empty() && email.back() == '\r') email.remove_suffix(1);
    campi[3] = email;
    return true;
}

// Appends the display text of the contact with these fields to `schermo`; `terminale` as
// for testoSchermo.
void mostra(std::string& schermo, const std::string_view (&campi)[4], bool terminale) {
    if (terminale)
        schermo += testoSchermo(Contatto(std::string(campi[0]), std::string(campi[1]),
                                         std::string(campi[2]), std::string(campi[3])),
                                true);
    else
        aggiungiTestoContatto(schermo, campi[0], campi[1], campi[2], campi[3]);
}

void scriviSchermo(std::string& schermo) {
    std::cout.write(schermo.data(), static_cast<std::streamsize>(schermo.size()));
    schermo.clear();
}

// The second pass of caricaTesto: makes the records of the checked text `contenuto`, whose
// keys in reading order are `chiavi`, straight in list order at the end of `elenco`;
// `chiavi` is emptied on the way. `Posizione` holds an offset into the text.
template <typename Posizione>
void creaInOrdine(std::string_view contenuto, std::vector<ChiaveLetta>& chiavi, VetC& elenco) {
    // Where each line starts (its first name does), in list order; the keys go before the
    // records come, which need the room.
    std::vector<Posizione> inizi(chiavi.size());
    {
        const std::vector<std::uint32_t> ordine = ordineInserimento(chiavi);
        for (std::size_t k = 0; k < ordine.size(); ++k)
            inizi[k] = static_cast<Posizione>(chiavi[ordine[k]].nome.data() - contenuto.data());
    }
    std::vector<ChiaveLetta>().swap(chiavi);
    // The list is made as large as the file needs at once, and a little larger, so that the
    // first contacts added do not move every record to a new place.
    elenco.reserve(elenco.size() + inizi.size() + inizi.size() / 64 + 16);
    constexpr std::size_t avanti = 8;  // lines fetched ahead: they lie anywhere in the text
    std::string_view campi[4];
    for (std::size_t k = 0; k < inizi.size(); ++k) {
        if (k + avanti < inizi.size()) {
            const std::size_t dopo = inizi[k + avanti];
            __builtin_prefetch(contenuto.data() + dopo);
            if (dopo + 64 < contenuto.size()) __builtin_prefetch(contenuto.data() + dopo + 64);
        }
        campiRiga(contenuto.substr(inizi[k]), campi, false);  // checked in the first pass
        elenco.emplace_back(std::string(campi[0]), std::string(campi[1]), std::string(campi[2]),
                            std::string(campi[3]));
    }
}

}  // namespace

void caricaContatto(std::string_view riga, VetC& letti) {
    std::string_view campi[4];
    if (!campiRiga(riga, campi, true)) throw std::runtime_error(err);
    letti.emplace_back(std::string(campi[0]), std::string(campi[1]), std::string(campi[2]),
                       std::string(campi[3]));
    std::string schermo;
    mostra(schermo, campi, uscitaInterattiva());
    scriviSchermo(schermo);
}

// The same contacts, shown in the same order, as parsing every line with caricaContatto and
// inserting each record by sorted insertion; but in two passes over the text. The first checks and
// shows every line and collects the keys; the records are then made once, straight in their
// order, so that none is ever moved and the list's long fields lie in memory in list order,
// which every later walk through the list (search, save, the end) reads much faster.
bool caricaTesto(std::string_view contenuto, VetC& elenco) {
    std::size_t righe = 1;
    for (const char* p = contenuto.data(); p != nullptr;) {
        p = static_cast<const char*>(std::memchr(
            p, '\n', static_cast<std::size_t>(contenuto.data() + contenuto.size() - p)));
        if (p != nullptr) ++p, ++righe;
    }
    const bool terminale = uscitaInterattiva();
    std::vector<ChiaveLetta> chiavi;
    chiavi.reserve(righe);
    std::string schermo;
    std::string_view campi[4];
    auto leggi = [&](std::string_view riga, bool fineRichiesta) {
        if (!campiRiga(riga, campi, fineRichiesta)) return false;
        mostra(schermo, campi, terminale);
        if (schermo.size() >= 65536) scriviSchermo(schermo);
        chiavi.push_back({campi[1], campi[0]});
        return true;
    };
    bool compatibile = true;
    std::size_t inizio = 0;
    for (auto fine = contenuto.find('\n'); compatibile && fine != std::string_view::npos;
         fine = contenuto.find('\n', inizio)) {
        compatibile = leggi(contenuto.substr(inizio, fine - inizio + 1), true);
        inizio = fine + 1;
    }
    // A last line without its line end is a contact when it has its three ";"; any other
    // tail is ignored, as the end of a file cut short.
    if (compatibile) {
        const std::string_view coda = contenuto.substr(inizio);
        if (std::count(coda.begin(), coda.end(), ';') >= 3) compatibile = leggi(coda, false);
    }
    scriviSchermo(schermo);
    if (!compatibile) {
        std::cerr << "\n\t\a" << err;
        elenco.clear();
        return false;
    }

    // Offsets of four bytes where they reach: the fewer bytes held with the records, the
    // less memory a large book needs at its peak.
    if (contenuto.size() <= UINT32_MAX)
        creaInOrdine<std::uint32_t>(contenuto, chiavi, elenco);
    else
        creaInOrdine<std::size_t>(contenuto, chiavi, elenco);
    return true;
}

bool leggiFile(const std::string& nomeFile, VetC& elenco, IdentitaFile& identita) {
    try {
        std::string contenuto;
        if (leggiTutto(nomeFile, contenuto, &identita)) {
            // A byte-order mark, which some Windows editors put first, is no part of a name.
            std::string_view testo = contenuto;
            if (testo.starts_with("\xEF\xBB\xBF")) testo.remove_prefix(3);
            return caricaTesto(testo, elenco);
        }
    } catch (const std::bad_alloc&) {
        elenco.clear();
    }
    std::cout << "\n\n\tErrore durante l'apertura del file!!";
    pausa();
    return false;
}

bool sovrascritturaConsentita(const std::string& nomeFile, const IdentitaFile& identita) {
    IdentitaFile suDisco;
    if (!identitaFile(nomeFile, suDisco) || suDisco == identita) return true;
    std::cout << "\n\n\t\aIl file '" << nomeFile << "' e' stato modificato da un altro programma."
              << "\n\tSovrascriverlo (s / n)?";
    if (rispostaSiNo()) return true;
    std::cout << "\n\n\tFile non salvato !!";
    pausa();
    return false;
}

bool salvaFile(const std::string& nomeFile, const VetC& elenco, bool& modificato,
               IdentitaFile& identita) {
    if (!sovrascritturaConsentita(nomeFile, identita)) return false;
    bool salvato = false;
    try {
        salvato = sostituisciFile(nomeFile,
                                  [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); });
    } catch (const std::bad_alloc&) {
        salvato = false;
    }
    if (!salvato) {
        std::cout << "\n\t\aErrore durante la scrittura dei dati su file!!!";
        pausa();
        return false;
    }
    // Before the pause, which input may end or a signal cut: the book holds the list now.
    modificato = false;
    identitaFile(nomeFile, identita);
    std::cout << "\n\n\tSalvati " << elenco.size() << " contatti nel file '" << nomeFile << "' !!";
    pausa();
    return true;
}

bool controllaEsistente(std::string temp) { return fileLeggibile(temp); }

namespace {

// The newest emergency copy of `nomeFile` modified after `dopo` (nanoseconds), "" when none.
std::string copiaPiuRecente(const std::string& nomeFile, std::int64_t dopo) {
    std::string trovata;
    for (const std::string& radice : radiciCopiaEmergenza(nomeFile)) {
        for (int numero = 0; numero <= ultimaCopia; ++numero) {
            const std::string nome = nomeCopiaEmergenza(radice, numero);
            IdentitaFile copia;
            if (identitaFile(nome, copia) && copia.modificato > dopo) {
                dopo = copia.modificato;
                trovata = nome;
            }
        }
    }
    return trovata;
}

}  // namespace

void apriOCreaFile(const std::string& nomeFile, bool& aperto, VetC& elenco,
                   IdentitaFile& identita) {
    // A new book has no contents a copy could be older than: any copy of it is newer.
    std::int64_t versione = INT64_MIN;
    if (controllaEsistente(nomeFile)) {
        if (leggiFile(nomeFile, elenco, identita)) {
            std::cout << "\n\n\tCaricati " << elenco.size() << " contatti dal file " << nomeFile
                      << " !";
            aperto = true;
            versione = identita.modificato;
        }
    } else {
        std::cout << "\n\n\tCreare il file '" << nomeFile << "' file (s / n) ?";
        if (rispostaSiNo()) {
            if (creaFileVuoto(nomeFile, &identita)) {
                std::cout << "\n\n\tFile creato " << nomeFile << '\n';
                aperto = true;
            } else {
                std::cout << "\n\n\t\aErrore durante la creazione del file!!";
            }
        } else {
            std::cout << "\n\t\aNessun file aperto o creato!!";
        }
    }
    if (aperto) {
        const std::string copia = copiaPiuRecente(nomeFile, versione);
        if (!copia.empty())
            std::cout << "\n\n\t\aAttenzione: la copia di emergenza '" << copia
                      << "' e' piu' recente di questo file.";
    }
    pausa();
}

void creaApriFile(std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco,
                  IdentitaFile& identita) {
    titolo();
    if (aperto && modificato) {
        std::cout << "\n\t\aIl file su cui si stava lavorando verra' chiuso."
                  << "\n\tSalvare le ultime modifiche (s / n)?";
        // A save that failed keeps the book open with its changes: closing it now would
        // throw away the only copy of them.
        if (rispostaSiNo() && !salvaFile(nomeFile, elenco, modificato, identita)) return;
    }
    modificato = false;
    aperto = false;
    elenco.clear();
    identita = IdentitaFile{};

    titolo();
    std::cout << "\n\n\t\tNome del file da aprire o da creare : ";
    nomeFile = leggiRiga();
    apriOCreaFile(nomeFile, aperto, elenco, identita);
}

std::vector<std::string> radiciCopiaEmergenza(const std::string& nomeFile) {
    std::vector<std::string> radici{nomeFile};
    const auto separatore = nomeFile.find_last_of(separatoriCartella());
    const std::string base =
        separatore == std::string::npos ? nomeFile : nomeFile.substr(separatore + 1);
    if (!base.empty())
        for (const std::string& cartella : cartelleDiRiserva()) radici.push_back(cartella + base);
    return radici;
}

std::string nomeCopiaEmergenza(const std::string& radice, int numero) {
    return numero == 0 ? radice + ".save" : radice + ".save." + std::to_string(numero);
}

bool salvaCopiaEmergenza(const std::string& nomeFile, const VetC& elenco) {
    // The text goes out streamed: the copy may be the last thing done when memory ran out.
    const Produttore contenuto = [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); };
    try {
        // A place that fails (no room, no permission) is left for the next one; a taken name
        // only for the next name in the same place.
        for (const std::string& radice : radiciCopiaEmergenza(nomeFile)) {
            for (int numero = 0; numero <= ultimaCopia; ++numero) {
                const std::string nome = nomeCopiaEmergenza(radice, numero);
                const EsitoNuovo esito = scriviFileNuovo(nome, contenuto);
                if (esito == EsitoNuovo::Scritto) {
                    std::cerr << "\n\tLe modifiche non salvate sono state scritte nel file '"
                              << nome << "'\n";
                    return true;
                }
                if (esito == EsitoNuovo::Errore) break;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    std::cerr << "\n\t\aImpossibile scrivere le modifiche non salvate nel file '" << nomeFile
              << ".save'!!\n";
    return false;
}
