#include "storage/rubrica.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/console.h"
#include "storage/disco.h"
#include "storage/righe.h"
#include "storage/sequenza.h"
#include "testo/utf8.h"

bool scriviRubrica(const VetC& elenco, const Pezzo& pezzo) {
    // Lines are gathered into blocks of a fixed size: one call of `pezzo` per record would
    // cost more than copying it.
    constexpr std::size_t blocco = std::size_t{1} << 16;
    constexpr std::size_t avanti = 16;  // records fetched ahead
    std::string testo;
    testo.reserve(blocco);
    if (!elenco.empty()) testo = marcaPerPrimaRiga(elenco.riga(0));
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        if (i + avanti < elenco.size()) elenco.anticipa(i + avanti);
        testo += elenco.riga(i);
        testo += '\n';
        if (testo.size() >= blocco) {
            if (!pezzo(testo)) return false;
            testo.clear();
        }
    }
    return testo.empty() || pezzo(testo);
}

std::string_view marcaPerPrimaRiga(std::string_view primaRiga) {
    // Readers drop a byte-order mark first in a file: a first name that begins with U+FEFF
    // would lose it on the way back, so such a book starts with one more, the one dropped.
    return primaRiga.starts_with(marcaUtf8) ? marcaUtf8 : std::string_view();
}

