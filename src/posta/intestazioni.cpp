// The header reader: lines into fields, a field's value into tokens, tokens into mailboxes.
// It is lenient where mail in the wild is (encoded words inside quotes or words, names left
// unquoted around a comma, ";" between addresses) and strict only where the book would
// otherwise keep something that is not an address.

#include "posta/intestazioni.h"

#include <array>
#include <cstddef>
#include <set>

#include "contact/valori.h"
#include "testo/codifica.h"
#include "testo/maiuscole.h"
#include "testo/utf8.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool controllo(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ugualiSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscola(a[i]) != minuscola(b[i])) return false;
    return true;
}

// `testo` as UTF-8: kept when it is, read as Windows-1252 otherwise.
std::string comeUtf8(std::string_view testo) {
    return utf8Valido(testo) ? std::string(testo) : utf8DaWindows1252(testo);
}

// ---- encoded words ----

// The value of a base64 digit, or -1.
int cifraBase64(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int cifraEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of an encoded word's text in the B encoding, padding optional; false when it
// holds anything else.
bool daBase64(std::string_view testo, std::string& byte) {
    unsigned accumulo = 0;
    int bit = 0;
    std::size_t i = 0;
    for (; i < testo.size() && testo[i] != '='; ++i) {
        const int v = cifraBase64(testo[i]);
        if (v < 0) return false;
        accumulo = (accumulo << 6) | static_cast<unsigned>(v);
        bit += 6;
        if (bit >= 8) {
            bit -= 8;
            byte += static_cast<char>((accumulo >> bit) & 0xFFu);
        }
    }
    for (; i < testo.size(); ++i)
        if (testo[i] != '=') return false;
    return true;
}

// The bytes of an encoded word's text in the Q encoding: "_" a space, "=XX" a byte.
bool daQ(std::string_view testo, std::string& byte) {
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (c == '_') {
            byte += ' ';
        } else if (c == '=') {
            if (i + 2 >= testo.size()) return false;
            const int alto = cifraEsadecimale(testo[i + 1]);
            const int basso = cifraEsadecimale(testo[i + 2]);
            if (alto < 0 || basso < 0) return false;
            byte += static_cast<char>(alto * 16 + basso);
            i += 2;
        } else {
            byte += c;
        }
    }
    return true;
}

// An encoded word found in a text: where it ends, its character set and its bytes.
struct Parola {
    std::size_t fine = 0;
    std::string charset;
    std::string byte;
};

// Reads the encoded word that starts at `inizio` ("=?"); false when there is none there or
// its text is not valid in its encoding.
bool parolaCodificata(std::string_view testo, std::size_t inizio, Parola& parola) {
    if (testo.compare(inizio, 2, "=?") != 0) return false;
    const std::size_t dopoCharset = testo.find('?', inizio + 2);
    if (dopoCharset == std::string_view::npos || dopoCharset == inizio + 2) return false;
    if (dopoCharset + 2 >= testo.size() || testo[dopoCharset + 2] != '?') return false;
    const char codifica = minuscola(testo[dopoCharset + 1]);
    if (codifica != 'b' && codifica != 'q') return false;
    const std::size_t inizioTesto = dopoCharset + 3;
    const std::size_t fineTesto = testo.find('?', inizioTesto);
    if (fineTesto == std::string_view::npos || fineTesto + 1 >= testo.size() ||
        testo[fineTesto + 1] != '=')
        return false;
    const std::string_view charset = testo.substr(inizio + 2, dopoCharset - inizio - 2);
    const std::string_view codificato = testo.substr(inizioTesto, fineTesto - inizioTesto);
    for (const char c : charset)
        if (blank(c) || controllo(c)) return false;
    for (const char c : codificato)
        if (blank(c) || controllo(c)) return false;
    // RFC 2231 puts a language after the set: "UTF-8*it".
    parola.charset = std::string(charset.substr(0, charset.find('*')));
    parola.byte.clear();
    if (!(codifica == 'b' ? daBase64(codificato, parola.byte) : daQ(codificato, parola.byte)))
        return false;
    parola.fine = fineTesto + 2;
    return true;
}

}  // namespace

