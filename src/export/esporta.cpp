#include "export/esporta.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <new>

#include "console/console.h"
#include "csv/alias.h"
#include "csv/ldif.h"
#include "export/apri.h"
#include "testo/utf8.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "vcard/vcard.h"

namespace {

constexpr char32_t sostituto = 0xFFFD;

// Writes one character as XML 1.0 character data.
void aggiungiCarattereXML(std::string& uscita, char32_t punto) {
    switch (punto) {
        case '&': uscita += "&amp;"; return;
        case '<': uscita += "&lt;"; return;
        case '>': uscita += "&gt;"; return;
        case '\r': uscita += "&#13;"; return;  // a parser would turn a raw CR into a LF
        default: break;
    }
    const bool ammesso = punto == '\t' || punto == '\n' || (punto >= 0x20 && punto <= 0xD7FF) ||
                         (punto >= 0xE000 && punto <= 0xFFFD) || punto >= 0x10000;
    aggiungiUtf8(uscita, ammesso ? punto : sostituto);
}

// Writes an export with `scrivi` and says how it went; on success hands it to the desktop.
// Memory that runs out while the text is made or written is a failed export. `blocco`, the
// book's lock an export onto the book is written under, is given back once it is written.
void esporta(const std::string& nomeEsportato, const std::function<bool()>& scrivi,
             const char* errore, BloccoRubrica* blocco = nullptr) {
    bool scritto = false;
    try {
        scritto = scrivi();
    } catch (const std::bad_alloc&) {
        scritto = false;
    }
    if (blocco != nullptr) blocco->rilascia();  // given back before the pauses
    if (!scritto) {
        std::cout << errore;
        pausa();
        return;
    }
    std::cout << "\n\n\tCreato il file '" << nomeEsportato << "' !!";
    apriConApplicazione(nomeEsportato);
    pausa();
}

}  // namespace

std::string nomeEsportazione(std::string nomeFile, std::string_view estensione) {
    const auto cartella = nomeFile.find_last_of(separatoriCartella());
    const auto inizio = cartella == std::string::npos ? 0 : cartella + 1;
    const auto punto = nomeFile.rfind('.');
    if (punto != std::string::npos && punto >= inizio) nomeFile.erase(punto);
    nomeFile += estensione;
    return nomeFile;
}

std::string testoXML(std::string_view valore) {
    const std::string utf8 = inUtf8(valore);
    std::string uscita;
    uscita.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(std::string_view(utf8).substr(i), punto);
        aggiungiCarattereXML(uscita, punto);
        i += n;
    }
    return uscita;
}

namespace {

// Appends testoXML(valore) to `documento`: most values are printable ASCII with nothing to
// escape, and go as they are.
void aggiungiTestoXML(std::string& documento, std::string_view valore) {
    const bool piano = std::all_of(valore.begin(), valore.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7F && c != '&' && c != '<' && c != '>';
    });
    if (piano)
        documento += valore;
    else
        documento += testoXML(valore);
}

}  // namespace

void aggiungiContattoXML(std::string& documento, const std::string_view (&campo)[4]) {
    documento += "<CONTATTO><NOME>";
    aggiungiTestoXML(documento, campo[0]);
    documento += "</NOME><COGNOME>";
    aggiungiTestoXML(documento, campo[1]);
    documento += "</COGNOME><TELEFONO>";
    aggiungiTestoXML(documento, campo[2]);
    documento += "</TELEFONO><EMAIL>";
    aggiungiTestoXML(documento, campo[3]);
    documento += "</EMAIL></CONTATTO>\n";
}

bool scriviXML(const VetC& elenco, const Pezzo& pezzo) {
    constexpr std::size_t blocco = std::size_t{1} << 16;
    std::string documento(inizioXML);
    documento.reserve(blocco);
    constexpr std::size_t avanti = 16;  // records fetched ahead
    std::string_view campo[4];
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        if (i + avanti < elenco.size()) elenco.anticipa(i + avanti);
        elenco.campi(i, campo);
        aggiungiContattoXML(documento, campo);
        if (documento.size() >= blocco) {
            if (!pezzo(documento)) return false;
            documento.clear();
        }
    }
    documento += fineXML;
    return pezzo(documento);
}

std::string documentoXML(const VetC& elenco) {
    std::string documento;
    scriviXML(elenco, [&](std::string_view parte) {
        documento += parte;
        return true;
    });
    return documento;
}