bool scriviRigheRubrica(std::string_view righe, const Pezzo& pezzo) {
    // Without a CR every line reads back as it stands: the lines go on as they are.
    if (std::memchr(righe.data(), '\r', righe.size()) == nullptr)
        return righe.empty() || (pezzo(righe) && (righe.back() == '\n' || pezzo("\n")));
    std::string testo;
    testo.reserve(righe.size() + 1);
    perOgniRecord(righe, [&](std::string_view riga) {
        testo += riga;
        testo += '\n';
    });
    return pezzo(testo);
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

const char* const err = testoNonCompatibile;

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

// Rows of the loading screen that are not the listing: the title and the name typed above
// it, the count below it.
constexpr std::size_t righeSopraElenco = 6;

void scriviSchermo(std::string& schermo) {
    std::cout.write(schermo.data(), static_cast<std::streamsize>(schermo.size()));
    schermo.clear();
}

// The listing of a book for a pipe or a file, as aggiungiTestoContatto writes each record,
// gathered in a block that goes out whole when the next record does not fit. A book holds a
// million records: each is copied in with one check for room, the fields that fit in sixteen
// bytes by one move of sixteen where the bytes after them can be read (up to the limit the
// record is added with).
class Elencazione {
public:
    void aggiungi(const std::string_view (&campi)[4], const char* limite) {
        // Surname, first name, telephone, e-mail: the order the display text shows them.
        std::size_t serve = margine;
        for (const std::string_view testo : etichetteContatto) serve += testo.size();
        for (const std::string_view campo : campi) serve += campo.size();
        if (serve > blocco.size() - usati) {
            scrivi();
            if (serve > blocco.size()) blocco.resize(serve);
        }
        char* p = blocco.data() + usati;
        p = copia(etichetta(p, 0), campi[1], limite);
        p = copia(etichetta(p, 1), campi[0], limite);
        p = copia(etichetta(p, 2), campi[2], limite);
        p = copia(etichetta(p, 3), campi[3], limite);
        usati = static_cast<std::size_t>(p - blocco.data());
    }
    void scrivi() {
        std::cout.write(blocco.data(), static_cast<std::streamsize>(usati));
        usati = 0;
    }

private:
    static constexpr std::size_t margine = 16;  // room for the last sixteen-byte move

    // Copies the label of field `i`; its size is known when this is compiled.
    static char* etichetta(char* p, std::size_t i) {
        std::memcpy(p, etichetteContatto[i].data(), etichetteContatto[i].size());
        return p + etichetteContatto[i].size();
    }

    static char* copia(char* p, std::string_view campo, const char* limite) {
        if (campo.size() <= 16 && limite - campo.data() >= 16)
            std::memcpy(p, campo.data(), 16);
        else
            std::memcpy(p, campo.data(), campo.size());
        return p + campo.size();
    }

    std::string blocco = std::string(std::size_t{1} << 16, '\0');
    std::size_t usati = 0;
};

// The walk caricaTesto makes over a book's text, a stretch of whole lines at a time, so that
// it can follow a read still going on: the same contacts, shown in the same order, as parsing
// every line with caricaContatto and inserting each record by sorted insertion; but the lines
// are only checked, shown and noted here, and the list orders them at the end in one go,
// keeping the text as it is.
class Caricamento {
public:
    // A walk of the text at `testo`, of about `attesi` bytes.
    Caricamento(const char* testo, std::size_t attesi, bool elenca)
        : testo(testo), elenca(elenca), dimensione(attesi) {
        // Room for one line start per 32 bytes of text: more than a book of real contacts
        // needs (their lines are longer), so that its index is made without being moved, and
        // the first contacts added find room in it too. A book of shorter lines outgrows the
        // room, and the index is then moved as a vector grows. The room costs 8 bytes for
        // every 32 of text wherever memory is committed when it is allocated (Windows, or
        // Linux without overcommit); on Linux as usually set up, pages never touched take no
        // memory.
        inizi.reserve(attesi / 32 + 16);
    }

    // Walks the lines from where the last stretch ended up to `fino`, which is just after a
    // line feed or the end of the text; the first `leggibili` bytes of the text, which go at
    // least that far, can be read. A last line without its line end is a contact when it has
    // its three ";"; any other tail is ignored, as the end of a file cut short. False at the
    // first line with a line feed and fewer than three ";" (nothing is walked after it).
    bool cammina(const char* fino, std::size_t leggibili) {
        const char* const da = testo + camminati;
        if (fino <= da) return true;
        camminati = static_cast<std::size_t>(fino - testo);
        limite = testo + leggibili;
        return perOgniRiga(da, fino, [&](const char* linea, const char* const (&pv)[3],
                                         const char* a) { riga(linea, pv, a); });
    }

    // The walk ended (`compatibile` as cammina said): shows what is left of the listing, says
    // what was wrong, or makes `elenco` from the text walked, `contenuto`.
    bool concludi(bool compatibile, Tampone contenuto, VetC& elenco) {
        if (impaginato)
            mostraTesto(righeSopraElenco, [&](std::ostream& uscita) { uscita << schermo; });
        else
            scriviSchermo(schermo);
        elencazione.scrivi();
        if (!compatibile) {
            if (elenca) {
                std::cerr << "\n\t\a" << err;
                // At a terminal, where the first bad line is, and what a file of cards is for.
                if (terminale) {
                    std::cerr << "\n\tLa riga " << inizi.size() + 1
                              << " non ha i quattro campi separati da ';'.";
                    if (contenuto.vista().starts_with("BEGIN:VCARD"))
                        std::cerr << "\n\tE' un file vCard: per aggiungerne i contatti a una "
                                     "rubrica usare 'rubrica --importa FILE RUBRICA'.";
                }
            }
            elenco.clear();
            return false;
        }
        if (ordinati) {
            if (inizi.size() - inizioCorsa > 1)
                corse.push_back({inizioCorsa, inizi.size() - inizioCorsa});
            elenco.adottaInOrdine(std::move(contenuto), std::move(inizi), corse);
        } else {
            elenco.adotta(std::move(contenuto), std::move(inizi), std::move(chiavi));
        }
        return true;
    }

private:
    void riga(const char* linea, const char* const (&pv)[3], const char* a) {
        if (elenca) {
            const char* fineEmail = a;
            if (fineEmail > pv[2] + 1 && fineEmail[-1] == '\r') --fineEmail;  // Windows
            const std::string_view campi[4] = {
                {linea, static_cast<std::size_t>(pv[0] - linea)},
                {pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)},
                {pv[1] + 1, static_cast<std::size_t>(pv[2] - pv[1] - 1)},
                {pv[2] + 1, static_cast<std::size_t>(fineEmail - pv[2] - 1)}};
            if (!terminale) {
                elencazione.aggiungi(campi, limite);
            } else {
                const std::size_t giaMostrato = schermo.size();
                mostra(schermo, campi, terminale);
                if (impaginato) {
                    if (giaMostrato / 65536 != schermo.size() / 65536) controllaFine();
                } else if (schermo.size() >= 65536) {
                    scriviSchermo(schermo);
                }
            }
        }
        const ChiaveVista chiave{
            std::string_view(pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)),
            std::string_view(linea, static_cast<std::size_t>(pv[0] - linea))};
        if (!ordinati) {
            chiavi.aggiungi(chiave, static_cast<std::uint64_t>(linea - testo));
        } else {
            const int confronto = inizi.empty() ? 1 : confrontaChiaviEntro(chiave, prima, limite);
            if (confronto < 0) {
                ordinati = false;
                chiavi = ChiaviLettura(dimensione / 40 + 16);
                std::string_view campo[4];
                for (const std::uint64_t inizio : inizi) {
                    divideRiga(std::string_view(testo + inizio, static_cast<std::size_t>(
                                                                    limite - testo) - inizio),
                               campo);
                    chiavi.aggiungi({campo[1], campo[0]}, inizio);
                }
                chiavi.aggiungi(chiave, static_cast<std::uint64_t>(linea - testo));
            } else if (confronto > 0) {
                if (inizi.size() - inizioCorsa > 1)
                    corse.push_back({inizioCorsa, inizi.size() - inizioCorsa});
                inizioCorsa = inizi.size();
            }
            prima = chiave;
        }
        inizi.push_back(static_cast<std::uint64_t>(linea - testo));
    }

    const char* const testo;
    const bool elenca;
    const std::size_t dimensione;
    std::size_t camminati = 0;  // the bytes walked, from `testo`
    const char* limite = nullptr;  // where the bytes that can be read end
    const bool terminale = uscitaInterattiva();
    // At a terminal the listing is shown whole at the end, through the pager when it is
    // taller than the window; meanwhile a signal is looked for as often as a block is made.
    const bool impaginato = elenca && terminaleCompleto();
    std::vector<std::uint64_t> inizi;
    std::string schermo;
    Elencazione elencazione;
    // Whether every key is at least the one before it, as in a book this program wrote, and
    // where runs of equal keys lie: then the list is made without sorting. Looked at until
    // the first key out of order.
    bool ordinati = true;
    std::vector<VetC::Corsa> corse;
    ChiaveVista prima;
    std::size_t inizioCorsa = 0;
    // From the first key out of order on, the keys the list is sorted by are noted as the
    // lines go by (those of the lines before, fetched again).
    ChiaviLettura chiavi;
};

}  // namespace

