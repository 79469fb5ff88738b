#include "export/esporta.h"

#include <iostream>

#include "console/console.h"
#include "export/apri.h"
#include "storage/disco.h"
#include "storage/rubrica.h"

namespace {

// Windows-1252 for the bytes 0x80-0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t cp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t sostituto = 0xFFFD;

void aggiungiUtf8(std::string& uscita, char32_t punto) {
    if (punto < 0x80) {
        uscita += static_cast<char>(punto);
    } else if (punto < 0x800) {
        uscita += static_cast<char>(0xC0 | (punto >> 6));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else if (punto < 0x10000) {
        uscita += static_cast<char>(0xE0 | (punto >> 12));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else {
        uscita += static_cast<char>(0xF0 | (punto >> 18));
        uscita += static_cast<char>(0x80 | ((punto >> 12) & 0x3F));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    }
}

// Decodes one UTF-8 character at the start of `testo`; returns its length, or 0 when the
// bytes there are not a valid, shortest-form UTF-8 character.
std::size_t decodificaUtf8(std::string_view testo, char32_t& punto) {
    const auto b0 = static_cast<unsigned char>(testo[0]);
    std::size_t lunghezza = 0;
    char32_t minimo = 0;
    if (b0 < 0x80) {
        punto = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) lunghezza = 2, punto = b0 & 0x1F, minimo = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) lunghezza = 3, punto = b0 & 0x0F, minimo = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) lunghezza = 4, punto = b0 & 0x07, minimo = 0x10000;
    else return 0;
    if (testo.size() < lunghezza) return 0;
    for (std::size_t i = 1; i < lunghezza; ++i) {
        const auto b = static_cast<unsigned char>(testo[i]);
        if ((b & 0xC0) != 0x80) return 0;
        punto = (punto << 6) | (b & 0x3F);
    }
    if (punto < minimo || punto > 0x10FFFF || (punto >= 0xD800 && punto <= 0xDFFF)) return 0;
    return lunghezza;
}

bool utf8Valido(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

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

// The UTF-8 form of a field value: unchanged when valid, converted from the console's
// character set when that is another one, and otherwise each byte that breaks UTF-8 read as
// Windows-1252.
std::string inUtf8(std::string_view valore) {
    if (utf8Valido(valore)) return std::string(valore);
    std::string convertito;
    if (daCodificaConsole(valore, convertito)) return convertito;
    std::string uscita;
    for (std::size_t i = 0; i < valore.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(valore.substr(i), punto);
        if (n == 0) {
            const auto byte = static_cast<unsigned char>(valore[i]);
            punto = byte >= 0x80 && byte <= 0x9F && cp1252[byte - 0x80] != 0 ? cp1252[byte - 0x80]
                    : byte >= 0xA0                                          ? byte
                                                                            : sostituto;
            aggiungiUtf8(uscita, punto);
            ++i;
        } else {
            uscita.append(valore.substr(i, n));
            i += n;
        }
    }
    return uscita;
}

// Writes an export and says how it went; on success hands it to the desktop.
void esporta(const std::string& nomeEsportato, const Produttore& contenuto, const char* errore) {
    if (!sostituisciFile(nomeEsportato, contenuto)) {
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

bool scriviXML(const VetC& elenco, const Pezzo& pezzo) {
    constexpr std::size_t blocco = std::size_t{1} << 16;
    std::string documento = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA>";
    documento.reserve(blocco);
    for (const Contatto& c : elenco) {
        documento += "<CONTATTO><NOME>";
        documento += testoXML(c.nomeRif());
        documento += "</NOME><COGNOME>";
        documento += testoXML(c.cognomeRif());
        documento += "</COGNOME><TELEFONO>";
        documento += testoXML(c.telefonoRif());
        documento += "</TELEFONO><EMAIL>";
        documento += testoXML(c.emailRif());
        documento += "</EMAIL></CONTATTO>\n";
        if (documento.size() >= blocco) {
            if (!pezzo(documento)) return false;
            documento.clear();
        }
    }
    documento += "</RUBRICA>";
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

void esportaCSV(std::string nomeFile, const VetC& elenco) {
    esporta(nomeEsportazione(nomeFile, ".csv"),
            [&](const Pezzo& pezzo) { return scriviRubrica(elenco, pezzo); },
            "\n\terrore durante la creazione del file CSV");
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
    esporta(nomeEsportato, [&](const Pezzo& pezzo) { return scriviXML(elenco, pezzo); }, errore);
}