std::string decodificaParole(std::string_view testo) {
    std::string uscita;
    // The run of adjacent encoded words not yet converted: where its source starts, its set
    // and its bytes. It ends where the last word read ended.
    bool inCorsa = false;
    std::size_t inizioCorsa = 0;
    std::string charset;
    std::string byte;
    std::size_t letterale = 0;  // where the text not yet copied starts: the last word's end
    // Converts the run into `uscita`, or copies its source when its set cannot read it;
    // true in the first case.
    const auto chiudiCorsa = [&]() {
        if (!inCorsa) return false;
        inCorsa = false;
        std::string convertito;
        if (daCharset(byte, charset, convertito)) {
            uscita += convertito;
            return true;
        }
        uscita += comeUtf8(testo.substr(inizioCorsa, letterale - inizioCorsa));
        return false;
    };
    Parola parola;
    for (std::size_t i = 0; i < testo.size();) {
        if (testo[i] != '=' || !parolaCodificata(testo, i, parola)) {
            ++i;
            continue;
        }
        const std::string_view tra = testo.substr(letterale, i - letterale);
        bool soloBlank = true;
        for (const char c : tra)
            if (!blank(c)) soloBlank = false;
        const bool accanto = inCorsa && soloBlank;
        if (accanto && ugualiSenzaMaiuscole(parola.charset, charset)) {
            byte += parola.byte;
        } else {
            // Blanks between two decoded words go; anywhere else the text stays.
            if (!chiudiCorsa() || !accanto) uscita += comeUtf8(tra);
            inCorsa = true;
            inizioCorsa = i;
            charset = parola.charset;
            byte = parola.byte;
        }
        i = letterale = parola.fine;
    }
    chiudiCorsa();
    uscita += comeUtf8(testo.substr(letterale));
    return uscita;
}

std::vector<CampoPosta> campiIntestazione(std::string_view messaggio) {
    std::vector<CampoPosta> campi;
    bool continua = false;  // whether a continuation line belongs to the last field
    for (std::size_t inizio = 0, numero = 0; inizio < messaggio.size(); ++numero) {
        std::size_t fine = messaggio.find('\n', inizio);
        if (fine == std::string_view::npos) fine = messaggio.size();
        std::string_view riga = messaggio.substr(inizio, fine - inizio);
        inizio = fine + 1;
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        if (riga.empty()) break;  // the header's end
        if (numero == 0 && riga.starts_with("From ")) continue;
        if (blank(riga[0])) {
            if (continua) campi.back().valore += riga;
            continue;
        }
        const std::size_t duePunti = riga.find(':');
        std::string_view nome = riga.substr(0, duePunti);
        while (!nome.empty() && blank(nome.back())) nome.remove_suffix(1);
        continua = duePunti != std::string_view::npos && !nome.empty();
        for (const char c : nome)
            if (blank(c) || controllo(c)) continua = false;
        if (continua) campi.push_back({std::string(nome), std::string(riga.substr(duePunti + 1))});
    }
    return campi;
}