void caricaContatto(std::string_view riga, VetC& elenco) {
    std::string_view campi[4];
    if (!campiRiga(riga, campi, true)) throw std::runtime_error(err);
    std::string schermo;
    mostra(schermo, campi, uscitaInterattiva());
    scriviSchermo(schermo);
    inserisciOrdinato(elenco, Contatto(std::string(campi[0]), std::string(campi[1]),
                                       std::string(campi[2]), std::string(campi[3])));
}

bool caricaTesto(Tampone contenuto, VetC& elenco, bool elenca) {
    const char* const testo = contenuto.data();
    Caricamento caricamento(testo, contenuto.size(), elenca);
    const bool compatibile = caricamento.cammina(testo + contenuto.size(), contenuto.capacity());
    return caricamento.concludi(compatibile, std::move(contenuto), elenco);
}

bool caricaTesto(std::string_view contenuto, VetC& elenco, bool elenca) {
    Tampone copia(contenuto.size() + 1);
    std::memcpy(copia.data(), contenuto.data(), contenuto.size());
    copia.ridimensiona(contenuto.size());
    return caricaTesto(std::move(copia), elenco, elenca);
}

Lettura leggiRubrica(const std::string& nomeFile, VetC& elenco, IdentitaFile& identita,
                     bool elenca) {
    try {
        // The text is walked as it is read, a stretch of whole lines at a time; a text that
        // starts with a byte-order mark (which some Windows editors put first, and is no part
        // of a name) is walked when whole, without it.
        Tampone contenuto;
        std::optional<Caricamento> caricamento;
        bool marca = false;
        bool compatibile = true;
        const ManMano avanza = [&](std::size_t letti, bool finito) {
            const char* const testo = contenuto.data();
            if (!caricamento && !marca) {
                if (letti < marcaUtf8.size() && !finito) return true;
                marca = std::string_view(testo, letti).starts_with(marcaUtf8);
                if (!marca) caricamento.emplace(testo, contenuto.capacity(), elenca);
            }
            if (marca) return true;
            if (finito) {
                compatibile = caricamento->cammina(testo + letti, contenuto.capacity());
                return compatibile;
            }
            // Up to the last line end read; the bytes read after it can be looked at.
            const auto lf = std::string_view(testo, letti).rfind('\n');
            const std::size_t fino = lf == std::string_view::npos ? 0 : lf + 1;
            compatibile = caricamento->cammina(testo + fino, letti);
            return compatibile;
        };
        if (leggiTutto(nomeFile, contenuto, &identita, avanza)) {
            if (!marca)
                return caricamento->concludi(compatibile, std::move(contenuto), elenco)
                           ? Lettura::Letta
                           : Lettura::NonCompatibile;
            const std::size_t resto = contenuto.size() - marcaUtf8.size();
            std::memmove(contenuto.data(), contenuto.data() + marcaUtf8.size(), resto);
            contenuto.ridimensiona(resto);
            return caricaTesto(std::move(contenuto), elenco, elenca) ? Lettura::Letta
                                                                      : Lettura::NonCompatibile;
        }
    } catch (const std::bad_alloc&) {
        elenco.clear();
    }
    return Lettura::NonLetta;
}

