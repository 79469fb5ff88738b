#include "console/editor.h"

#include <algorithm>
#include <utility>

#include "console/console.h"
#include "testo/larghezze.h"

namespace {

// The length of the UTF-8 character at `i`, or 1 when the bytes there are not one.
std::size_t lunghezzaCarattere(std::string_view testo, std::size_t i) {
    const auto primo = static_cast<unsigned char>(testo[i]);
    std::size_t n = 1;
    if (primo >= 0xc2 && primo <= 0xdf)
        n = 2;
    else if (primo >= 0xe0 && primo <= 0xef)
        n = 3;
    else if (primo >= 0xf0 && primo <= 0xf4)
        n = 4;
    if (n == 1 || i + n > testo.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(testo[i + k]) & 0xc0) != 0x80) return 1;
    return n;
}

// The start of the character that ends just before `i` (i > 0).
std::size_t inizioPrecedente(std::string_view testo, std::size_t i) {
    for (std::size_t indietro = 2; indietro <= 4 && indietro <= i; ++indietro)
        if (lunghezzaCarattere(testo, i - indietro) == indietro) return i - indietro;
    return i - 1;
}

// The code point of one UTF-8 character; a byte alone is its own value.
char32_t codice(std::string_view carattere) {
    const auto primo = static_cast<unsigned char>(carattere[0]);
    if (carattere.size() == 1) return primo;
    char32_t valore = primo & (0x7fu >> carattere.size());
    for (std::size_t k = 1; k < carattere.size(); ++k)
        valore = (valore << 6) | (static_cast<unsigned char>(carattere[k]) & 0x3fu);
    return valore;
}

// A place on the screen, counted from the prompt's row. `colonna` may equal the width: the
// cursor then waits at the end of the row, and the next character goes to the next one.
struct Posizione {
    std::size_t riga = 0;
    std::size_t colonna = 0;
};

// Moves `p` over a character `larghezza` columns wide as the terminal draws it: one that does
// not fit goes whole to the next row.
void avanza(Posizione& p, std::size_t larghezza, std::size_t colonne) {
    if (larghezza == 0) return;
    if (p.colonna + larghezza > colonne) {
        ++p.riga;
        p.colonna = 0;
    }
    p.colonna += larghezza;
}

// Moves `p` over text as printed: tabs to the next stop (never past the last column).
void avanzaTesto(Posizione& p, std::string_view testo, std::size_t colonne) {
    for (std::size_t i = 0; i < testo.size();) {
        const std::size_t n = lunghezzaCarattere(testo, i);
        if (testo[i] == '\t') {
            if (p.colonna >= colonne) {
                ++p.riga;
                p.colonna = 0;
            }
            p.colonna = std::min((p.colonna / 8 + 1) * 8, colonne - 1);
        } else {
            avanza(p, colonneCarattere(codice(testo.substr(i, n))), colonne);
        }
        i += n;
    }
}

// What the editor shows for one character of the line: control bytes as their placeholders
// (a tab too, whose width would depend on where it falls), everything else as it is.
std::string vista(std::string_view carattere) {
    if (carattere == "\t") return "^I";
    return testoVisibile(carattere);
}

std::string vistaRiga(std::string_view testo, std::size_t fino) {
    std::string risultato;
    for (std::size_t i = 0; i < fino;) {
        const std::size_t n = lunghezzaCarattere(testo, i);
        risultato += vista(testo.substr(i, n));
        i += n;
    }
    return risultato;
}

// Where the cursor stands: where the character under it starts, or after the last one.
Posizione posizioneCursore(std::string_view richiesta, const Modifica& riga, std::size_t colonne) {
    Posizione p;
    avanzaTesto(p, richiesta, colonne);
    avanzaTesto(p, vistaRiga(riga.testo, riga.cursore), colonne);
    std::size_t larghezza = 1;
    if (riga.cursore < riga.testo.size()) {
        const std::string dopo =
            vista(std::string_view(riga.testo)
                      .substr(riga.cursore, lunghezzaCarattere(riga.testo, riga.cursore)));
        larghezza = std::max<std::size_t>(
            1,
            colonneCarattere(codice(std::string_view(dopo).substr(0, lunghezzaCarattere(dopo, 0)))));
    }
    if (p.colonna + larghezza > colonne) {
        ++p.riga;
        p.colonna = 0;
    }
    return p;
}

// A key that puts text into the line: one character, or one byte of another character set
// (never a control byte, ESC, DEL or a C1 control, in UTF-8 or as a byte alone).
bool stampabile(std::string_view tasto) {
    if (tasto.empty()) return false;
    const auto primo = static_cast<unsigned char>(tasto[0]);
    if (primo < 0x20 || primo == 0x7f) return false;
    if (tasto.size() == 1) return primo < 0x80 || primo >= 0xa0;
    if (lunghezzaCarattere(tasto, 0) != tasto.size()) return false;
    const char32_t c = codice(tasto);
    return c < 0x80 || c > 0x9f;
}

bool spazio(char c) {
    return c == ' ' || c == '\t';
}

