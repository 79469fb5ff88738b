#include "storage/rubrica.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "console/console.h"
#include "storage/disco.h"

std::string righeRubrica(const VetC& elenco) {
    std::size_t lunghezza = 0;
    for (const Contatto& c : elenco)
        lunghezza += c.nomeRif().size() + c.cognomeRif().size() + c.telefonoRif().size() +
                     c.emailRif().size() + 4;
    std::string testo;
    testo.reserve(lunghezza);
    // Long fields live outside the list, each wherever it was made: fetching them a few
    // records ahead keeps the copy from waiting on memory at every record.
    constexpr std::size_t avanti = 16;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        if (i + avanti < elenco.size()) {
            __builtin_prefetch(elenco[i + avanti].emailRif().data());
            __builtin_prefetch(elenco[i + avanti].nomeRif().data());
        }
        const Contatto& c = elenco[i];
        testo += c.nomeRif();
        testo += ';';
        testo += c.cognomeRif();
        testo += ';';
        testo += c.telefonoRif();
        testo += ';';
        testo += c.emailRif();
        // The reader drops one CR before a line end (a file written on Windows): an e-mail
        // that ends in CR gets one more, so that it reads back whole.
        if (!c.emailRif().empty() && c.emailRif().back() == '\r') testo += '\r';
        testo += '\n';
    }
    return testo;
}

namespace {

// caricaContatto with its display text appended to `schermo` rather than printed, so that a
// large file goes to the screen in large writes; `terminale` as for testoSchermo.
void caricaRiga(std::string_view riga, VetC& letti, bool terminale, std::string& schermo) {
    static const char* const err = "file non compatibile!!";
    std::string_view campi[3];
    for (auto& campo : campi) {
        const auto separatore = riga.find(';');
        if (separatore == std::string_view::npos) throw std::runtime_error(err);
        campo = riga.substr(0, separatore);
        riga.remove_prefix(separatore + 1);
    }
    const auto fine = riga.find('\n');
    if (fine == std::string_view::npos) throw std::runtime_error(err);
    std::string_view email = riga.substr(0, fine);
    if (!email.empty() && email.back() == '\r') email.remove_suffix(1);  // written on Windows
    letti.emplace_back(std::string(campi[0]), std::string(campi[1]), std::string(campi[2]),
                       std::string(email));
    if (terminale)
        schermo += testoSchermo(letti.back(), true);
    else
        letti.back().aggiungiTesto(schermo);
}

void scriviSchermo(std::string& schermo) {
    std::cout.write(schermo.data(), static_cast<std::streamsize>(schermo.size()));
    schermo.clear();
}

// caricaTesto without the ordering, which the callers do.
bool caricaRighe(std::string_view contenuto, VetC& elenco) {
    // The list is made as large as the file needs at once, and a little larger, so that
    // neither the loading nor the first contacts added move every record to a new place.
    std::size_t righe = 1;
    for (const char* p = contenuto.data(); p != nullptr;) {
        p = static_cast<const char*>(std::memchr(
            p, '\n', static_cast<std::size_t>(contenuto.data() + contenuto.size() - p)));
        if (p != nullptr) ++p, ++righe;
    }
    elenco.reserve(elenco.size() + righe + righe / 64 + 16);
    const bool terminale = uscitaInterattiva();
    std::string schermo;
    try {
        std::size_t inizio = 0;
        for (auto fine = contenuto.find('\n'); fine != std::string_view::npos;
             fine = contenuto.find('\n', inizio)) {
            caricaRiga(contenuto.substr(inizio, fine - inizio + 1), elenco, terminale, schermo);
            if (schermo.size() >= 65536) scriviSchermo(schermo);
            inizio = fine + 1;
        }
        // A last line without its line end is a contact when it has its three ";"; any
        // other tail is ignored, as the end of a file cut short.
        const std::string_view coda = contenuto.substr(inizio);
        if (std::count(coda.begin(), coda.end(), ';') >= 3)
            caricaRiga(std::string(coda) + '\n', elenco, terminale, schermo);
        scriviSchermo(schermo);
    } catch (const std::runtime_error& errore) {
        scriviSchermo(schermo);  // the contacts of the lines before the bad one
        std::cerr << "\n\t\a" << errore.what();
        elenco.clear();
        return false;
    }
    return true;
}

}  // namespace