bool leggiFile(const std::string& nomeFile, VetC& elenco, IdentitaFile& identita) {
    const Lettura esito = leggiRubrica(nomeFile, elenco, identita, true);
    if (esito == Lettura::NonLetta) {
        std::cout << "\n\n\tErrore durante l'apertura del file!!";
        pausa();
    }
    return esito == Lettura::Letta;
}

Sostituzione sovrascritturaConsentita(const std::string& nomeFile, const IdentitaFile& identita,
                                      BloccoRubrica& blocco) {
    IdentitaFile daSostituire = identita;
    for (;;) {
        // A book whose folder keeps no lock is written as before locks were kept: its write
        // says so when it fails.
        (void)blocco.prendi();
        IdentitaFile suDisco;
        if (!identitaFile(nomeFile, suDisco) || suDisco == daSostituire)
            return Sostituzione::Consentita;
        // Nobody waits for the lock while the user thinks: it is taken again after the
        // answer, and a book changed once more meanwhile is asked about again.
        blocco.rilascia();
        std::cout << "\n\n\t\aIl file '" << nomeFile << "' e' stato modificato da un altro programma."
                  << "\n\tUnire le sue modifiche alle tue (u), sovrascriverlo perdendo le sue (s) o "
                     "non salvare (n)?";
        const char risposta = rispostaFra("usn", 'n');
        if (risposta == 'u') return Sostituzione::Unire;
        if (risposta != 's') break;
        daSostituire = suDisco;
    }
    std::cout << "\n\n\tFile non salvato !!";
    pausa();
    return Sostituzione::Negata;
}

void fissaRighe(const VetC& elenco, LibroAperto& libro) {
    if (!libro.righeNellElenco) return;
    libro.righe = improntePer(elenco);
    libro.righeNellElenco = false;
}

bool unisciLibro(const std::string& nomeFile, VetC& elenco, bool& modificato,
                 LibroAperto& libro, BloccoRubrica& blocco) {
    fissaRighe(elenco, libro);
    // Their book is read under the lock, which the write that follows the merge keeps.
    (void)blocco.prendi();
    VetC loro;
    IdentitaFile identitaLoro;
    if (leggiRubrica(nomeFile, loro, identitaLoro, false) != Lettura::Letta) {
        blocco.rilascia();
        std::cout << "\n\n\t\aLe modifiche dell'altro programma non si possono unire: il file '"
                  << nomeFile << "' non si legge come una rubrica."
                  << "\n\n\tFile non salvato !!";
        pausa();
        return false;
    }
    ImpronteRighe righeLoro = improntePer(loro);
    const Unione unione = unisci(libro.righe, elenco, loro);
    applicaUnione(unione, loro, elenco, modificato);
    // The book on disk is theirs now, as far as this session knows: a save that fails from
    // here on leaves nothing to merge again.
    libro.identita = identitaLoro;
    libro.righe = std::move(righeLoro);
    std::cout << "\n\n\tUnite le modifiche dell'altro programma: " << unione.daAggiungere.size()
              << " contatti aggiunti, " << unione.daTogliere.size() << " eliminati.";
    return true;
}