// A byte of a word for the word moves: a letter or a digit, or any byte of a character
// beyond ASCII (accented letters are words too).
bool diParola(char c) {
    const auto byte = static_cast<unsigned char>(c);
    const auto minuscola = static_cast<unsigned char>(byte | 0x20);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (minuscola >= 'a' && minuscola <= 'z');
}

// Where a word move backwards from `i` lands: the start of the word before it.
std::size_t parolaPrima(std::string_view testo, std::size_t i) {
    while (i > 0 && !diParola(testo[i - 1])) --i;
    while (i > 0 && diParola(testo[i - 1])) --i;
    return i;
}

// Where a word move forwards from `i` lands: the end of the word after it.
std::size_t parolaDopo(std::string_view testo, std::size_t i) {
    while (i < testo.size() && !diParola(testo[i])) ++i;
    while (i < testo.size() && diParola(testo[i])) ++i;
    return i;
}

constexpr std::string_view tastiInizio[] = {"\x01", "\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"};
constexpr std::string_view tastiFine[] = {"\x05", "\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"};
constexpr std::string_view tastiSinistra[] = {"\x02", "\x1b[D", "\x1bOD"};
constexpr std::string_view tastiDestra[] = {"\x06", "\x1b[C", "\x1bOC"};
constexpr std::string_view tastiSu[] = {"\x10", "\x1b[A", "\x1bOA"};
constexpr std::string_view tastiGiu[] = {"\x0e", "\x1b[B", "\x1bOB"};
constexpr std::string_view tastiIndietro[] = {"\x7f", "\x08"};
constexpr std::string_view tastiParolaPrima[] = {"\x1b" "b", "\x1b[1;5D", "\x1b[1;3D", "\x1b[5D"};
constexpr std::string_view tastiParolaDopo[] = {"\x1b" "f", "\x1b[1;5C", "\x1b[1;3C", "\x1b[5C"};
constexpr std::string_view tastiCancellaParolaPrima[] = {"\x1b\x7f", "\x1b\x08"};

template <std::size_t N>
bool tra(const std::string_view (&tasti)[N], std::string_view tasto) {
    return std::find(std::begin(tasti), std::end(tasti), tasto) != std::end(tasti);
}

void mostraVoce(Modifica& riga, const Storia& storia, std::size_t voce) {
    if (riga.voceStoria == storia.righe.size()) riga.bozza = riga.testo;
    riga.voceStoria = voce;
    riga.testo = voce == storia.righe.size() ? riga.bozza : storia.righe[voce];
    riga.cursore = riga.testo.size();
}

}  // namespace

Modifica nuovaModifica(std::string iniziale, const Storia& storia) {
    Modifica riga;
    riga.testo = std::move(iniziale);
    riga.cursore = riga.testo.size();
    riga.voceStoria = storia.righe.size();
    return riga;
}

Esito applicaTasto(Modifica& riga, const Storia& storia, std::string_view tasto) {
    std::string& testo = riga.testo;
    std::size_t& cursore = riga.cursore;
    if (tasto == "\r" || tasto == "\n") return Esito::Invio;
    if (tasto == "\x1b") return Esito::Annulla;
    if (stampabile(tasto)) {
        testo.insert(cursore, tasto);
        cursore += tasto.size();
    } else if (tra(tastiIndietro, tasto)) {
        if (cursore > 0) {
            const std::size_t inizio = inizioPrecedente(testo, cursore);
            testo.erase(inizio, cursore - inizio);
            cursore = inizio;
        }
    } else if (tasto == "\x04" || tasto == "\x1b[3~") {
        if (tasto == "\x04" && testo.empty()) return Esito::Fine;
        if (cursore < testo.size()) testo.erase(cursore, lunghezzaCarattere(testo, cursore));
    } else if (tra(tastiSinistra, tasto)) {
        if (cursore > 0) cursore = inizioPrecedente(testo, cursore);
    } else if (tra(tastiDestra, tasto)) {
        if (cursore < testo.size()) cursore += lunghezzaCarattere(testo, cursore);
    } else if (tra(tastiInizio, tasto)) {
        cursore = 0;
    } else if (tra(tastiFine, tasto)) {
        cursore = testo.size();
    } else if (tasto == "\x0b") {  // Ctrl-K: to the end of the line
        testo.erase(cursore);
    } else if (tasto == "\x15") {  // Ctrl-U: to the start of the line
        testo.erase(0, cursore);
        cursore = 0;
    } else if (tasto == "\x17") {  // Ctrl-W: the blanks before the cursor and the word before them
        std::size_t inizio = cursore;
        while (inizio > 0 && spazio(testo[inizio - 1])) --inizio;
        while (inizio > 0 && !spazio(testo[inizio - 1])) --inizio;
        testo.erase(inizio, cursore - inizio);
        cursore = inizio;
    } else if (tra(tastiParolaPrima, tasto)) {
        cursore = parolaPrima(testo, cursore);
    } else if (tra(tastiParolaDopo, tasto)) {
        cursore = parolaDopo(testo, cursore);
    } else if (tasto == "\x1b" "d") {  // Alt-D: to the end of the word after the cursor
        testo.erase(cursore, parolaDopo(testo, cursore) - cursore);
    } else if (tra(tastiCancellaParolaPrima, tasto)) {  // Alt-Backspace
        const std::size_t inizio = parolaPrima(testo, cursore);
        testo.erase(inizio, cursore - inizio);
        cursore = inizio;
    } else if (tra(tastiSu, tasto)) {
        if (riga.voceStoria > 0) mostraVoce(riga, storia, riga.voceStoria - 1);
    } else if (tra(tastiGiu, tasto)) {
        if (riga.voceStoria < storia.righe.size()) mostraVoce(riga, storia, riga.voceStoria + 1);
    }
    return Esito::Continua;
}

