// The loader on any bytes taken as an address-book file. The result is checked against the
// file rules read here afresh: every line ending in a line feed needs three ";" or the file is
// refused and the list left empty; a last line with no line feed is a contact when it holds
// three ";" and is ignored otherwise; the fields are the text before each of the first three
// ";", the e-mail is the rest of the line without one CR before the line feed; the list is
// ordered by surname then first name, byte by byte, equal keys in reverse reading order.
// A search for the file's first bytes finds exactly the contacts that hold them, in order,
// and so does the one-pass query on the file's bytes, at the same list positions.
// The export as the command line writes a book in list order, in one walk over its bytes,
// stops on a refused file and otherwise, where the walk finds the book in order (always, for a
// saved one), writes every format byte for byte as the loaded list does.
// A list loaded is then saved to a file and loaded again: it must come back whole, equal keys
// swapped as the ordering says, and a second round trip must give back the first save's bytes.
// What every contact would show on a terminal is checked to be free of terminal controls.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/comandi.h"
#include "export/esporta.h"
#include "console/console.h"
#include "contact/elenco.h"
#include "contact/numeri.h"
#include "contact/valori.h"
#include "storage/disco.h"
#include "storage/rubrica.h"
#include "storage/scansione.h"
#include "storage/scrittura.h"
#include "storage/sequenza.h"
#include "testo/accenti.h"

namespace {

struct Campi {
    std::string_view nome, cognome, telefono, email;
};

std::optional<std::vector<Campi>> secondoLeRegole(std::string_view testo) {
    std::vector<Campi> letti;
    while (!testo.empty()) {
        const auto fine = testo.find('\n');
        const bool completa = fine != std::string_view::npos;
        std::string_view riga = testo.substr(0, completa ? fine : testo.size());
        testo.remove_prefix(completa ? fine + 1 : testo.size());
        std::string_view parti[3];
        bool buona = true;
        for (auto& parte : parti) {
            const auto punto = riga.find(';');
            if (punto == std::string_view::npos) {
                buona = false;
                break;
            }
            parte = riga.substr(0, punto);
            riga.remove_prefix(punto + 1);
        }
        if (!buona) {
            if (completa) return std::nullopt;
            break;  // a tail without its three ";" is ignored
        }
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        letti.push_back({parti[0], parti[1], parti[2], riga});
    }
    return letti;
}

int confronta(std::string_view a, std::string_view b) {
    // std::string_view compares with char_traits<char>, which orders bytes as unsigned char.
    return a.compare(b);
}

bool uguale(const Contatto& c, const Campi& a) {
    return c.getNome() == a.nome && c.getCognome() == a.cognome && c.getTelefono() == a.telefono &&
           c.getEmail() == a.email;
}

bool stessaChiave(const Contatto& a, const Contatto& b) {
    return a.getCognome() == b.getCognome() && a.getNome() == b.getNome();
}

bool stessoContatto(const Contatto& a, const Contatto& b) {
    return stessaChiave(a, b) && a.getTelefono() == b.getTelefono() && a.getEmail() == b.getEmail();
}

std::vector<Contatto> contatti(const VetC& elenco) {
    std::vector<Contatto> tutti;
    for (std::size_t i = 0; i < elenco.size(); ++i) tutti.push_back(elenco[i]);
    return tutti;
}

[[noreturn]] void guasto(const char* cosa) {
    std::fprintf(stderr, "loader fault: %s\n", cosa);
    std::abort();
}

// The book the round trips are saved to, in a folder of its own made at the start.
std::string libro;

// `testo` saved as the program saves a book, and read back as it reads one.
std::string suDisco(const std::string& testo) {
    std::string letto;
    if (!sostituisciFile(libro, testo) || !leggiTutto(libro, letto)) guasto("the disk failed");
    return letto;
}

// Loads `testo`; nullopt when refused.
std::optional<VetC> carica(std::string_view testo) {
    VetC elenco;
    if (!caricaTesto(std::string(testo), elenco)) {
        if (!elenco.empty()) guasto("a refused file left contacts in the list");
        return std::nullopt;
    }
    return elenco;
}

// What a loaded contact shows on a terminal must not drive it: no control byte but the labels'
// line feeds and tabs, no DEL, no UTF-8 C1 control (U+0080-U+009F) and no bidirectional
// override or isolate (U+202A-U+202E, U+2066-U+2069).
void controllaSchermo(const Contatto& contatto) {
    const std::string schermo = testoSchermo(contatto, true);
    for (std::size_t i = 0; i < schermo.size(); ++i) {
        const auto b = static_cast<unsigned char>(schermo[i]);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f)
            guasto("a control byte reaches the terminal");
        const auto b1 = i + 1 < schermo.size() ? static_cast<unsigned char>(schermo[i + 1]) : 0;
        const auto b2 = i + 2 < schermo.size() ? static_cast<unsigned char>(schermo[i + 2]) : 0;
        if (b == 0xc2 && b1 >= 0x80 && b1 <= 0x9f) guasto("a C1 control reaches the terminal");
        if (b == 0xe2 && b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae)
            guasto("a bidirectional override reaches the terminal");
        if (b == 0xe2 && b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9)
            guasto("a bidirectional isolate reaches the terminal");
    }
}

