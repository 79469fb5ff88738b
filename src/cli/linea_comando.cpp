#include "cli/linea_comando.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <new>
#include <set>
#include <string_view>

#include "commands/comandi.h"
#include "console/console.h"
#include "console/terminale.h"
#include "contact/elenco.h"
#include "contact/valori.h"
#include "csv/csv.h"
#include "export/esporta.h"
#include "posta/intestazioni.h"
#include "posta/mittenti.h"
#include "storage/blocco.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "storage/scansione.h"
#include "storage/sequenza.h"
#include "sync/sincronizza.h"
#include "vcard/vcard.h"

namespace {

using Modo = Richiesta::Modo;

struct Opzione {
    std::string_view lunga;
    std::string_view corta;  // empty: none
    Modo modo;
    bool conValore;  // takes the next argument as its value, whatever it looks like
};

constexpr Opzione opzioni[] = {
    {"--help", "-h", Modo::Aiuto, false},    {"--version", "-V", Modo::Versione, false},
    {"--importa", "", Modo::Importa, false}, {"--esporta", "", Modo::Esporta, true},
    {"--cerca", "", Modo::Cerca, true},      {"--mutt", "", Modo::Mutt, true},
    {"--sincronizza", "", Modo::Sincronizza, false},
    {"--aggiungi-mittente", "", Modo::AggiungiMittente, false},
};

// The operands each form takes, at least and at most, and how they are named in an error.
struct Forma {
    std::size_t minimo;
    std::size_t massimo;
    const char* uso;
};

Forma forma(Modo modo) {
    switch (modo) {
        case Modo::Menu:
            return {0, 1, "rubrica [RUBRICA]"};
        case Modo::Aiuto:
            return {0, 0, "rubrica --help"};
        case Modo::Versione:
            return {0, 0, "rubrica --version"};
        case Modo::Importa:
            return {2, SIZE_MAX, "rubrica --importa FILE... RUBRICA"};
        case Modo::Esporta:
            return {1, 2, "rubrica --esporta vcard|csv|xml|ldif|mutt RUBRICA [FILE]"};
        case Modo::Cerca:
            return {1, 1, "rubrica --cerca [-i] TESTO RUBRICA"};
        case Modo::Mutt:
            return {1, 1, "rubrica --mutt TESTO RUBRICA"};
        case Modo::Sincronizza:
            return {1, 2, "rubrica --sincronizza [--prova] [--forza] [URL] RUBRICA"};
        case Modo::AggiungiMittente:
            return {1, 1, "rubrica --aggiungi-mittente [--tutti] RUBRICA"};
    }
    return {0, 0, ""};
}

void segnala(const std::string& nome, std::string_view problema) {
    std::cerr << "rubrica: '" << nome << "': " << problema << '\n';
}

// Loads the book `nome` into the empty list `elenco` without showing it, noting its version
// in `identita`. False when it cannot be read or is incompatible, reported.
bool caricaRubrica(const std::string& nome, VetC& elenco, IdentitaFile& identita) {
    switch (leggiRubrica(nome, elenco, identita, false)) {
        case Lettura::Letta:
            return true;
        case Lettura::NonLetta:
            segnala(nome, "Errore durante l'apertura del file!!");
            break;
        case Lettura::NonCompatibile:
            segnala(nome, testoNonCompatibile);
            break;
    }
    return false;
}

// As above, when the version does not matter.
bool caricaRubrica(const std::string& nome, VetC& elenco) {
    IdentitaFile identita;
    return caricaRubrica(nome, elenco, identita);
}

// Writes `testo` to standard output; false, reported, when that fails.
bool stampa(std::string_view testo) {
    std::cout.write(testo.data(), static_cast<std::streamsize>(testo.size()));
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "rubrica: errore di scrittura sullo standard output\n";
    return false;
}

// How a query compares: byte for byte or ignoring case (cercaNelTesto), or forgiving
// (cercaParoleNelTesto, looking where `dove` says).
struct ModoRicerca {
    bool perdona;
    Maiuscole maiuscole;
    Perdono dove;
};

// Reads the book `nome` whole for a query and finds the records holding `testo` as
// `confronto` says. False when it cannot be read or is incompatible, reported.
bool cercaNelLibro(const std::string& nome, std::string_view testo, ModoRicerca confronto,
                   bool posizioni, Tampone& libro, std::vector<RigaTrovata>& trovati) {
    if (!leggiTutto(nome, libro)) {
        segnala(nome, "Errore durante l'apertura del file!!");
        return false;
    }
    if (confronto.perdona
            ? cercaParoleNelTesto(libro.vista(), confronto.dove, testo, posizioni, trovati)
            : cercaNelTesto(libro.vista(), testo, confronto.maiuscole, posizioni, trovati))
        return true;
    segnala(nome, testoNonCompatibile);
    return false;
}

int cerca(const Richiesta& richiesta) {
    Tampone libro;
    std::vector<RigaTrovata> trovati;
    const ModoRicerca confronto{richiesta.ignora, Maiuscole::Distinte, Perdono::Campi};
    if (!cercaNelLibro(richiesta.file[0], richiesta.valore, confronto, true, libro, trovati))
        return 1;
    // As the 'c' command shows the matches, without its title, prompt and pause.
    const bool terminale = uscitaInterattiva();
    std::string uscita;
    for (const RigaTrovata& r : trovati) {
        uscita += "\n\tn." + std::to_string(r.posizione);
        if (terminale)
            uscita += testoSchermo(Contatto(std::string(r.campo[0]), std::string(r.campo[1]),
                                            std::string(r.campo[2]), std::string(r.campo[3])),
                                   true);
        else
            aggiungiTestoContatto(uscita, r.campo[0], r.campo[1], r.campo[2], r.campo[3]);
        uscita += '\n';
    }
    uscita += "\n\tContatti trovati : " + std::to_string(trovati.size()) + '\n';
    if (!stampa(uscita)) return 1;
    return trovati.empty() ? 1 : 0;
}

// A field in a line of the mail clients' query format, whose fields a tab separates and whose
// lines a line feed ends: a tab or a line break becomes a blank, and the bytes that would
// drive the terminal the client shows it on become visible placeholders.
std::string campoMutt(std::string_view campo) {
    std::string piano(campo);
    std::replace_if(
        piano.begin(), piano.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');
    return testoVisibile(piano);
}

int mutt(const Richiesta& richiesta) {
    Tampone libro;
    std::vector<RigaTrovata> trovati;
    const ModoRicerca confronto{true, Maiuscole::Ignorate, Perdono::Indirizzi};
    if (!cercaNelLibro(richiesta.file[0], richiesta.valore, confronto, false, libro, trovati))
        return 1;
    // A line for each address of a contact found, each with its name; the count is of the
    // lines.
    std::string righe;
    std::size_t conto = 0;
    for (const RigaTrovata& r : trovati) {
        const std::vector<std::string_view> indirizzi = indirizziDelCampo(r.campo[3]);
        if (indirizzi.empty()) continue;
        const std::string resto =
            '\t' + campoMutt(std::string(r.campo[0]) + ' ' + std::string(r.campo[1])) + '\t' +
            campoMutt(r.campo[2]) + '\n';
        for (const std::string_view indirizzo : indirizzi) righe += campoMutt(indirizzo) + resto;
        conto += indirizzi.size();
    }
    if (!stampa("Trovati " + std::to_string(conto) + " contatti\n" + righe)) return 1;
    return conto > 0 ? 0 : 1;
}

int esporta(const Richiesta& richiesta) {
    const std::vector<std::string>& file = richiesta.file;
    const std::string& nome = file[0];
    // The format's writer, how its lines end, and what a failure says.
    const std::string& formato = richiesta.valore;
    const Formato quale = formato == "xml"     ? Formato::XML
                          : formato == "vcard" ? Formato::VCard
                          : formato == "ldif"  ? Formato::LDIF
                          : formato == "mutt"  ? Formato::Mutt
                                               : Formato::CSV;
    // A muttrc is read by programs of POSIX systems: its lines end in a line feed everywhere.
    const Righe righe =
        quale == Formato::VCard || quale == Formato::Mutt ? Righe::ComeSono : Righe::Testo;
    const std::string errore =
        "errore durante la creazione del file " + std::string(formato == "xml"     ? "XML"
                                                              : formato == "vcard" ? "vCard"
                                                              : formato == "ldif"  ? "LDIF"
                                                              : formato == "mutt"  ? "degli alias"
                                                                                   : "CSV");
    const bool uscita = file.size() == 1 || file[1] == "-";
    // Through the list: the book read whole and ordered, every failure said as it happens.
    const auto dallElenco = [&]() {
        VetC elenco;
        if (!caricaRubrica(nome, elenco)) return 1;
        const Produttore produttore = [&](const Pezzo& pezzo) {
            return scriviFormato(elenco, quale, pezzo);
        };
        if (uscita) {
            if (scriviUscita(produttore, righe)) return 0;
            std::cerr << "rubrica: " << errore << '\n';
            return 1;
        }
        const std::string& destinazione = file[1];
        // An export written over the book would lose it: the book is never changed here.
        if (destinazione == nome || stessoFile(destinazione, nome)) {
            segnala(destinazione, errore + " (e' la rubrica stessa)");
            return 1;
        }
        if (!sostituisciFile(destinazione, produttore, righe)) {
            segnala(destinazione, errore);
            return 1;
        }
        return 0;
    };
    // A book in the list's order, as the program writes every book it saves, is exported as
    // it is read, without the list. Any other book, and any failure, go through the list,
    // which says what went wrong as it always has (a write that failed is tried again).
    EsitoSequenza esito = EsitoSequenza::Finita;
    const Produttore inOrdine = [&](const Pezzo& pezzo) {
        return scriviFormatoInOrdine(
            [&](const Tratto& tratto) { return leggiInOrdine(nome, tratto); }, quale, pezzo,
            esito);
    };
    if (uscita) {
        // Nothing can be taken back from the output: a first walk makes sure the book is
        // readable, compatible and in order before anything is written.
        try {
            if (leggiInOrdine(nome, [](std::string_view) { return true; }) != EsitoSequenza::Finita)
                return dallElenco();
        } catch (const std::bad_alloc&) {
            return dallElenco();
        }
        if (scriviUscita(inOrdine, righe)) return 0;
        // A write failed, or another program changed the book between the two walks.
        std::cerr << "rubrica: " << errore << '\n';
        return 1;
    }
    const std::string& destinazione = file[1];
    if (destinazione == nome || stessoFile(destinazione, nome)) return dallElenco();
    try {
        // CSV holds the book's lines: where they come out as they stand, each piece is
        // written where it stands in the book, and a large book is walked in two halves.
        bool diverso = quale != Formato::CSV || !righeComeScritte();
        if (!diverso && sostituisciFileAParti(destinazione, [&](const ScriviDa& scrivi) {
                esito = scriviCSVAParti(nome, scrivi, diverso);
                return esito == EsitoSequenza::Finita;
            }))
            return 0;
        if (diverso && sostituisciFile(destinazione, inOrdine, righe)) return 0;
    } catch (const std::bad_alloc&) {
    }
    return dallElenco();
}

// What makes two contacts the same one: the first name and the surname as they stand, the
// numbers and the addresses as sets, whatever their order and separators.
struct Identita {
    std::string nome;
    std::string cognome;
    std::vector<std::string> numeri;
    std::vector<std::string> indirizzi;
    auto operator<=>(const Identita&) const = default;
};

Identita identitaDi(const Contatto& c) {
    return {c.getNome(), c.getCognome(), insiemeNumeri(c.getTelefono()),
            insiemeIndirizzi(c.getEmail())};
}

// True when the ordered list holds the same contact as `contatto`: only the run of records
// with its key need be looked at.
bool presente(const VetC& elenco, const Contatto& contatto) {
    const Identita cercata = identitaDi(contatto);
    for (std::size_t i = posizioneOrdinata(elenco, contatto); i < elenco.size(); ++i) {
        const Contatto& c = elenco[i];
        if (precede(contatto, c)) return false;  // past the records with its key
        if (identitaDi(c) == cercata) return true;
    }
    return false;
}

}  // namespace

int aggiungiARubrica(const std::string& nome, const std::vector<Contatto>& contatti,
                     std::size_t& aggiunti) {
    return aggiornaRubrica(
        nome,
        [&](VetC& elenco) {
            aggiunti = unisciContatti(elenco, contatti);
            return aggiunti;
        },
        "nessun contatto importato");
}

int aggiornaRubrica(const std::string& nome, const std::function<std::size_t(VetC&)>& cambia,
                    std::string_view nonFatto) {
    // Held from the read to the rename: a writer that comes meanwhile waits, and none is
    // lost. A book whose folder keeps no lock is written as before locks were kept.
    BloccoRubrica blocco(nome, TipoBlocco::Scrittura);
    (void)blocco.prendi();
    // A book that is not there is made; one that is there but cannot be read is an error,
    // and so is making it then, since creation never truncates.
    const bool esiste = fileLeggibile(nome);
    VetC elenco;
    IdentitaFile identita;
    if (esiste && !caricaRubrica(nome, elenco, identita)) return 1;
    const std::size_t aggiunti = cambia(elenco);
    const Produttore righe = [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); };
    if (!esiste) {
        if (scriviFileNuovo(nome, righe, Accesso::ComeNuovo) != EsitoNuovo::Scritto) {
            segnala(nome, "Errore durante la creazione del file!!");
            return 1;
        }
    } else if (aggiunti > 0) {
        // A program that does not take the lock may still have written since the book was
        // read: nobody is here to be asked, so nothing is written then.
        IdentitaFile suDisco;
        if (identitaFile(nome, suDisco) && !(suDisco == identita)) {
            segnala(nome, "e' stato modificato da un altro programma: " + std::string(nonFatto));
            return 1;
        }
        if (!sostituisciFile(nome, righe)) {
            segnala(nome, "Errore durante la scrittura dei dati su file!!!");
            return 1;
        }
    }
    return 0;
}