bool scriviFormato(const VetC& elenco, Formato formato, const Pezzo& pezzo) {
    if (formato == Formato::CSV) return scriviRubrica(elenco, pezzo);
    if (formato == Formato::XML) return scriviXML(elenco, pezzo);
    // Room for a block and the card that ends it, taken once.
    std::string blocco;
    blocco.reserve(65536 + 4096);
    std::string_view campo[4];
    ChiaviAlias chiavi;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        elenco.campi(i, campo);
        if (formato == Formato::LDIF) aggiungiLDIF(blocco, campo);
        else if (formato == Formato::Mutt) aggiungiAlias(blocco, campo, chiavi);
        else aggiungiVCard(blocco, campo, uidRiga(elenco.riga(i)), ValoriVCard::Divisi);
        if (blocco.size() >= 65536) {
            if (!pezzo(blocco)) return false;
            blocco.clear();
        }
    }
    return pezzo(blocco);
}

bool scriviFormatoInOrdine(const std::function<EsitoSequenza(const Tratto&)>& cammino,
                           Formato formato, const Pezzo& pezzo, EsitoSequenza& esito) {
    if (formato == Formato::CSV) {
        bool primo = true;
        esito = cammino([&](std::string_view righe) {
            const std::string_view marca = primo ? marcaPerPrimaRiga(righe) : std::string_view();
            primo = false;
            return (marca.empty() || pezzo(marca)) && scriviRigheRubrica(righe, pezzo);
        });
        return esito == EsitoSequenza::Finita;
    }
    std::string blocco;
    blocco.reserve(65536 + 4096);
    blocco = formato == Formato::XML ? inizioXML : std::string_view();
    bool scritto = true;
    std::string_view campo[4];
    ChiaviAlias chiavi;
    const auto record = [&](std::string_view riga) {
        divideRiga(riga, campo);
        if (formato == Formato::XML) {
            aggiungiContattoXML(blocco, campo);
        } else if (formato == Formato::LDIF) {
            aggiungiLDIF(blocco, campo);
        } else if (formato == Formato::Mutt) {
            aggiungiAlias(blocco, campo, chiavi);
        } else {
            aggiungiVCard(blocco, campo, uidRiga(riga), ValoriVCard::Divisi);
        }
        if (blocco.size() >= 65536 && scritto) {
            scritto = pezzo(blocco);
            blocco.clear();
        }
    };
    esito = cammino([&](std::string_view righe) {
        perOgniRecord(righe, record);
        return scritto;
    });
    if (esito != EsitoSequenza::Finita) return false;
    if (formato == Formato::XML) blocco += fineXML;
    return pezzo(blocco);
}

EsitoSequenza scriviCSVAParti(const std::string& nome, const ScriviDa& scrivi, bool& diverso) {
    std::atomic<bool> altro{false};
    const EsitoSequenza esito =
        leggiInOrdineAParti(nome, [&](std::uint64_t dove, std::string_view righe) {
            // Only lines that come out as they stand land where they stand in the file.
            if ((dove == 0 && !marcaPerPrimaRiga(righe).empty()) ||
                std::memchr(righe.data(), '\r', righe.size()) != nullptr) {
                altro = true;
                return false;
            }
            return scrivi(dove, righe) &&
                   (righe.back() == '\n' || scrivi(dove + righe.size(), "\n"));
        });
    diverso = altro;
    return esito;
}

void esportaCSV(const std::string& nomeFile, VetC& elenco, bool& modificato, LibroAperto& libro) {
    const std::string nomeEsportato = nomeEsportazione(nomeFile, ".csv");
    static const char* const errore = "\n\terrore durante la creazione del file CSV";
    // A book named *.csv is rewritten by its own export, in its own format: a save of it,
    // with the same question when another program changed it, and the same merge.
    // Another name of the same file (a hard link) is replaced by a file of its own and
    // leaves the book as it was: no save.
    if (stessoNome(nomeEsportato, nomeFile)) {
        // A save takes the book's write lock from its check to its rename.
        BloccoRubrica blocco(nomeFile, TipoBlocco::Scrittura);
        if (!sostituzionePreparata(nomeFile, elenco, modificato, libro, blocco)) return;
        esporta(
            nomeEsportato, [&] { return sostituisciLibro(nomeFile, elenco, libro); }, errore,
            &blocco);
        return;
    }
    esporta(
        nomeEsportato,
        [&] {
            return sostituisciFile(nomeEsportato, [&](const Pezzo& pezzo) {
                return scriviRubrica(elenco, pezzo);
            });
        },
        errore);
}

void esportaXML(std::string nomeFile, const VetC& elenco) {
    static const char* const errore = "\n\terrore durante la creazione del file XML";
    const std::string nomeEsportato = nomeEsportazione(nomeFile, ".xml");
    // XML written over the address book would leave a book that can no longer be opened.
    if (nomeEsportato == nomeFile || stessoFile(nomeEsportato, nomeFile)) {
        std::cout << errore;
        pausa();
        return;
    }
    esporta(
        nomeEsportato,
        [&] {
            return sostituisciFile(nomeEsportato,
                                   [&](const Pezzo& pezzo) { return scriviXML(elenco, pezzo); });
        },
        errore);
}
