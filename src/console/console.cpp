#include "console/console.h"

#include <iostream>
#include <sstream>

#include "console/paginatore.h"
#include "console/tasti.h"
#include "console/terminale.h"

void titolo() {
    if (uscitaInterattiva()) pulisciSchermo();
    std::cout << "\n\t\t\tGestione contatti\n";
}

char leggiTasto() {
    if (ingressoInterattivo()) return valoreTasto(leggiTastoInterattivo());
    attendiIngresso(-1);
    const int tasto = std::cin.get();
    if (tasto == std::char_traits<char>::eof()) throw FineSessione{1};
    return static_cast<char>(tasto);
}

void pausa() {
    if (!ingressoInterattivo()) {
        leggiTasto();
        return;
    }
    // A stop and a resize are no key: the pause goes on.
    for (;;) {
        const std::string tasto = leggiTastoInterattivo();
        if (tasto != tastoRipresa && tasto != tastoFinestra) return;
    }
}

std::string leggiRiga(std::string_view richiesta, TipoRiga tipo, std::string_view iniziale) {
    std::cout << richiesta;
    if (terminaleCompleto()) {
        // The editor draws the prompt's last line again, from the first column.
        const std::size_t aCapo = richiesta.rfind('\n');
        return leggiRigaInterattiva(
            aCapo == std::string_view::npos ? richiesta : richiesta.substr(aCapo + 1), tipo,
            std::string(iniziale));
    }
    // Taken byte by byte, with a wait whenever the stream holds nothing more: a read that
    // found half a line would wait for the rest in a call that a signal cannot cut short.
    std::streambuf* ingresso = std::cin.rdbuf();
    std::string riga;
    for (bool letto = false;; letto = true) {
        if (!letto || ingresso->in_avail() <= 0) attendiIngresso(-1);
        const int byte = ingresso->sbumpc();
        if (byte == std::char_traits<char>::eof()) {
            if (!letto) throw FineSessione{1};
            return riga;  // the last line, without its line end
        }
        if (byte == '\n') return riga;
        riga += static_cast<char>(byte);
    }
}

bool rispostaSiNo() {
    // What was typed before the question shows, such as the rest of a pasted text, is no
    // answer to it: it goes before the question leaves the stream's buffer for the screen.
    scartaDigitati();
    std::cout.flush();
    for (;;) {
        const char tasto = leggiTasto();
        if (tasto == 's') return true;
        if (tasto == 'n') return false;
        if (tasto == '\x1b' && ingressoInterattivo()) throw Annullato{};
    }
}

char rispostaFra(std::string_view tasti, char perEscape) {
    scartaDigitati();
    std::cout.flush();
    for (;;) {
        const char tasto = leggiTasto();
        if (tasto != '\0' && tasti.find(tasto) != std::string_view::npos) return tasto;
        if (tasto == '\x1b' && ingressoInterattivo()) return perEscape;
    }
}

bool controllaCaratteri(std::string temp) {
    if (!temp.empty() && temp.find(';') == std::string::npos) return true;
    std::cout << "\t\t\aValore non corretto...Ripeti!!\n";
    return false;
}

namespace {

// What is printed before a refused value is read again. Through pipes nothing: the next line
// is the new value. At a terminal the lines typed or pasted ahead were meant for the fields
// after this one, so they are thrown away (before the refusal leaves the stream's buffer for
// the screen, as at the yes/no questions), and the prompt shows again, without the line feeds
// that led up to it, so that the line typed anew has its label before it.
std::string_view richiestaRipetuta(std::string_view richiesta) {
    if (!ingressoInterattivo()) return "";
    scartaDigitati();
    const std::size_t inizio = richiesta.find_first_not_of('\n');
    return inizio == std::string_view::npos ? "" : richiesta.substr(inizio);
}

}  // namespace

std::string leggiRigaValida(std::string_view richiesta, TipoRiga tipo,
                            std::string_view iniziale) {
    std::string riga = leggiRiga(richiesta, tipo, iniziale);
    while (!controllaCaratteri(riga)) riga = leggiRiga(richiestaRipetuta(richiesta), tipo);
    return riga;
}

std::string leggiValoreOfferto(std::string_view richiesta, std::string_view attuale) {
    std::string riga = leggiRiga(richiesta, TipoRiga::Valore, attuale);
    if (terminaleCompleto() && riga == attuale) return riga;
    while (!controllaCaratteri(riga))
        riga = leggiRiga(richiestaRipetuta(richiesta), TipoRiga::Valore);
    return riga;
}

void mostraTesto(std::size_t righeSopra, const std::function<void(std::ostream&)>& scrivi) {
    if (!terminaleCompleto()) {
        scrivi(std::cout);
        return;
    }
    std::ostringstream testo;
    scrivi(testo);
    const Finestra dimensioni = finestra();
    if (righeSopra + righeSchermo(testo.view(), dimensioni.colonne) > dimensioni.righe) {
        std::cout.flush();
        if (mostraConPaginatore(testo.view())) return;
    }
    std::cout << testo.view();
}

std::string testoVisibile(std::string_view valore) {
    static constexpr char esadecimali[] = "0123456789ABCDEF";
    std::string visibile;
    visibile.reserve(valore.size());
    for (std::size_t i = 0; i < valore.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valore[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            visibile += '^';
            visibile += static_cast<char>(byte ^ 0x40);  // ESC -> ^[, DEL -> ^?
            continue;
        }
        // UTF-8 C1 controls (U+0080-U+009F) and the bidirectional overrides and isolates
        // (U+202A-U+202E, U+2066-U+2069) are written as <U+XXXX>.
        unsigned punto = 0;
        std::size_t lunghezza = 0;
        if (byte == 0xc2 && i + 1 < valore.size()) {
            const auto b1 = static_cast<unsigned char>(valore[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9f) punto = b1, lunghezza = 2;
        } else if (byte == 0xe2 && i + 2 < valore.size()) {
            const auto b1 = static_cast<unsigned char>(valore[i + 1]);
            const auto b2 = static_cast<unsigned char>(valore[i + 2]);
            const unsigned p = 0x2000u | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
            if ((b1 & 0xc0) == 0x80 && (b2 & 0xc0) == 0x80 &&
                ((p >= 0x202a && p <= 0x202e) || (p >= 0x2066 && p <= 0x2069)))
                punto = p, lunghezza = 3;
        }
        if (lunghezza == 0) {
            visibile += static_cast<char>(byte);
            continue;
        }
        visibile += "<U+";
        for (int spostamento = 12; spostamento >= 0; spostamento -= 4)
            visibile += esadecimali[(punto >> spostamento) & 0xfu];
        visibile += '>';
        i += lunghezza - 1;
    }
    return visibile;
}

std::string testoSchermo(const Contatto& contatto, bool terminale) {
    if (!terminale) return contatto.toString();
    return Contatto(testoVisibile(contatto.getNome()), testoVisibile(contatto.getCognome()),
                    testoVisibile(contatto.getTelefono()), testoVisibile(contatto.getEmail()))
        .toString();
}