namespace {

// True when the book `nome` is plainly a file to import (fileDaImportare, on its first
// 64 KiB): the operands given the wrong way round, which would rewrite it as a book.
bool rubricaDaImportare(const std::string& nome) {
    std::string inizio;
    (void)leggiAPezzi(nome, [&](const Fonte& fonte) {
        inizio.resize(65536);
        std::size_t letti = 0;
        while (letti < inizio.size()) {
            const std::ptrdiff_t n = fonte(inizio.data() + letti, inizio.size() - letti);
            if (n <= 0) break;
            letti += static_cast<std::size_t>(n);
        }
        inizio.resize(letti);
        return true;
    });
    return fileDaImportare(inizio);
}

int importa(const Richiesta& richiesta) {
    const std::string& nome = richiesta.file.back();
    if (fileLeggibile(nome) && rubricaDaImportare(nome)) {
        segnala(nome, "e' un file da importare, non una rubrica: la rubrica va scritta per ultima");
        return 2;
    }
    SchedeVCard schede;
    for (std::size_t i = 0; i + 1 < richiesta.file.size(); ++i) {
        const std::string& file = richiesta.file[i];
        std::string testo;
        if (!(file == "-" ? leggiIngresso(testo) : leggiTutto(file, testo))) {
            segnala(file, "Errore durante l'apertura del file!!");
            return 1;
        }
        std::string errore;
        if (!leggiContatti(testo, schede, errore)) {
            segnala(file, errore);
            return 1;
        }
    }
    std::size_t importati = 0;
    if (const int stato = aggiungiARubrica(nome, schede.contatti, importati); stato != 0)
        return stato;
    const std::string resoconto =
        "Importati " + std::to_string(importati) + " contatti in '" + nome + "' (" +
        std::to_string(schede.contatti.size() - importati) + " gia' presenti, " +
        std::to_string(schede.senzaDati) + " senza dati)\n";
    return stampa(resoconto) ? 0 : 1;
}

// The addresses of the message on standard input that the book lacks, added as contacts; one
// line for each address, new or known, in the order the message has them.
int aggiungiMittente(const Richiesta& richiesta) {
    const std::string& nome = richiesta.file.back();
    // A file to import given as the book would be rewritten as one.
    if (fileLeggibile(nome) && rubricaDaImportare(nome)) {
        segnala(nome, "e' un file da importare, non una rubrica");
        return 2;
    }
    std::string messaggio;
    if (!leggiIngresso(messaggio)) {
        segnala("-", "Errore durante l'apertura del file!!");
        return 1;
    }
    const std::vector<Casella> caselle = indirizziMessaggio(messaggio, richiesta.tutti);
    if (caselle.empty()) {
        std::cerr << "rubrica: nessun indirizzo nel messaggio\n";
        return 1;
    }
    // Which addresses are known is decided on the book as read under its lock.
    std::string resoconto;
    const auto aggiungi = [&](VetC& elenco) {
        const std::set<std::string> noti = indirizziNoti(elenco);
        std::vector<Contatto> nuovi;
        resoconto.clear();
        for (const Casella& casella : caselle) {
            if (noti.contains(chiaveIndirizzo(casella.indirizzo))) {
                resoconto += "Gia' in rubrica: <" + testoVisibile(casella.indirizzo) + ">\n";
                continue;
            }
            Contatto contatto = contattoDaCasella(casella);
            std::string chi = contatto.getNome();
            if (!chi.empty() && !contatto.getCognome().empty()) chi += ' ';
            chi += contatto.getCognome();
            resoconto += "Aggiunto: " + testoVisibile(chi) + " <" +
                         testoVisibile(contatto.getEmail()) + ">\n";
            nuovi.push_back(std::move(contatto));
        }
        return unisciContatti(elenco, nuovi);
    };
    if (const int stato = aggiornaRubrica(nome, aggiungi, "nessun contatto aggiunto"); stato != 0)
        return stato;
    return stampa(resoconto) ? 0 : 1;
}

int sincronizzaRubrica(const Richiesta& richiesta) {
    RichiestaSync sync;
    sync.rubrica = richiesta.file.back();
    if (richiesta.file.size() == 2) sync.url = richiesta.file.front();
    sync.prova = richiesta.prova;
    sync.forza = richiesta.forza;
    sync.crea = richiesta.crea;
    Conti conti;
    std::vector<std::string> avvisi;
    std::string errore;
    switch (const EsitoSync esito = sincronizza(sync, conti, avvisi, errore)) {
        case EsitoSync::Fatta:
        case EsitoSync::Parziale: {
            // Quiet, a sync that went well says nothing; one that left changes behind
            // is a failure, said as without -q.
            const bool stampato = (richiesta.silenzioso && esito == EsitoSync::Fatta) ||
                                  stampa(resocontoSync(sync.rubrica, conti, sync.prova));
            for (const std::string& a : avvisi) std::cerr << "rubrica: " << a << '\n';
            return stampato && esito == EsitoSync::Fatta ? 0 : 1;
        }
        case EsitoSync::Errore:
            std::cerr << "rubrica: " << errore << '\n';
            return 1;
        case EsitoSync::Uso:
            std::cerr << "rubrica: " << errore << '\n';
            return 2;
    }
    return 1;
}

}  // namespace