void caricaContatto(std::string_view riga, VetC& letti) {
    std::string schermo;
    caricaRiga(riga, letti, uscitaInterattiva(), schermo);
    scriviSchermo(schermo);
}

bool caricaTesto(std::string_view contenuto, VetC& elenco) {
    if (!caricaRighe(contenuto, elenco)) return false;
    ordinaLetti(elenco);
    return true;
}

bool leggiFile(std::string nomeFile, VetC& elenco) {
    std::string contenuto;
    if (!leggiTutto(nomeFile, contenuto)) {
        std::cout << "\n\n\tErrore durante l'apertura del file!!";
        pausa();
        return false;
    }
    if (!caricaRighe(contenuto, elenco)) return false;
    // The text of a large file is let go before the ordering, which needs room of its own.
    std::string().swap(contenuto);
    ordinaLetti(elenco);
    return true;
}

bool salvaFile(std::string nomeFile, const VetC& elenco) {
    if (!sostituisciFile(nomeFile, righeRubrica(elenco))) {
        std::cout << "\n\t\aErrore durante la scrittura dei dati su file!!!";
        pausa();
        return false;
    }
    std::cout << "\n\n\tSalvati " << elenco.size() << " contatti nel file '" << nomeFile << "' !!";
    pausa();
    return true;
}

bool controllaEsistente(std::string temp) { return fileLeggibile(temp); }

void creaApriFile(std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco) {
    titolo();
    if (aperto && modificato) {
        std::cout << "\n\t\aIl file su cui si stava lavorando verra' chiuso."
                  << "\n\tSalvare le ultime modifiche (s / n)?";
        // A save that failed keeps the book open with its changes: closing it now would
        // throw away the only copy of them.
        if (rispostaSiNo() && !salvaFile(nomeFile, elenco)) return;
    }
    modificato = false;
    aperto = false;
    elenco.clear();

    titolo();
    std::cout << "\n\n\t\tNome del file da aprire o da creare : ";
    nomeFile = leggiRiga();
    if (controllaEsistente(nomeFile)) {
        if (leggiFile(nomeFile, elenco)) {
            std::cout << "\n\n\tCaricati " << elenco.size() << " contatti dal file " << nomeFile
                      << " !";
            aperto = true;
        }
    } else {
        std::cout << "\n\n\tCreare il file '" << nomeFile << "' file (s / n) ?";
        if (rispostaSiNo()) {
            if (creaFileVuoto(nomeFile)) {
                std::cout << "\n\n\tFile creato " << nomeFile << '\n';
                aperto = true;
            } else {
                std::cout << "\n\n\t\aErrore durante la creazione del file!!";
            }
        } else {
            std::cout << "\n\t\aNessun file aperto o creato!!";
        }
    }
    pausa();
}

bool salvaCopiaEmergenza(const std::string& nomeFile, const VetC& elenco) {
    const std::string contenuto = righeRubrica(elenco);
    std::string nome = nomeFile + ".save";
    for (int numero = 1; numero <= 1000; ++numero) {
        const EsitoNuovo esito = scriviFileNuovo(nome, contenuto);
        if (esito == EsitoNuovo::Scritto) {
            std::cerr << "\n\tLe modifiche non salvate sono state scritte nel file '" << nome
                      << "'\n";
            return true;
        }
        if (esito == EsitoNuovo::Errore) break;
        nome = nomeFile + ".save." + std::to_string(numero);
    }
    std::cerr << "\n\t\aImpossibile scrivere le modifiche non salvate nel file '" << nome << "'!!\n";
    return false;
}