namespace {

// ---- address lists ----

enum class Tipo { Atomo, Citata, Letterale, Commento, Speciale };

// One token of an address field: a word, a quoted string (its content, escapes undone), a
// domain literal (as written, brackets included), a comment (its content) or one of the
// specials "<>@,;:.".
struct Gettone {
    Tipo tipo;
    std::string testo;
    bool spazioPrima;  // blanks or a comment come between it and the token before
};

bool speciale(char c) {
    for (const char s : std::string_view("<>@,;:."))
        if (c == s) return true;
    return false;
}

// Reads up to the byte `chiusura` from `i` (just past the opening byte), undoing "\"
// escapes; for comments, nested parentheses are kept in the text. `i` ends past the
// closing byte, or at the end when there is none.
std::string racchiuso(std::string_view valore, std::size_t& i, char chiusura) {
    std::string testo;
    int profondita = 0;
    while (i < valore.size()) {
        const char c = valore[i++];
        if (c == '\\' && i < valore.size()) {
            testo += valore[i++];
        } else if (c == chiusura && profondita == 0) {
            return testo;
        } else {
            if (chiusura == ')' && c == '(') ++profondita;
            if (chiusura == ')' && c == ')') --profondita;
            testo += c;
        }
    }
    return testo;
}

std::vector<Gettone> gettoni(std::string_view valore) {
    std::vector<Gettone> uscita;
    bool spazio = false;
    for (std::size_t i = 0; i < valore.size();) {
        const char c = valore[i];
        if (blank(c) || controllo(c) || c == ')') {
            // Blanks, line ends, and stray bytes no address or name holds: they part words.
            spazio = true;
            ++i;
        } else if (c == '(') {
            ++i;
            uscita.push_back({Tipo::Commento, racchiuso(valore, i, ')'), spazio});
            spazio = true;
        } else if (c == '"') {
            ++i;
            uscita.push_back({Tipo::Citata, racchiuso(valore, i, '"'), spazio});
            spazio = false;
        } else if (c == '[') {
            const std::size_t inizio = i++;
            racchiuso(valore, i, ']');
            uscita.push_back(
                {Tipo::Letterale, std::string(valore.substr(inizio, i - inizio)), spazio});
            spazio = false;
        } else if (speciale(c)) {
            uscita.push_back({Tipo::Speciale, std::string(1, c), spazio});
            spazio = false;
            ++i;
        } else {
            const std::size_t inizio = i;
            while (i < valore.size() && !blank(valore[i]) && !controllo(valore[i]) &&
                   !speciale(valore[i]) && valore[i] != '(' && valore[i] != ')' &&
                   valore[i] != '"' && valore[i] != '[')
                ++i;
            uscita.push_back({Tipo::Atomo, std::string(valore.substr(inizio, i - inizio)), spazio});
            spazio = false;
        }
    }
    return uscita;
}

bool eSpeciale(const Gettone& g, char c) {
    return g.tipo == Tipo::Speciale && g.testo[0] == c;
}

// The words of a display name as one text, one blank where the header had blanks or a
// comment between them, its encoded words decoded.
std::string frase(const std::vector<Gettone>& parole) {
    std::string testo;
    for (const Gettone& g : parole) {
        if (g.tipo == Tipo::Commento) continue;
        if (!testo.empty() && g.spazioPrima) testo += ' ';
        testo += g.testo;
    }
    return decodificaParole(testo);
}

// True when a blank between the tokens `prima` and `dopo` breaks an address: only around
// "." and "@" may an address have blanks (an obsolete form, still met).
bool spezza(const Gettone& prima, const Gettone& dopo) {
    return dopo.spazioPrima && !eSpeciale(prima, '.') && !eSpeciale(prima, '@') &&
           !eSpeciale(dopo, '.') && !eSpeciale(dopo, '@');
}

// An address written as tokens, without the blanks and comments between them: a quoted
// local part keeps its quotes, with the escapes a quoted string needs. Empty when a blank
// breaks it.
std::string indirizzoDa(const std::vector<Gettone>& parti) {
    std::string indirizzo;
    const Gettone* prima = nullptr;
    for (const Gettone& g : parti) {
        if (g.tipo == Tipo::Commento) continue;
        if (prima != nullptr && spezza(*prima, g)) return {};
        prima = &g;
        if (g.tipo != Tipo::Citata) {
            indirizzo += g.testo;
            continue;
        }
        indirizzo += '"';
        for (const char c : g.testo) {
            if (c == '"' || c == '\\') indirizzo += '\\';
            indirizzo += c;
        }
        indirizzo += '"';
    }
    return indirizzo;
}

// True when `indirizzo` is one the book can keep: something each side of its last "@",
// nothing that would break a field or a line.
bool indirizzoValido(std::string_view indirizzo) {
    const std::size_t chiocciola = indirizzo.rfind('@');
    if (chiocciola == std::string_view::npos || chiocciola == 0 ||
        chiocciola + 1 == indirizzo.size())
        return false;
    for (const char c : indirizzo)
        if (controllo(c) || c == ',' || c == ';') return false;
    // Blanks only inside quotes or brackets; at either end they are a literal never closed.
    return !blank(indirizzo.front()) && !blank(indirizzo.back());
}

// The text of the comments among `parole`, for the old form "a@b (Nome)".
std::string commenti(const std::vector<Gettone>& parole) {
    std::string testo;
    for (const Gettone& g : parole) {
        if (g.tipo != Tipo::Commento) continue;
        if (!testo.empty()) testo += ' ';
        testo += g.testo;
    }
    return decodificaParole(testo);
}

// What is being read of one mailbox.
struct Lettura {
    std::vector<Gettone> parole;  // outside the angle brackets, comments included
    std::vector<Gettone> angolo;  // inside them
    bool conAngolo = false;
    std::string riporto;  // a name cut off by an unquoted comma
};

void senzaBlankIntorno(std::string& testo) {
    while (!testo.empty() && blank(testo.back())) testo.pop_back();
    std::size_t i = 0;
    while (i < testo.size() && blank(testo[i])) ++i;
    testo.erase(0, i);
}

// Ends the mailbox being read, adding it to `caselle` when it holds an address.
void chiudiCasella(Lettura& l, std::vector<Casella>& caselle) {
    Casella casella;
    std::string riporto = std::move(l.riporto);
    l.riporto.clear();
    if (l.conAngolo) {
        casella.indirizzo = indirizzoDa(l.angolo);
        casella.nome = frase(l.parole);
        if (casella.nome.empty()) casella.nome = commenti(l.parole);
        if (!riporto.empty())
            casella.nome = riporto + (casella.nome.empty() ? "" : ", ") + casella.nome;
    } else {
        // A bare address, perhaps after words that are its name though not bracketed: the
        // address is the last stretch of tokens with no blank between them but around "."
        // and "@".
        std::vector<Gettone> parti;
        for (const Gettone& g : l.parole)
            if (g.tipo != Tipo::Commento) parti.push_back(g);
        std::size_t inizio = parti.size();
        while (inizio > 0) {
            const std::size_t k = inizio - 1;
            if (k + 1 < parti.size() && spezza(parti[k], parti[k + 1])) break;
            inizio = k;
        }
        bool chiocciola = false;
        for (std::size_t k = inizio; k < parti.size(); ++k) chiocciola |= eSpeciale(parti[k], '@');
        if (!chiocciola) {
            // Words with no address: the first half of "Cognome, Nome <a@b>" left unquoted.
            l.riporto = frase(l.parole);
            senzaBlankIntorno(l.riporto);
            l.parole.clear();
            return;
        }
        casella.indirizzo = indirizzoDa(
            std::vector<Gettone>(parti.begin() + static_cast<std::ptrdiff_t>(inizio), parti.end()));
        casella.nome = frase(std::vector<Gettone>(
            parti.begin(), parti.begin() + static_cast<std::ptrdiff_t>(inizio)));
        if (casella.nome.empty()) casella.nome = commenti(l.parole);
    }
    l.parole.clear();
    l.angolo.clear();
    l.conAngolo = false;
    casella.indirizzo = comeUtf8(casella.indirizzo);
    senzaBlankIntorno(casella.nome);
    if (indirizzoValido(casella.indirizzo)) caselle.push_back(std::move(casella));
}

}  // namespace