std::size_t unisciContatti(VetC& elenco, const std::vector<Contatto>& contatti) {
    std::vector<Contatto> nuovi;
    std::set<Identita> visti;
    for (const Contatto& c : contatti)
        if (visti.insert(identitaDi(c)).second && !presente(elenco, c)) nuovi.push_back(c);
    if (nuovi.empty()) return 0;
    // Sorted insertion puts a contact before every record with its key: the later of two
    // new contacts with one key comes first, and both before the book's own.
    std::reverse(nuovi.begin(), nuovi.end());
    std::stable_sort(nuovi.begin(), nuovi.end(), precede);
    VetC unito;
    std::size_t j = 0;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const Contatto c = elenco[i];
        while (j < nuovi.size() && !precede(c, nuovi[j])) unito.push_back(nuovi[j++]);
        unito.push_back(c);
    }
    while (j < nuovi.size()) unito.push_back(nuovi[j++]);
    elenco = std::move(unito);
    return nuovi.size();
}

bool leggiArgomenti(const std::vector<std::string>& argomenti, Richiesta& richiesta,
                    std::string& errore) {
    richiesta = Richiesta{};
    const Opzione* scelta = nullptr;
    bool fineOpzioni = false;
    for (std::size_t i = 0; i < argomenti.size(); ++i) {
        const std::string& argomento = argomenti[i];
        if (fineOpzioni || argomento.size() < 2 || argomento[0] != '-') {
            richiesta.file.push_back(argomento);
            continue;
        }
        if (argomento == "--") {
            fineOpzioni = true;
            continue;
        }
        if (argomento == "--prova" || argomento == "--forza") {
            (argomento == "--prova" ? richiesta.prova : richiesta.forza) = true;
            continue;
        }
        if (argomento == "--tutti") {
            richiesta.tutti = true;
            continue;
        }
        if (argomento == "-i" || argomento == "--ignora") {
            richiesta.ignora = true;
            continue;
        }
        if (argomento == "-q" || argomento == "--silenzioso") {
            richiesta.silenzioso = true;
            continue;
        }
        if (argomento == "--crea") {
            richiesta.crea = true;
            continue;
        }
        const auto trovata =
            std::find_if(std::begin(opzioni), std::end(opzioni), [&](const Opzione& o) {
                return argomento == o.lunga || (!o.corta.empty() && argomento == o.corta);
            });
        if (trovata == std::end(opzioni)) {
            errore = "opzione sconosciuta '" + argomento + "'";
            return false;
        }
        if (scelta != nullptr) {
            errore =
                "'" + argomento + "' non si usa insieme a '" + std::string(scelta->lunga) + "'";
            return false;
        }
        scelta = trovata;
        richiesta.modo = scelta->modo;
        if (!scelta->conValore) continue;
        if (i + 1 == argomenti.size()) {
            errore = "manca il valore di '" + argomento + "'";
            return false;
        }
        // "--cerca -i TESTO": the flag comes where the text would.
        if (scelta->modo == Modo::Cerca && i + 2 < argomenti.size() &&
            (argomenti[i + 1] == "-i" || argomenti[i + 1] == "--ignora")) {
            richiesta.ignora = true;
            ++i;
        }
        richiesta.valore = argomenti[++i];
    }
    constexpr std::string_view formati[] = {"vcard", "csv", "xml", "ldif", "mutt"};
    if (richiesta.modo == Modo::Esporta &&
        std::find(std::begin(formati), std::end(formati), richiesta.valore) == std::end(formati)) {
        errore = "formato sconosciuto '" + richiesta.valore + "' (vcard, csv, xml, ldif o mutt)";
        return false;
    }
    // Standard input ends once: a second "-" would read nothing.
    if (richiesta.modo == Modo::Importa && !richiesta.file.empty() &&
        std::count(richiesta.file.begin(), richiesta.file.end() - 1, "-") > 1) {
        errore = "lo standard input ('-') si legge una volta sola";
        return false;
    }
    if (richiesta.tutti && richiesta.modo != Modo::AggiungiMittente) {
        errore = "'--tutti' si usa solo con '--aggiungi-mittente'";
        return false;
    }
    if ((richiesta.prova || richiesta.forza) && richiesta.modo != Modo::Sincronizza) {
        errore = std::string("'") + (richiesta.prova ? "--prova" : "--forza") +
                 "' si usa solo con '--sincronizza'";
        return false;
    }
    if (richiesta.ignora && richiesta.modo != Modo::Cerca) {
        errore = "'--ignora' (-i) si usa solo con '--cerca'";
        return false;
    }
    if ((richiesta.silenzioso || richiesta.crea) && richiesta.modo != Modo::Sincronizza) {
        errore = std::string("'") + (richiesta.silenzioso ? "--silenzioso' (-q)" : "--crea'") +
                 " si usa solo con '--sincronizza'";
        return false;
    }
    // A trial is asked for what it says, and changes nothing on the server.
    if ((richiesta.silenzioso || richiesta.crea) && richiesta.prova) {
        errore = std::string("'") + (richiesta.silenzioso ? "--silenzioso" : "--crea") +
                 "' non si usa insieme a '--prova'";
        return false;
    }
    const Forma f = forma(richiesta.modo);
    if (richiesta.file.size() < f.minimo || richiesta.file.size() > f.massimo) {
        errore = std::string(richiesta.file.size() < f.minimo ? "troppo pochi" : "troppi") +
                 " argomenti: " + f.uso;
        return false;
    }
    if (richiesta.crea && richiesta.file.size() != 2) {
        errore = "'--crea' vuole l'URL della rubrica da creare: rubrica --sincronizza --crea URL "
                 "RUBRICA";
        return false;
    }
    return true;
}