// What reaches a file when `produttore` writes `formato`; false when it failed.
bool scritto(Formato formato, const Produttore& produttore, std::string& file) {
    file.clear();
    ScritturaTesto scrittura(
        [&](std::string_view blocco) {
            file += blocco;
            return true;
        },
        formato == Formato::VCard ? Righe::ComeSono : Righe::Testo);
    return scrittura.scriviTutto(produttore);
}

// The export of `testo` written in one walk through a buffer of `blocco` bytes, held to the
// list `elenco` loaded from it (none: refused). Returns how the walk ended.
EsitoSequenza esportaInOrdine(std::string_view testo, const std::optional<VetC>& elenco,
                              std::size_t blocco) {
    EsitoSequenza esito = EsitoSequenza::Finita;
    for (const Formato formato : {Formato::CSV, Formato::XML, Formato::VCard}) {
        const auto cammino = [&](const Tratto& tratto) {
            std::size_t letti = 0;
            return scorriInOrdine(
                [&](char* dove, std::size_t quanti) {
                    const std::size_t n = std::min({quanti, testo.size() - letti, blocco / 2 + 1});
                    std::memcpy(dove, testo.data() + letti, n);
                    letti += n;
                    return static_cast<std::ptrdiff_t>(n);
                },
                tratto, blocco);
        };
        std::string inOrdine;
        const bool riuscito = scritto(formato, [&](const Pezzo& pezzo) {
            return scriviFormatoInOrdine(cammino, formato, pezzo, esito);
        }, inOrdine);
        if (riuscito != (esito == EsitoSequenza::Finita)) guasto("the one-walk export's outcome is not its walk's");
        if (!elenco) {
            if (esito != EsitoSequenza::NonCompatibile && esito != EsitoSequenza::FuoriOrdine)
                guasto("the one-walk export went on through a refused file");
            return esito;
        }
        if (esito == EsitoSequenza::NonCompatibile || esito == EsitoSequenza::NonLetta ||
            esito == EsitoSequenza::Fermata)
            guasto("the one-walk export stopped on a file the loader reads");
        if (esito == EsitoSequenza::FuoriOrdine) return esito;
        std::string dallElenco;
        if (!scritto(formato, [&](const Pezzo& pezzo) { return scriviFormato(*elenco, formato, pezzo); },
                     dallElenco) ||
            inOrdine != dallElenco)
            guasto("the one-walk export wrote other bytes than the list");
    }
    return esito;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader shows every contact; here nothing is shown.
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    std::string cartella = access("/dev/shm", W_OK) == 0 ? "/dev/shm/rubrica-fuzz-XXXXXX"
                                                        : "/tmp/rubrica-fuzz-XXXXXX";
    if (mkdtemp(cartella.data()) == nullptr) guasto("no folder for the book");
    libro = cartella + "/r";
    std::atexit([] {
        unlink(libro.c_str());
        rmdir(libro.substr(0, libro.size() - 2).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string_view file(reinterpret_cast<const char*>(dati), dimensione);
    const auto attesi = secondoLeRegole(file);
    const auto elenco = carica(file);
    if (attesi.has_value() != elenco.has_value())
        guasto(elenco ? "a file the rules refuse was loaded" : "a file the rules accept was refused");
    // The one-pass query on the same bytes (behind a byte-order mark, which it drops as the
    // reader does) gives the same verdict, and below the same records at the same places.
    const std::string cercato(file.substr(0, std::min<std::size_t>(file.find_first_of(";\n"), 4)));
    const std::string conMarca = "\xEF\xBB\xBF" + std::string(file);
    std::vector<RigaTrovata> trovati;
    if (cercaNelTesto(conMarca, cercato, Maiuscole::Distinte, true, trovati) != elenco.has_value())
        guasto("the one-pass query and the loader disagree on the file");
    std::vector<RigaTrovata> perdonati[2];
    const Perdono luoghi[2] = {Perdono::Indirizzi, Perdono::Campi};
    for (int q = 0; q < 2; ++q)
        if (cercaParoleNelTesto(conMarca, luoghi[q], cercato, true, perdonati[q]) != elenco.has_value())
            guasto("the forgiving query and the loader disagree on the file");
    const std::size_t blocco = 1 + (dimensione > 0 ? dati[0] : 0u);
    esportaInOrdine(conMarca, elenco, blocco);
    if (!elenco) return 0;

    std::vector<std::size_t> ordine(attesi->size());
    std::iota(ordine.begin(), ordine.end(), std::size_t{0});
    std::sort(ordine.begin(), ordine.end(), [&](std::size_t i, std::size_t j) {
        const Campi& a = (*attesi)[i];
        const Campi& b = (*attesi)[j];
        if (const int c = confronta(a.cognome, b.cognome); c != 0) return c < 0;
        if (const int c = confronta(a.nome, b.nome); c != 0) return c < 0;
        return i > j;  // equal keys: the one read later comes first
    });
    const std::vector<Contatto> caricati = contatti(*elenco);
    for (const Contatto& c : caricati) controllaSchermo(c);
    if (caricati.size() != ordine.size()) guasto("wrong number of contacts loaded");
    for (std::size_t k = 0; k < ordine.size(); ++k)
        if (!uguale(caricati[k], (*attesi)[ordine[k]])) guasto("a contact loaded wrong or out of order");

    // A search for the first bytes of the file up to a ";" or a line feed, as typed: the
    // contacts that hold them in a field, in list order; the one-pass query finds the same.
    {
        const auto tiene = [&](const Contatto& c) {
            return c.getNome().find(cercato) != std::string::npos ||
                   c.getCognome().find(cercato) != std::string::npos ||
                   c.getTelefono().find(cercato) != std::string::npos ||
                   c.getEmail().find(cercato) != std::string::npos;
        };
        std::vector<std::size_t> attese;
        for (std::size_t k = 0; k < caricati.size(); ++k)
            if (tiene(caricati[k])) attese.push_back(k);
        if (trovati.size() != attese.size()) guasto("the one-pass query found more or fewer records");
        for (std::size_t j = 0; j < attese.size(); ++j) {
            const RigaTrovata& t = trovati[j];
            const Contatto trovato(std::string(t.campo[0]), std::string(t.campo[1]),
                                   std::string(t.campo[2]), std::string(t.campo[3]));
            if (t.posizione != attese[j] || !stessoContatto(trovato, caricati[attese[j]]))
                guasto("the one-pass query found another record or another place than the list");
        }
    }
    // The same text as a forgiving query: every word's plain form in the plain form of a
    // place of the record (or, in the four fields, a number holding its digits), the records
    // found in list order at their places.
    {
        const std::vector<std::string> parole = parolePiane(cercato);
        const std::string cifre = cifreCercate(cercato);
        for (int q = 0; q < 2; ++q) {
            std::vector<std::size_t> attese;
            for (std::size_t k = 0; k < caricati.size(); ++k) {
                const Contatto& c = caricati[k];
                std::vector<std::string> dove = {c.getNome(), c.getCognome(), c.getTelefono()};
                const std::string email = c.getEmail();
                if (luoghi[q] == Perdono::Campi)
                    dove.push_back(email);
                else
                    for (const std::string_view indirizzo : indirizziDelCampo(email)) dove.emplace_back(indirizzo);
                const bool tutte = std::all_of(parole.begin(), parole.end(), [&](const std::string& p) {
                    return std::any_of(dove.begin(), dove.end(), [&](const std::string& d) {
                        return inPiano(d).find(p) != std::string::npos;
                    });
                });
                const bool numero = luoghi[q] == Perdono::Campi && !cifre.empty() &&
                                    numeroConCifre(c.getTelefono(), cifre);
                if (tutte || numero) attese.push_back(k);
            }
            if (perdonati[q].size() != attese.size())
                guasto("the forgiving query found more or fewer records");
            for (std::size_t j = 0; j < attese.size(); ++j)
                if (perdonati[q][j].posizione != attese[j])
                    guasto("the forgiving query found another record than the list");
        }
    }
    if (!cercato.empty()) {
        std::size_t i = prossimaCorrispondenza(*elenco, 0, cercato);
        for (std::size_t k = 0; k < caricati.size(); ++k) {
            const Contatto& c = caricati[k];
            const bool tiene = c.getNome().find(cercato) != std::string::npos ||
                               c.getCognome().find(cercato) != std::string::npos ||
                               c.getTelefono().find(cercato) != std::string::npos ||
                               c.getEmail().find(cercato) != std::string::npos;
            if (tiene != (i == k)) guasto("a search found a contact that does not hold the text, or missed one");
            if (tiene) i = prossimaCorrispondenza(*elenco, k + 1, cercato);
        }
        if (i != elenco->size()) guasto("a search went on past the last match");
    }

    // Saved and loaded again, as the reader does after dropping a byte-order mark first in the
    // file: the same contacts, each run of equal keys reversed.
    const auto daDisco = [&](const std::string& testo) {
        return carica(std::string_view(testo).substr(testo.starts_with("\xEF\xBB\xBF") ? 3 : 0));
    };
    const std::string prima = suDisco(righeRubrica(*elenco));
    const auto ricaricato = daDisco(prima);
    if (!ricaricato) guasto("a saved list was refused");
    if (esportaInOrdine(prima, ricaricato, blocco) != EsitoSequenza::Finita)
        guasto("the one-walk export found a saved book out of order");
    std::vector<Contatto> atteso = caricati;
    for (auto inizio = atteso.begin(); inizio != atteso.end();) {
        auto fine = std::find_if(inizio, atteso.end(),
                                 [&](const Contatto& c) { return !stessaChiave(c, *inizio); });
        std::reverse(inizio, fine);
        inizio = fine;
    }
    const std::vector<Contatto> riletti = contatti(*ricaricato);
    if (!std::equal(riletti.begin(), riletti.end(), atteso.begin(), atteso.end(), stessoContatto))
        guasto("a saved list came back different");
    const auto terzo = daDisco(suDisco(righeRubrica(*ricaricato)));
    if (!terzo || suDisco(righeRubrica(*terzo)) != prima)
        guasto("a second round trip changed the bytes");
    return 0;
}