bool sostituzionePreparata(const std::string& nomeFile, VetC& elenco, bool& modificato,
                           LibroAperto& libro, BloccoRubrica& blocco) {
    for (;;) {
        switch (sovrascritturaConsentita(nomeFile, libro.identita, blocco)) {
            case Sostituzione::Consentita: return true;
            case Sostituzione::Negata: return false;
            case Sostituzione::Unire: break;
        }
        // After the merge the book is looked at again, under the lock the merge took: a
        // program that writes without it may have changed the book once more.
        if (!unisciLibro(nomeFile, elenco, modificato, libro, blocco)) return false;
    }
}

bool sostituisciLibro(const std::string& nomeFile, const VetC& elenco, LibroAperto& libro) {
    try {
        // The changes go to the next sync before the book that holds them: a sync that reads
        // the new book finds them, and one that read the old book sees that it changed.
        std::vector<Cambio> primaNelFile;
        bool annotati = false;
        if (!libro.cambi.empty() && fileLeggibile(nomeFileSincro(nomeFile)) &&
            caricaCambi(nomeFile, primaNelFile)) {
            std::vector<Cambio> tutti = primaNelFile;
            tutti.insert(tutti.end(), libro.cambi.begin(), libro.cambi.end());
            annotati = salvaCambi(nomeFile, tutti);
        }
        IdentitaFile identita = libro.identita;
        if (!sostituisciFile(
                nomeFile, [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); },
                Righe::Testo, &identita)) {
            if (annotati) (void)salvaCambi(nomeFile, primaNelFile);
            return false;
        }
        libro.identita = identita;
        // Changes that could not be noted are kept, for the next save to note.
        if (annotati || !fileLeggibile(nomeFileSincro(nomeFile))) libro.cambi.clear();
        // The list holds just the lines written: their prints wait for its next change.
        libro.righeNellElenco = true;
        libro.righe.clear();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool salvaFile(const std::string& nomeFile, VetC& elenco, bool& modificato, LibroAperto& libro) {
    BloccoRubrica blocco(nomeFile, TipoBlocco::Scrittura);
    if (!sostituzionePreparata(nomeFile, elenco, modificato, libro, blocco)) return false;
    const bool salvato = sostituisciLibro(nomeFile, elenco, libro);
    blocco.rilascia();
    if (!salvato) {
        std::cout << "\n\t\aErrore durante la scrittura dei dati su file!!!";
        pausa();
        return false;
    }
    // Before the pause, which input may end or a signal cut: the book holds the list now.
    modificato = false;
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

// Offers the contacts of the emergency copy `copia` in place of the book's just read into
// `elenco`. They replace them only when the whole copy reads as a book; then they are
// unsaved changes of the book. The copy itself stays where it is.
void offriCopia(const std::string& copia, VetC& elenco, bool& modificato) {
    std::cout << "\n\tCaricare i contatti della copia al posto di quelli del file (s / n)?";
    if (!rispostaSiNo()) return;
    VetC dallaCopia;
    IdentitaFile identitaCopia;  // the book's identity stays: the copy is not the book
    switch (leggiRubrica(copia, dallaCopia, identitaCopia, false)) {
        case Lettura::NonLetta:
            std::cout << "\n\n\tErrore durante l'apertura del file!!";
            return;
        case Lettura::NonCompatibile:
            std::cerr << "\n\t\a" << err;
            return;
        case Lettura::Letta:
            break;
    }
    elenco = std::move(dallaCopia);
    modificato = true;
    std::cout << "\n\n\tCaricati " << elenco.size() << " contatti dalla copia di emergenza.";
}

}  // namespace

// The two flags in the order creaApriFile and the program's state have them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void apriOCreaFile(const std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco,
                   LibroAperto& libro) {
    IdentitaFile& identita = libro.identita;
    try {
        // A new book has no contents a copy could be older than: any copy of it is newer.
        std::int64_t versione = INT64_MIN;
        if (controllaEsistente(nomeFile)) {
            if (leggiFile(nomeFile, elenco, identita)) {
                std::cout << "\n\n\tCaricati " << elenco.size() << " contatti dal file " << nomeFile
                          << " !";
                aperto = true;
                versione = identita.modificato;
                libro.righeNellElenco = true;
            }
        } else {
            std::cout << "\n\n\tCreare il file '" << nomeFile << "' file (s / n) ?";
            if (rispostaSiNo()) {
                if (creaFileVuoto(nomeFile, &identita)) {
                    std::cout << "\n\n\tFile creato " << nomeFile << '\n';
                    aperto = true;
                } else {
                    const std::string motivo = motivoErrore(nomeFile);
                    std::cout << "\n\n\t\aErrore durante la creazione del file!!";
                    if (uscitaInterattiva()) std::cout << "\n\tMotivo: " << motivo << '.';
                }
            } else {
                std::cout << "\n\t\aNessun file aperto o creato!!";
            }
        }
        if (aperto) {
            const std::string copia = copiaPiuRecente(nomeFile, versione);
            if (!copia.empty()) {
                fissaRighe(elenco, libro);  // before the copy's contacts may take their place
                std::cout << "\n\n\t\aAttenzione: la copia di emergenza '" << copia
                          << "' e' piu' recente di questo file.";
                offriCopia(copia, elenco, modificato);
            }
        }
        pausa();
    } catch (const Annullato&) {
        aperto = false;
        modificato = false;
        elenco.clear();
        libro = LibroAperto{};
        throw;
    }
}