std::string testoAiuto() {
    return "Uso: rubrica [RUBRICA]\n"
           "     rubrica --importa FILE... RUBRICA\n"
           "     rubrica --esporta vcard|csv|xml|ldif|mutt RUBRICA [FILE]\n"
           "     rubrica --cerca [-i] TESTO RUBRICA\n"
           "     rubrica --mutt TESTO RUBRICA\n"
           "     rubrica --sincronizza [--prova] [--forza] [URL] RUBRICA\n"
           "     rubrica --aggiungi-mittente [--tutti] RUBRICA\n"
           "     rubrica -h | --help\n"
           "     rubrica -V | --version\n"
           "\n"
           "Rubrica telefonica per la console. Senza argomenti apre il menu; con RUBRICA\n"
           "apre subito quel file, come il comando 'n' del menu.\n"
           "\n"
           "  --importa FILE... RUBRICA        aggiunge alla rubrica i contatti dei file vCard,\n"
           "                                   CSV, LDIF, alias di mutt o abook (\"-\": lo\n"
           "                                   standard input)\n"
           "  --esporta vcard|csv|xml|ldif|mutt RUBRICA [FILE]\n"
           "                                   scrive la rubrica nel formato scelto (mutt: gli\n"
           "                                   alias), su FILE o sullo standard output (senza\n"
           "                                   FILE o con \"-\")\n"
           "  --cerca TESTO RUBRICA            mostra i contatti che contengono TESTO, come 'c'\n"
           "    -i, --ignora                   ogni parola di TESTO, in qualsiasi ordine, senza\n"
           "                                   badare a maiuscole e accenti; un numero anche\n"
           "                                   scritto con altri spazi, trattini o prefisso\n"
           "  --mutt TESTO RUBRICA             ricerca per i client di posta (mutt, neomutt,\n"
           "                                   aerc): ogni parola di TESTO nel nome, nel\n"
           "                                   telefono o in un indirizzo, senza badare a\n"
           "                                   maiuscole, accenti e ordine; una riga per indirizzo\n"
           "  --sincronizza [URL] RUBRICA      sincronizza nei due sensi la rubrica con una\n"
           "                                   rubrica CardDAV (URL la prima volta, poi ricordato)\n"
           "    --prova                        dice cosa farebbe, senza cambiare nulla\n"
           "    --forza                        consente eliminazioni in massa o un nuovo URL\n"
           "    -q, --silenzioso               nulla sullo standard output se riesce (cron)\n"
           "    --crea                         prima crea la rubrica all'URL, se non c'e'\n"
           "  --aggiungi-mittente RUBRICA      aggiunge il mittente del messaggio sullo standard\n"
           "                                   input, se la rubrica non ha il suo indirizzo\n"
           "    --tutti                        anche Reply-To, To e Cc\n"
           "  -h, --help                       mostra questo aiuto\n"
           "  -V, --version                    mostra la versione\n"
           "  --                               fine delle opzioni (una rubrica di nome \"-x\")\n"
           "\n"
           "Stato d'uscita delle opzioni: 0 riuscito (per le ricerche: trovato qualcosa),\n"
           "1 errore o nessun contatto trovato, 2 uso sbagliato. Manuale: man rubrica.\n";
}