std::string_view baseDaCompletare(const Modifica& riga) {
    const std::string_view prima = std::string_view(riga.testo).substr(0, riga.cursore);
    const std::size_t separatore = prima.rfind('/');
    return separatore == std::string_view::npos ? prima : prima.substr(separatore + 1);
}

bool completa(Modifica& riga, const std::vector<std::string>& candidati) {
    if (candidati.empty()) return false;
    std::string_view comune = candidati.front();
    for (const std::string& nome : candidati) {
        std::size_t n = 0;
        while (n < comune.size() && n < nome.size() && comune[n] == nome[n]) ++n;
        comune = comune.substr(0, n);
    }
    const std::size_t base = baseDaCompletare(riga).size();
    if (comune.size() <= base) return false;
    // Never half a UTF-8 character: names that part inside one share only what comes before.
    std::size_t fine = comune.size();
    while (fine > base && fine < candidati.front().size() &&
           (static_cast<unsigned char>(candidati.front()[fine]) & 0xc0) == 0x80)
        --fine;
    if (fine <= base) return false;
    riga.testo.insert(riga.cursore, comune.substr(base, fine - base));
    riga.cursore += fine - base;
    return true;
}

std::string espandiCasa(const std::string& nome, std::string_view casa) {
    if (casa.empty() || !nome.starts_with("~/")) return nome;
    std::string espanso(casa);
    if (espanso.back() != '/') espanso += '/';
    return espanso + nome.substr(2);
}

void ricorda(Storia& storia, const std::string& riga) {
    if (riga.empty() || (!storia.righe.empty() && storia.righe.back() == riga)) return;
    storia.righe.push_back(riga);
}

std::size_t larghezzaTesto(std::string_view testo) {
    std::size_t colonna = 0;
    for (std::size_t i = 0; i < testo.size();) {
        const std::size_t n = lunghezzaCarattere(testo, i);
        colonna = testo[i] == '\t' ? (colonna / 8 + 1) * 8
                                   : colonna + colonneCarattere(codice(testo.substr(i, n)));
        i += n;
    }
    return colonna;
}

std::size_t righeSchermo(std::string_view testo, std::size_t colonne) {
    colonne = std::max<std::size_t>(colonne, 1);
    std::size_t righe = 0;
    for (;;) {
        const std::size_t fine = testo.find('\n');
        const std::size_t larghezza = larghezzaTesto(testo.substr(0, fine));
        righe += larghezza == 0 ? 1 : (larghezza + colonne - 1) / colonne;
        if (fine == std::string_view::npos) return righe;
        testo.remove_prefix(fine + 1);
    }
}

std::size_t rigaCursore(std::string_view richiesta, const Modifica& riga, std::size_t colonne) {
    return posizioneCursore(richiesta, riga, std::max<std::size_t>(colonne, 2)).riga;
}

std::size_t rigaDopoRichiesta(std::string_view richiesta, std::size_t colonne) {
    Posizione p;
    avanzaTesto(p, richiesta, std::max<std::size_t>(colonne, 2));
    return p.riga;
}

std::string ridisegno(std::string_view richiesta, const Modifica& modifica, Disegno& disegno) {
    const std::size_t colonne = std::max<std::size_t>(disegno.colonne, 2);
    // Back to the prompt's row, erase from there down, and draw everything again.
    std::string uscita = "\r";
    if (disegno.riga > 0) uscita += "\x1b[" + std::to_string(disegno.riga) + "A";
    uscita += "\x1b[J";
    uscita += richiesta;
    const std::string visibile = vistaRiga(modifica.testo, modifica.testo.size());
    uscita += visibile;

    Posizione fine;
    avanzaTesto(fine, richiesta, colonne);
    avanzaTesto(fine, visibile, colonne);
    if (fine.colonna >= colonne) {
        // The last row is full and the terminal waits to wrap: move to the next row for real.
        uscita += "\r\n";
        ++fine.riga;
    }
    const Posizione cursore = posizioneCursore(richiesta, modifica, colonne);
    if (fine.riga > cursore.riga)
        uscita += "\x1b[" + std::to_string(fine.riga - cursore.riga) + "A";
    uscita += "\r";
    if (cursore.colonna > 0) uscita += "\x1b[" + std::to_string(cursore.colonna) + "C";
    disegno.riga = cursore.riga;
    return uscita;
}