void creaApriFile(std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco,
                  LibroAperto& libro) {
    titolo();
    if (aperto && modificato) {
        std::cout << "\n\t\aIl file su cui si stava lavorando verra' chiuso."
                  << "\n\tSalvare le ultime modifiche (s / n)?";
        // A save that failed keeps the book open with its changes: closing it now would
        // throw away the only copy of them.
        if (rispostaSiNo() && !salvaFile(nomeFile, elenco, modificato, libro)) return;
    }
    // Escape from here on gives the book open before back as it was. Only a terminal has
    // Escape; elsewhere the book is dropped now, before the next one takes memory.
    const bool apertoPrima = aperto;
    const bool modificatoPrima = modificato;
    const std::string nomePrima = nomeFile;
    LibroAperto libroPrima;
    VetC elencoPrima;
    if (ingressoInterattivo())
        std::swap(elencoPrima, elenco);
    else
        elenco.clear();
    if (ingressoInterattivo())
        std::swap(libroPrima, libro);
    else
        libro = LibroAperto{};
    modificato = false;
    aperto = false;

    try {
        titolo();
        nomeFile = leggiRiga("\n\n\t\tNome del file da aprire o da creare : ", TipoRiga::File);
        apriOCreaFile(nomeFile, aperto, modificato, elenco, libro);
    } catch (const Annullato&) {
        aperto = apertoPrima;
        modificato = modificatoPrima;
        nomeFile = nomePrima;
        libro = std::move(libroPrima);
        elenco = std::move(elencoPrima);
        throw;
    }
}

namespace {

// The longest name of one folder entry: 255 bytes on the file systems of POSIX systems, 255
// UTF-16 units on Windows, where no character takes more units than it takes bytes.
constexpr std::size_t nomeMassimo = 255;

// The base name of the book's copies: cut, when a copy's name would be too long with it, at
// the start of a UTF-8 character; "rubrica" for a name that ends in a folder separator.
std::string baseCopie(std::string base) {
    if (base.empty()) return "rubrica";
    const std::size_t massimo = nomeMassimo - nomeCopiaEmergenza("", ultimaCopia).size();
    if (base.size() <= massimo) return base;
    std::size_t taglio = massimo;
    while (taglio > 0 && (static_cast<unsigned char>(base[taglio]) & 0xC0) == 0x80) --taglio;
    base.resize(taglio);
    return base;
}

}  // namespace

std::vector<std::string> radiciCopiaEmergenza(const std::string& nomeFile) {
    const auto separatore = nomeFile.find_last_of(separatoriCartella());
    const std::size_t inizioBase = separatore == std::string::npos ? 0 : separatore + 1;
    const std::string base = baseCopie(nomeFile.substr(inizioBase));
    std::vector<std::string> radici{nomeFile.substr(0, inizioBase) + base};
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