namespace {

// Every file was being replaced whole or made anew: the unwinding has removed the temporary
// one, and the rest is as it was.
int memoriaEsaurita() {
    std::cerr << "rubrica: memoria esaurita\n";
    return 1;
}

int esegui(const Richiesta& richiesta) {
    switch (richiesta.modo) {
        case Modo::Menu:
            break;  // the interactive program's, not a command
        case Modo::Aiuto:
            return stampa(testoAiuto()) ? 0 : 1;
        case Modo::Versione:
            return stampa("rubrica " RUBRICA_VERSIONE "\n") ? 0 : 1;
        case Modo::Importa:
            return importa(richiesta);
        case Modo::Esporta:
            return esporta(richiesta);
        case Modo::Cerca:
            return cerca(richiesta);
        case Modo::Mutt:
            return mutt(richiesta);
        case Modo::Sincronizza:
            return sincronizzaRubrica(richiesta);
        case Modo::AggiungiMittente:
            return aggiungiMittente(richiesta);
    }
    return 1;
}

}  // namespace

int leggiRichiesta(const std::vector<std::string>& argomenti, Richiesta& richiesta) {
    try {
        std::string errore;
        if (leggiArgomenti(argomenti, richiesta, errore)) return 0;
        std::cerr << "rubrica: " << errore << "; vedi 'rubrica --help'\n";
        return 2;
    } catch (const std::bad_alloc&) {
        return memoriaEsaurita();
    }
}

int rigaDiComando(const Richiesta& richiesta) {
    try {
        return esegui(richiesta);
    } catch (const std::bad_alloc&) {
        return memoriaEsaurita();
    }
}