std::vector<Casella> leggiIndirizzi(std::string_view valore) {
    const std::vector<Gettone> lista = gettoni(valore);
    std::vector<Casella> caselle;
    Lettura l;
    bool sciolto = false;  // a stray ">" came just before
    for (std::size_t i = 0; i < lista.size(); ++i) {
        const Gettone& g = lista[i];
        if (eSpeciale(g, ',') || eSpeciale(g, ';')) {
            chiudiCasella(l, caselle);
            if (eSpeciale(g, ';')) l.riporto.clear();  // a group's end
        } else if (eSpeciale(g, ':')) {
            // A group's name, which names no one.
            l.parole.clear();
            l.riporto.clear();
        } else if (eSpeciale(g, '<')) {
            // An angle address, up to its ">"; an obsolete route ("@a,@b:") before a colon
            // is dropped, and a comma that no colon follows leaves no address.
            l.angolo.clear();
            l.conAngolo = true;
            bool rotta = false;
            for (++i; i < lista.size() && !eSpeciale(lista[i], '>'); ++i) {
                // A second "<" starts the address again, the first one having no end.
                if (eSpeciale(lista[i], ':') || eSpeciale(lista[i], '<')) {
                    l.angolo.clear();
                    rotta = false;
                } else if (eSpeciale(lista[i], ',')) {
                    rotta = true;
                } else if (lista[i].tipo != Tipo::Commento) {
                    l.angolo.push_back(lista[i]);
                }
            }
            if (rotta) l.angolo.clear();
        } else if (!eSpeciale(g, '>')) {
            l.parole.push_back(g);
            l.parole.back().spazioPrima |= sciolto;
        }
        // A stray ">" is dropped, but it parts the words around it.
        sciolto = eSpeciale(g, '>');
    }
    chiudiCasella(l, caselle);
    return caselle;
}

std::vector<Casella> indirizziMessaggio(std::string_view messaggio, bool tutti) {
    static constexpr std::array<std::string_view, 4> nomi = {"from", "reply-to", "to", "cc"};
    const std::vector<CampoPosta> campi = campiIntestazione(messaggio);
    std::vector<Casella> caselle;
    std::set<std::string> viste;
    for (std::size_t n = 0; n < (tutti ? nomi.size() : 1); ++n)
        for (const CampoPosta& campo : campi) {
            if (!ugualiSenzaMaiuscole(campo.nome, nomi[n])) continue;
            for (Casella& c : leggiIndirizzi(campo.valore))
                if (viste.insert(chiaveIndirizzo(c.indirizzo)).second)
                    caselle.push_back(std::move(c));
        }
    return caselle;
}
