#include "vcard/vcard.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "contact/valori.h"
#include "testo/utf8.h"
#include "testo/codifica.h"
#include "testo/decodifica.h"
#include "vcard/uuid.h"

namespace {

// The longest line, in bytes without its line end, that a vCard writer should make.
constexpr std::size_t larghezzaRiga = 75;

// ---------------------------------------------------------------------------------------------
// Reading

constexpr unsigned nessunaPreferenza = std::numeric_limits<unsigned>::max();

char maiuscola(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string maiuscole(std::string_view testo) {
    std::string uscita(testo);
    for (char& c : uscita) c = maiuscola(c);
    return uscita;
}

bool iniziaCon(std::string_view testo, std::string_view prefisso) {
    return testo.size() >= prefisso.size() && maiuscole(testo.substr(0, prefisso.size())) == prefisso;
}

std::string_view senzaBlank(std::string_view testo) {
    while (!testo.empty() && (testo.front() == ' ' || testo.front() == '\t')) testo.remove_prefix(1);
    while (!testo.empty() && (testo.back() == ' ' || testo.back() == '\t')) testo.remove_suffix(1);
    return testo;
}

std::string_view senzaVirgolette(std::string_view testo) {
    testo = senzaBlank(testo);
    if (testo.size() >= 2 && testo.front() == '"' && testo.back() == '"')
        testo = testo.substr(1, testo.size() - 2);
    return testo;
}

// Splits `testo` at each `separatore` outside double quotes.
std::vector<std::string_view> dividi(std::string_view testo, char separatore) {
    std::vector<std::string_view> parti;
    bool virgolette = false;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if (testo[i] == '"') virgolette = !virgolette;
        else if (testo[i] == separatore && !virgolette) {
            parti.push_back(testo.substr(inizio, i - inizio));
            inizio = i + 1;
        }
    }
    parti.push_back(testo.substr(inizio));
    return parti;
}

// One physical line of `testo` from `pos`, without its line end (CR LF, LF or a lone CR);
// `pos` moves past the line end.
std::string_view prossimaRiga(std::string_view testo, std::size_t& pos) {
    const std::size_t inizio = pos;
    const std::size_t fine = testo.find_first_of("\r\n", inizio);
    if (fine == std::string_view::npos) {
        pos = testo.size();
        return testo.substr(inizio);
    }
    pos = fine + (testo[fine] == '\r' && fine + 1 < testo.size() && testo[fine + 1] == '\n' ? 2 : 1);
    return testo.substr(inizio, fine - inizio);
}

// A content line taken apart: what the reader needs of its name and parameters, and its value.
struct Proprieta {
    std::string nome;  // upper case, without its group ("item1.")
    bool quotedPrintable = false;
    bool base64 = false;
    std::string charset;
    unsigned preferenza = nessunaPreferenza;  // 1 the most preferred
    bool cellulare = false;                   // a TEL typed as a mobile
    std::string_view valore;
};

// What a TYPE value (or a bare 2.1 parameter) says of its property.
void tipo(std::string_view nome, Proprieta& p) {
    if (nome == "PREF") p.preferenza = std::min(p.preferenza, 1U);
    else if (nome == "CELL" || nome == "MOBILE") p.cellulare = true;
}

// The rank of a 4.0 PREF value (1 to 100, 1 first); a value that is no number still marks a
// preference.
unsigned rangoPreferenza(std::string_view valore) {
    valore = senzaVirgolette(valore);
    unsigned rango = 0;
    for (const char c : valore) {
        if (c < '0' || c > '9' || rango > 100) break;
        rango = rango * 10 + static_cast<unsigned>(c - '0');
    }
    return rango == 0 ? 1 : rango;
}

void parametro(std::string_view testo, Proprieta& p) {
    const std::size_t uguale = testo.find('=');
    const std::string nome = maiuscole(senzaBlank(testo.substr(0, uguale)));
    if (uguale == std::string_view::npos) {  // 2.1 writes bare values: "TEL;HOME;PREF:..."
        if (nome == "QUOTED-PRINTABLE") p.quotedPrintable = true;
        else if (nome == "BASE64") p.base64 = true;
        else tipo(nome, p);
        return;
    }
    const std::string_view valore = testo.substr(uguale + 1);
    if (nome == "ENCODING") {
        const std::string codifica = maiuscole(senzaVirgolette(valore));
        if (codifica == "QUOTED-PRINTABLE") p.quotedPrintable = true;
        else if (codifica == "BASE64" || codifica == "B") p.base64 = true;
    } else if (nome == "CHARSET") {
        p.charset = senzaVirgolette(valore);
    } else if (nome == "PREF") {
        p.preferenza = std::min(p.preferenza, rangoPreferenza(valore));
    } else if (nome == "TYPE") {
        for (const std::string_view t : dividi(senzaVirgolette(valore), ','))
            tipo(maiuscole(senzaBlank(t)), p);
    }
}

// Takes apart "group.NAME;PARAM=VALUE;...:value"; false when the line has no ":".
bool analizza(std::string_view riga, Proprieta& p) {
    std::size_t duePunti = std::string_view::npos;
    bool virgolette = false;
    for (std::size_t i = 0; i < riga.size() && duePunti == std::string_view::npos; ++i) {
        if (riga[i] == '"') virgolette = !virgolette;
        else if (riga[i] == ':' && !virgolette) duePunti = i;
    }
    if (duePunti == std::string_view::npos) duePunti = riga.find(':');  // a quote left open
    if (duePunti == std::string_view::npos) return false;
    const std::vector<std::string_view> parti = dividi(riga.substr(0, duePunti), ';');
    std::string_view nome = senzaBlank(parti.front());
    const std::size_t punto = nome.rfind('.');
    if (punto != std::string_view::npos) nome.remove_prefix(punto + 1);
    p.nome = maiuscole(nome);
    for (std::size_t i = 1; i < parti.size(); ++i) parametro(parti[i], p);
    p.valore = riga.substr(duePunti + 1);
    return true;
}

// True when `riga` ends, but for blanks, with the "=" of a quoted-printable soft line break.
bool finisceConUguale(std::string_view riga) {
    riga = senzaBlank(riga);
    return !riga.empty() && riga.back() == '=';
}

bool carattereDiNome(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// True when `riga` starts a content line: "[group.]NAME" then ";" or ":", where NAME is a
// property of vCard 2.1, 3.0 or 4.0 or an extension ("X-..."). A line of quoted-printable
// text that merely holds a ":" ("Ore: 9") is not one.
bool iniziaProprieta(std::string_view riga) {
    static constexpr std::string_view nomi[] = {
        "ADR",       "AGENT",    "ANNIVERSARY", "BDAY",    "BEGIN",   "CALADRURI",    "CALURI",
        "CATEGORIES", "CLASS",   "CLIENTPIDMAP", "EMAIL",  "END",     "FBURL",        "FN",
        "GENDER",    "GEO",      "IMPP",        "KEY",     "KIND",    "LABEL",        "LANG",
        "LOGO",      "MAILER",   "MEMBER",      "N",       "NAME",    "NICKNAME",     "NOTE",
        "ORG",       "PHOTO",    "PRODID",      "PROFILE", "RELATED", "REV",          "ROLE",
        "SORT-STRING", "SOUND",  "SOURCE",      "TEL",     "TITLE",   "TZ",           "UID",
        "URL",       "VERSION",  "XML"};
    std::size_t fine = 0;
    while (fine < riga.size() && carattereDiNome(riga[fine])) ++fine;
    if (fine < riga.size() && riga[fine] == '.' && fine > 0) {  // a group: the name follows
        riga.remove_prefix(fine + 1);
        fine = 0;
        while (fine < riga.size() && carattereDiNome(riga[fine])) ++fine;
    }
    if (fine == 0 || fine == riga.size() || (riga[fine] != ';' && riga[fine] != ':')) return false;
    const std::string nome = maiuscole(riga.substr(0, fine));
    return nome.starts_with("X-") || std::find(std::begin(nomi), std::end(nomi), nome) != std::end(nomi);
}

// Reads into `logica` the content line at `pos`: the physical line, the lines folded after it
// (starting with a blank, which goes) and, for a quoted-printable value, the lines its soft
// line breaks ("=" at the end) join to it. A soft break joins only a line that continues the
// value: not an empty line, nor one that starts a property (END:VCARD among them); a final
// "=" that joins nothing is dropped. `pos` moves past the lines read.
void leggiRigaLogica(std::string_view testo, std::size_t& pos, std::string& logica) {
    logica.assign(prossimaRiga(testo, pos));
    int quotedPrintable = -1;  // not known yet
    for (;;) {
        if (finisceConUguale(logica)) {
            if (quotedPrintable < 0) {
                Proprieta p;
                quotedPrintable = analizza(logica, p) && p.quotedPrintable ? 1 : 0;
            }
            if (quotedPrintable == 1) {
                logica.resize(logica.find_last_of('='));
                std::size_t dopo = pos;
                const std::string_view seguente = pos < testo.size() ? prossimaRiga(testo, dopo) : "";
                if (seguente.empty() || iniziaProprieta(seguente)) break;
                logica.append(seguente);
                pos = dopo;
                continue;
            }
        }
        if (pos >= testo.size() || (testo[pos] != ' ' && testo[pos] != '\t')) break;
        logica.append(prossimaRiga(testo, pos).substr(1));
    }
}

int cifraEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = maiuscola(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "=XX" sequences; an "=" that starts none stays as it is.
std::string daQuotedPrintable(std::string_view valore) {
    std::string uscita;
    uscita.reserve(valore.size());
    for (std::size_t i = 0; i < valore.size(); ++i) {
        const int alta = valore[i] == '=' && i + 2 < valore.size() ? cifraEsadecimale(valore[i + 1]) : -1;
        const int bassa = alta >= 0 ? cifraEsadecimale(valore[i + 2]) : -1;
        if (bassa >= 0) {
            uscita += static_cast<char>(alta * 16 + bassa);
            i += 2;
        } else {
            uscita += valore[i];
        }
    }
    return uscita;
}

// The value of `p` as UTF-8 text, still escaped: quoted-printable decoded, then converted
// from its CHARSET; bytes that are no valid UTF-8 without one (or that the set refuses) are
// read as Windows-1252.
std::string decodifica(const Proprieta& p) {
    std::string valore = p.quotedPrintable ? daQuotedPrintable(p.valore) : std::string(p.valore);
    std::string convertito;
    if (!p.charset.empty() && daCharset(valore, p.charset, convertito) && utf8Valido(convertito))
        return convertito;
    return utf8DaWindows1252(valore);
}

// Splits a structured value (N, ORG) at each ";" that no backslash escapes.
std::vector<std::string_view> componenti(std::string_view valore) {
    std::vector<std::string_view> parti;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i < valore.size(); ++i) {
        if (valore[i] == '\\') {
            ++i;
        } else if (valore[i] == ';') {
            parti.push_back(valore.substr(inizio, i - inizio));
            inizio = i + 1;
        }
    }
    parti.push_back(valore.substr(inizio));
    return parti;
}

// An escaped value as a book field: "\\", "\;", "\," and "\n" unescaped (another backslash
// stays as written), then made a field the book can hold (campoRubrica).
std::string campo(std::string_view valore) {
    std::string testo;
    testo.reserve(valore.size());
    for (std::size_t i = 0; i < valore.size(); ++i) {
        char c = valore[i];
        if (c == '\\' && i + 1 < valore.size()) {
            const char dopo = valore[i + 1];
            if (dopo == 'n' || dopo == 'N') c = '\n', ++i;
            else if (dopo == '\\' || dopo == ';' || dopo == ',') c = dopo, ++i;
        }
        testo += c;
    }
    return campoRubrica(testo);
}

constexpr std::size_t nessunaRiga = std::numeric_limits<std::size_t>::max();

// A telephone or an e-mail of a card, as the card has it, and the content line it came from
// (counted from the text's first).
struct Valore {
    std::string testo;
    unsigned preferenza;
    bool cellulare;
    std::size_t riga;
};

// The first of `valori` with the lowest preference, or none: the one value of ValoriVCard::
// Interi.
const Valore* preferito(const std::vector<Valore>& valori) {
    const Valore* scelto = nullptr;
    for (const Valore& v : valori)
        if (scelto == nullptr || v.preferenza < scelto->preferenza) scelto = &v;
    return scelto;
}

// The field of a card's values as `modo` reads it: Interi, the preferred value alone;
// Divisi, every value, the preferred first (the most preferred, else a mobile, else the
// first), then the others in their order, each once.
std::string campoDeiValori(const std::vector<Valore>& valori, ValoriVCard modo, bool telefoni) {
    const Valore* primo = preferito(valori);
    if (primo == nullptr) return {};
    if (modo == ValoriVCard::Interi) return primo->testo;
    if (primo->preferenza == nessunaPreferenza) {
        const auto cellulare = std::find_if(valori.begin(), valori.end(),
                                            [](const Valore& v) { return v.cellulare; });
        if (cellulare != valori.end()) primo = &*cellulare;
    }
    std::vector<std::string> ordinati = {primo->testo};
    for (const Valore& v : valori)
        if (&v != primo) ordinati.push_back(v.testo);
    if (!telefoni) return unisciIndirizzi(ordinati);
    // A value that holds a list itself: each of its numbers without the URI scheme, as a
    // property of its own would be.
    std::vector<std::string> numeri;
    for (const std::string& valore : ordinati)
        for (std::string_view numero : numeriDelCampo(valore)) {
            while (iniziaCon(numero, "TEL:")) numero.remove_prefix(4);
            numeri.emplace_back(numero);
        }
    return unisciNumeri(numeri);
}

// What the reader has taken from the card it is in, and from which content lines: the patch
// replaces the very lines the reader took.
struct Scheda {
    bool conN = false;
    std::size_t rigaN = nessunaRiga;
    std::string cognome;
    std::string nome;
    bool conFN = false;
    std::size_t rigaFN = nessunaRiga;
    std::string fn;
    bool conORG = false;
    std::string org;
    bool gruppo = false;  // KIND:group, or the form of servers that predate KIND
    std::vector<Valore> telefoni;
    std::vector<Valore> email;
};

// Takes what the book keeps from `p`, the content line numbered `riga`, into `scheda`.
void aggiungiProprieta(const Proprieta& p, std::size_t riga, Scheda& scheda) {
    // Photos, logos, sounds and keys: nothing a book field can hold.
    if (p.base64) return;
    if (p.nome == "N" && !scheda.conN) {
        scheda.conN = true;
        scheda.rigaN = riga;
        const std::string valore = decodifica(p);
        const std::vector<std::string_view> parti = componenti(valore);
        scheda.cognome = campo(parti[0]);
        if (parti.size() > 1) scheda.nome = campo(parti[1]);
    } else if (p.nome == "FN" && !scheda.conFN) {
        scheda.conFN = true;
        scheda.rigaFN = riga;
        scheda.fn = campo(decodifica(p));
    } else if (p.nome == "ORG" && !scheda.conORG) {
        // Organisation name and units, the empty ones left out.
        scheda.conORG = true;
        const std::string valore = decodifica(p);
        for (const std::string_view parte : componenti(valore)) {
            const std::string unita = campo(parte);
            if (unita.empty()) continue;
            if (!scheda.org.empty()) scheda.org += ", ";
            scheda.org += unita;
        }
    } else if (p.nome == "TEL") {
        // The URI scheme of 4.0 ("tel:"), however often a writer repeated it, goes at once.
        std::string numero = campo(decodifica(p));
        std::size_t schema = 0;
        while (iniziaCon(std::string_view(numero).substr(schema), "TEL:")) schema += 4;
        numero.erase(0, schema);
        if (!numero.empty())
            scheda.telefoni.push_back({std::move(numero), p.preferenza, p.cellulare, riga});
    } else if (p.nome == "EMAIL") {
        std::string indirizzo = campo(decodifica(p));
        if (!indirizzo.empty()) scheda.email.push_back({std::move(indirizzo), p.preferenza, false, riga});
    } else if (p.nome == "KIND" || p.nome == "X-ADDRESSBOOKSERVER-KIND") {
        scheda.gruppo = scheda.gruppo || maiuscole(senzaBlank(campo(decodifica(p)))) == "GROUP";
    }
}

void chiudiScheda(Scheda& scheda, SchedeVCard& schede, ValoriVCard modo) {
    std::string cognome = std::move(scheda.cognome);
    std::string nome = std::move(scheda.nome);
    std::string telefono = campoDeiValori(scheda.telefoni, modo, true);
    std::string email = campoDeiValori(scheda.email, modo, false);
    if (cognome.empty() && nome.empty()) {
        // A formatted name that only repeats the telephone or the e-mail is what writers
        // (this program among them) put there for want of a name: it names no one.
        const bool ripete = modo == ValoriVCard::Interi
                                ? scheda.fn == telefono || scheda.fn == email
                                : ripeteUnValore(scheda.fn, telefono, email);
        const bool fnNome = !scheda.fn.empty() && !ripete;
        cognome = fnNome ? std::move(scheda.fn) : std::move(scheda.org);
    }
    // A group's card lists other cards: it is nobody's.
    const bool gruppo = modo == ValoriVCard::Divisi && scheda.gruppo;
    if (gruppo) ++schede.gruppi;
    if (gruppo || (cognome.empty() && nome.empty() && telefono.empty() && email.empty()))
        ++schede.senzaDati;
    else
        schede.contatti.emplace_back(std::move(nome), std::move(cognome), std::move(telefono),
                                     std::move(email));
    scheda = Scheda();
}

bool eVCard(const Proprieta& p) { return maiuscole(senzaBlank(p.valore)) == "VCARD"; }

// Where a card starts and where it ends, one rule for the reader and the patch alike. A card
// starts at a BEGIN:VCARD outside any card and ends at its END:VCARD, or where the text ends.
// A BEGIN:VCARD inside it starts a card within it where an AGENT with no value comes just
// before (a 2.1 agent's card, part of the outer one, whose properties do not count); any
// other means the card was left without its END: it ends there, and the next starts.
struct Livello {
    std::size_t profondita = 0;  // 0 outside a card, 1 in one, more in the cards within it
    bool dopoAgente = false;     // the line before was an AGENT with no value
};

// What a content line is to the cards around it.
enum class Ruolo {
    Fuori,     // outside every card
    Apre,      // the BEGIN of a card
    Riapre,    // a BEGIN that ends the card left open and starts the next
    Dentro,    // a property of the card
    Annidata,  // a line of a card within it
    Chiude,    // the card's END
};

// The role of the content line `p`, the walk's next; `livello` moves past it.
Ruolo passoScheda(Livello& livello, const Proprieta& p) {
    Ruolo ruolo = Ruolo::Annidata;
    std::size_t& profondita = livello.profondita;
    if (p.nome == "BEGIN" && eVCard(p)) {
        if (profondita == 0) profondita = 1, ruolo = Ruolo::Apre;
        else if (profondita == 1 && !livello.dopoAgente) ruolo = Ruolo::Riapre;
        else ++profondita;
    } else if (p.nome == "END" && eVCard(p)) {
        if (profondita == 0) ruolo = Ruolo::Fuori;
        else if (--profondita == 0) ruolo = Ruolo::Chiude;
    } else if (profondita <= 1) {
        ruolo = profondita == 0 ? Ruolo::Fuori : Ruolo::Dentro;
    }
    livello.dopoAgente = profondita == 1 && p.nome == "AGENT" && senzaBlank(p.valore).empty();
    return ruolo;
}

// The text the cards of `testo` are read from: from UTF-16 into `daUtf16` where it is
// UTF-16, and without a UTF-8 byte-order mark, which `marca` then tells.
std::string_view testoDelleSchede(std::string_view testo, std::string& daUtf16, bool& marca) {
    if (decodificaUtf16(testo, daUtf16)) testo = daUtf16;
    marca = testo.starts_with(marcaUtf8);
    if (marca) testo.remove_prefix(marcaUtf8.size());
    return testo;
}

// leggiVCard, or only its first card when `soloLaPrima`.
bool leggiSchede(std::string_view testo, SchedeVCard& schede, bool soloLaPrima, ValoriVCard valori) {
    std::string daUtf16;
    bool marca = false;
    testo = testoDelleSchede(testo, daUtf16, marca);
    bool trovata = false;
    Livello livello;
    Scheda scheda;
    std::string logica;
    std::size_t numero = 0;
    for (std::size_t pos = 0; pos < testo.size(); ++numero) {
        leggiRigaLogica(testo, pos, logica);
        Proprieta p;
        if (!analizza(logica, p)) continue;
        switch (passoScheda(livello, p)) {
            case Ruolo::Apre: trovata = true; break;
            case Ruolo::Dentro: aggiungiProprieta(p, numero, scheda); break;
            case Ruolo::Riapre:
            case Ruolo::Chiude:
                chiudiScheda(scheda, schede, valori);
                if (soloLaPrima) return true;
                break;
            case Ruolo::Fuori:
            case Ruolo::Annidata: break;
        }
    }
    // A last card the text ends without closing still counts.
    if (livello.profondita > 0) chiudiScheda(scheda, schede, valori);
    return trovata;
}

}  // namespace

std::string uidRiga(std::string_view riga) {
    // A namespace of this program's own, so that its UIDs meet no other program's.
    static constexpr Uuid spazio = {0xcc, 0xc8, 0x2f, 0x6a, 0x05, 0x73, 0x4f, 0x4a,
                                    0x87, 0x70, 0xdf, 0x15, 0x0c, 0x6b, 0xf7, 0x6c};
    return testoUuid(uuidDaNome(spazio, riga));
}

std::string uidVCard(const Contatto& contatto) {
    return uidRiga(contatto.getNome() + ';' + contatto.getCognome() + ';' +
                   contatto.getTelefono() + ';' + contatto.getEmail());
}

// Control characters other than tab have no place in a vCard line and are left out.
void aggiungiTestoVCard(std::string& uscita, std::string_view valore) {
    // Most values are printable ASCII with nothing to escape: they go as they are.
    static constexpr auto daGuardare = [] {
        std::array<bool, 256> t{};
        for (std::size_t b = 0; b < 256; ++b)
            t[b] = b < 0x20 || b >= 0x7F || b == '\\' || b == ';' || b == ',';
        return t;
    }();
    if (std::none_of(valore.begin(), valore.end(),
                     [](char c) { return daGuardare[static_cast<unsigned char>(c)]; })) {
        uscita.append(valore);
        return;
    }
    std::string convertito;
    std::string_view utf8 = valore;
    if (!utf8Valido(valore)) {
        convertito = inUtf8(valore);
        utf8 = convertito;
    }
    // The bytes between two that need something (letters beyond ASCII among them) go in one
    // piece.
    std::size_t da = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (!daGuardare[static_cast<unsigned char>(c)] || static_cast<unsigned char>(c) > 0x7F ||
            c == '\t')
            continue;
        uscita.append(utf8.substr(da, i - da));
        switch (c) {
            case '\\': uscita += "\\\\"; break;
            case ';': uscita += "\\;"; break;
            case ',': uscita += "\\,"; break;
            case '\r':
                if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
                uscita += "\\n";
                break;
            case '\n': uscita += "\\n"; break;
            default: break;  // another control character: dropped
        }
        da = i + 1;
    }
    uscita.append(utf8.substr(da));
}

// Each continuation starts with a blank, and no fold falls inside a UTF-8 character: the
// fold moves back to the character's first byte, at most three bytes back. A run of
// continuation bytes that no first byte starts within them (no UTF-8) is cut at the limit.
void aggiungiRigaVCard(std::string& uscita, std::string_view riga) {
    const auto seguito = [&](std::size_t i) {
        return (static_cast<unsigned char>(riga[i]) & 0xC0) == 0x80;
    };
    std::size_t limite = larghezzaRiga;
    while (riga.size() > limite) {
        std::size_t taglio = limite;
        while (taglio > limite - 3 && seguito(taglio)) --taglio;
        if (seguito(taglio)) taglio = limite;
        uscita.append(riga.substr(0, taglio));
        uscita += "\r\n ";
        riga.remove_prefix(taglio);
        limite = larghezzaRiga - 1;
    }
    uscita.append(riga);
    uscita += "\r\n";
}

namespace {

// Ends the content line written into `uscita` from `inizio` on: its CR LF, and the line folded
// as aggiungiRigaVCard folds it when it is too long.
void chiudiRigaVCard(std::string& uscita, std::size_t inizio) {
    if (uscita.size() - inizio <= larghezzaRiga) {
        uscita += "\r\n";
        return;
    }
    const std::string riga = uscita.substr(inizio);
    uscita.resize(inizio);
    aggiungiRigaVCard(uscita, riga);
}

// A field as a card carries it, for splitting it into its values: the control characters
// the card drops (all but tab and the line breaks) taken out first, so that a "," they
// stood after is read as the card's reader will read it. `spazio` holds the text when it
// had to change.
std::string_view comeNellaScheda(std::string_view campo, std::string& spazio) {
    const auto scartato = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    };
    if (std::none_of(campo.begin(), campo.end(), scartato)) return campo;
    spazio.assign(campo);
    std::erase_if(spazio, scartato);
    return spazio;
}

}  // namespace

void aggiungiVCard(std::string& uscita, const Contatto& contatto, std::string_view uid,
                   ValoriVCard valori) {
    const std::string campi[4] = {contatto.getNome(), contatto.getCognome(),
                                  contatto.getTelefono(), contatto.getEmail()};
    const std::string_view viste[4] = {campi[0], campi[1], campi[2], campi[3]};
    aggiungiVCard(uscita, viste, uid, valori);
}

void aggiungiVCard(std::string& uscita, const std::string_view (&campo)[4], std::string_view uid,
                   ValoriVCard valori) {
    const std::string_view nome = campo[0];
    const std::string_view cognome = campo[1];
    const std::string_view telefono = campo[2];
    const std::string_view email = campo[3];
    // Each line is written in place, then folded where it is too long.
    uscita += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    std::size_t inizio = uscita.size();
    uscita += "UID:";
    aggiungiTestoVCard(uscita, uid);
    chiudiRigaVCard(uscita, inizio);
    inizio = uscita.size();
    uscita += "N:";
    aggiungiTestoVCard(uscita, cognome);
    uscita += ';';
    aggiungiTestoVCard(uscita, nome);
    uscita += ";;;";
    chiudiRigaVCard(uscita, inizio);
    // The values of the telephone and e-mail lines: those of each field, or each field whole.
    std::vector<std::string_view> numeri;
    std::vector<std::string_view> indirizzi;
    std::string telefonoPortato, emailPortata;
    const std::string_view telefonoScheda = comeNellaScheda(telefono, telefonoPortato);
    const std::string_view emailScheda = comeNellaScheda(email, emailPortata);
    if (valori == ValoriVCard::Divisi) {
        numeri = numeriDelCampo(telefonoScheda);
        indirizzi = indirizziDelCampo(emailScheda);
    } else {
        if (!telefono.empty()) numeri.push_back(telefono);
        if (!email.empty()) indirizzi.push_back(email);
    }
    inizio = uscita.size();
    uscita += "FN:";
    if (!nome.empty() || !cognome.empty()) {
        aggiungiTestoVCard(uscita, nome);
        if (!nome.empty() && !cognome.empty()) uscita += ' ';
        aggiungiTestoVCard(uscita, cognome);
    } else if (!numeri.empty()) {
        aggiungiTestoVCard(uscita, numeri.front());
    } else if (!indirizzi.empty()) {
        aggiungiTestoVCard(uscita, indirizzi.front());
    }
    chiudiRigaVCard(uscita, inizio);
    // Voice is the type a telephone has when none is given. Of several values, the first is
    // the one the field puts first.
    for (std::size_t i = 0; i < numeri.size(); ++i) {
        inizio = uscita.size();
        uscita += i == 0 && numeri.size() > 1 ? "TEL;TYPE=pref:" : "TEL:";
        aggiungiTestoVCard(uscita, numeri[i]);
        chiudiRigaVCard(uscita, inizio);
    }
    for (std::size_t i = 0; i < indirizzi.size(); ++i) {
        inizio = uscita.size();
        uscita += i == 0 && indirizzi.size() > 1 ? "EMAIL;TYPE=INTERNET,pref:" : "EMAIL;TYPE=INTERNET:";
        aggiungiTestoVCard(uscita, indirizzi[i]);
        chiudiRigaVCard(uscita, inizio);
    }
    uscita += "END:VCARD\r\n";
}

bool leggiVCard(std::string_view testo, SchedeVCard& schede, ValoriVCard valori) {
    return leggiSchede(testo, schede, false, valori);
}

bool leggiSchedaServer(std::string_view scheda, Contatto& contatto) {
    SchedeVCard schede;
    if (!leggiSchede(scheda, schede, true, ValoriVCard::Divisi) || schede.contatti.empty()) return false;
    contatto = std::move(schede.contatti.front());
    return true;
}

bool schedaDiGruppo(std::string_view scheda) {
    SchedeVCard schede;
    return leggiSchede(scheda, schede, true, ValoriVCard::Divisi) && schede.gruppi > 0;
}

namespace {

// One content line of a card, as aggiornaVCard sees it: where its bytes are in the card and
// what it is.
struct Tratto {
    std::size_t inizio;
    std::size_t fine;
    std::string logica;
    Proprieta p;
    bool analizzata;
};

// The line `logica` (of property `p`, named `nome`) with a new escaped value: the group and
// the parameters kept, but for those of the old text encoding, since the new value is plain
// UTF-8, and but for all of them when a quote among them is left open.
std::string rigaRiscritta(std::string_view logica, const std::string& valore) {
    std::size_t duePunti = std::string_view::npos;
    bool virgolette = false;
    for (std::size_t i = 0; i < logica.size() && duePunti == std::string_view::npos; ++i) {
        if (logica[i] == '"') virgolette = !virgolette;
        else if (logica[i] == ':' && !virgolette) duePunti = i;
    }
    if (duePunti == std::string_view::npos) duePunti = logica.find(':');
    const std::string_view nomeEParametri = logica.substr(0, duePunti);
    const std::vector<std::string_view> parti = dividi(nomeEParametri, ';');
    std::string riga(senzaBlank(parti.front()));
    // Parameters with a quote left open go: a quote in the new value would close it and move
    // where the value starts.
    const bool aperte = std::count(nomeEParametri.begin(), nomeEParametri.end(), '"') % 2 != 0;
    for (std::size_t i = 1; i < parti.size() && !aperte; ++i) {
        const std::string parametro = maiuscole(senzaBlank(parti[i]));
        if (parametro.starts_with("ENCODING=") || parametro.starts_with("CHARSET=") ||
            parametro == "QUOTED-PRINTABLE" || parametro == "BASE64" || parametro == "8BIT")
            continue;
        riga += ';';
        riga += parti[i];
    }
    riga += ':';
    riga += valore;
    return riga;
}

std::string testoVCard(std::string_view valore) {
    std::string uscita;
    aggiungiTestoVCard(uscita, valore);
    return uscita;
}

// The FN a card gets for these fields, as aggiungiVCard writes it.
std::string valoreFN(const Contatto& c) {
    const std::string nome = c.getNome();
    const std::string cognome = c.getCognome();
    if (nome.empty() && cognome.empty()) {
        const std::string telefono = c.getTelefono();
        const std::string email = c.getEmail();
        std::string telefonoPortato, emailPortata;
        const std::vector<std::string_view> numeri =
            numeriDelCampo(comeNellaScheda(telefono, telefonoPortato));
        const std::vector<std::string_view> indirizzi =
            indirizziDelCampo(comeNellaScheda(email, emailPortata));
        if (!numeri.empty()) return testoVCard(numeri.front());
        return indirizzi.empty() ? std::string() : testoVCard(indirizzi.front());
    }
    return testoVCard(nome) + (!nome.empty() && !cognome.empty() ? " " : "") + testoVCard(cognome);
}

// Appends the lines of `testo` with CR LF line ends, whatever ends they had (a card that came
// through XML has lost its CRs).
void aggiungiConCrLf(std::string& uscita, std::string_view testo) {
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if (testo[i] == '\r' || testo[i] == '\n') {
            if (testo[i] == '\r' && i + 1 < testo.size() && testo[i + 1] == '\n') ++i;
            uscita += "\r\n";
        } else {
            uscita += testo[i];
        }
    }
}

// The last physical line of `righe` (lines with their ends), without its end.
std::string_view rigaFisica(std::string_view righe) {
    while (!righe.empty() && (righe.back() == '\r' || righe.back() == '\n')) righe.remove_suffix(1);
    const std::size_t inizio = righe.find_last_of("\r\n");
    return inizio == std::string_view::npos ? righe : righe.substr(inizio + 1);
}

// The content lines of `testo`, with their places.
std::vector<Tratto> tratti(std::string_view testo) {
    std::vector<Tratto> righe;
    std::string logica;
    for (std::size_t pos = 0; pos < testo.size();) {
        const std::size_t inizio = pos;
        leggiRigaLogica(testo, pos, logica);
        Tratto t{inizio, pos, logica, {}, false};
        t.analizzata = analizza(t.logica, t.p);
        righe.push_back(std::move(t));
    }
    // The properties point into each line's own text, which moving the lines may not keep.
    for (Tratto& t : righe)
        if (t.analizzata) analizza(t.logica, t.p);
    return righe;
}

// The values a telephone or e-mail line of a card holds (one, or a list as one value holds
// it), each number without its URI scheme.
std::vector<std::string_view> valoriDellaRiga(const Valore& v, bool telefoni) {
    if (!telefoni) return indirizziDelCampo(v.testo);
    std::vector<std::string_view> numeri = numeriDelCampo(v.testo);
    for (std::string_view& numero : numeri)
        while (iniziaCon(numero, "TEL:")) numero.remove_prefix(4);
    return numeri;
}

// What the patch does with a card's telephone or e-mail lines for the values of a field.
struct RigheDeiValori {
    std::map<std::size_t, std::vector<std::string>> riscritte;  // by content line: the values
                                                                // it keeps, none when it goes
    std::vector<std::string> nuove;  // the field's values no line holds, in the field's order
};

// A line whose values are all among the field's stays as it is; one holding some of them is
// written again with those alone, a line each; one holding none goes. Values are one value
// by chiaveNumero or chiaveIndirizzo.
RigheDeiValori righeDeiValori(const std::vector<Valore>& righe,
                              const std::vector<std::string_view>& delCampo, bool telefoni) {
    const auto chiave = [&](std::string_view v) {
        return telefoni ? chiaveNumero(v) : chiaveIndirizzo(v);
    };
    // A field's value is compared as the card gives it back once written (in UTF-8, without
    // the control bytes a line leaves out).
    const auto chiaveScritta = [&](std::string_view v) {
        std::string scritto;
        aggiungiTestoVCard(scritto, v);
        return chiave(campo(scritto));
    };
    std::set<std::string> voluti;
    for (const std::string_view v : delCampo) voluti.insert(chiaveScritta(v));
    std::set<std::string> tenuti;
    RigheDeiValori esito;
    for (const Valore& riga : righe) {
        std::vector<std::string> resta;
        const std::vector<std::string_view> valori = valoriDellaRiga(riga, telefoni);
        for (const std::string_view v : valori) {
            std::string k = chiave(v);
            if (voluti.count(k) == 0) continue;
            resta.emplace_back(v);
            tenuti.insert(std::move(k));
        }
        if (resta.size() != valori.size() || valori.empty()) esito.riscritte[riga.riga] = std::move(resta);
    }
    for (const std::string_view v : delCampo)
        if (tenuti.insert(chiaveScritta(v)).second) esito.nuove.emplace_back(v);
    // A field of one value on both sides is written as a field always was: the value changed
    // in its line, which keeps its group and parameters.
    if (righe.size() == 1 && esito.nuove.size() == 1 && voluti.size() == 1) {
        const auto sola = esito.riscritte.find(righe.front().riga);
        if (sola != esito.riscritte.end() && sola->second.empty()) {
            sola->second = std::move(esito.nuove);
            esito.nuove.clear();
        }
    }
    return esito;
}

}  // namespace

std::string aggiornaVCard(std::string_view scheda, const Contatto& contatto) {
    // The text as the reader reads it; a byte-order mark in front, which the reader passes
    // over, is written back in front.
    std::string daUtf16;
    bool marcaInTesta = false;
    scheda = testoDelleSchede(scheda, daUtf16, marcaInTesta);
    const std::vector<Tratto> righe = tratti(scheda);
    // The first card, walked as the reader walks it: the lines it would take N, FN, the
    // telephone and the e-mail from, and the line it ends before (its END, or the BEGIN of
    // the next card when it was left open).
    constexpr std::size_t nessuna = nessunaRiga;
    Livello livello;
    Scheda letta;
    std::size_t fine = nessuna;
    bool trovata = false;
    for (std::size_t i = 0; i < righe.size() && fine == nessuna; ++i) {
        if (!righe[i].analizzata) continue;
        switch (passoScheda(livello, righe[i].p)) {
            case Ruolo::Apre: trovata = true; break;
            case Ruolo::Dentro: aggiungiProprieta(righe[i].p, i, letta); break;
            case Ruolo::Riapre:
            case Ruolo::Chiude: fine = i; break;
            case Ruolo::Fuori:
            case Ruolo::Annidata: break;
        }
    }
    const std::size_t rigaN = letta.rigaN, rigaFN = letta.rigaFN;
    const std::string telefono = contatto.getTelefono();
    const std::string email = contatto.getEmail();
    std::string telefonoPortato, emailPortata;
    const RigheDeiValori telefoni = righeDeiValori(
        letta.telefoni, numeriDelCampo(comeNellaScheda(telefono, telefonoPortato)), true);
    const RigheDeiValori indirizzi = righeDeiValori(
        letta.email, indirizziDelCampo(comeNellaScheda(email, emailPortata)), false);
    std::string valoreN = testoVCard(contatto.getCognome()) + ";" + testoVCard(contatto.getNome());
    if (rigaN != nessuna) {
        const std::string vecchio = decodifica(righe[rigaN].p);
        const std::vector<std::string_view> parti = componenti(vecchio);
        for (std::size_t k = 2; k < 5; ++k) {
            valoreN += ';';
            if (k < parti.size()) valoreN += parti[k];
        }
    } else {
        valoreN += ";;;";
    }
    std::string uscita(marcaInTesta ? marcaUtf8 : std::string_view());
    // A line whose value is now empty goes, unless its going would join the lines around it
    // otherwise: after an AGENT with no value (a BEGIN next would start the agent's card) or
    // after a line ending in "=" (a soft break would take the next line in); there it stays
    // with its value empty, which the reader passes over as it does a missing one.
    bool dopoAgente = false;
    bool dopoUguale = false;
    const auto sostituisci = [&](const Tratto& t, const std::string& valore) {
        if (!valore.empty() || dopoAgente || dopoUguale)
            aggiungiRigaVCard(uscita, rigaRiscritta(t.logica, valore));
    };
    // The lines the card lacks, written before its END.
    const auto aggiungiMancanti = [&] {
        if (rigaN == nessuna) aggiungiRigaVCard(uscita, "N:" + valoreN);
        if (rigaFN == nessuna) aggiungiRigaVCard(uscita, "FN:" + valoreFN(contatto));
        for (const std::string& numero : telefoni.nuove)
            aggiungiRigaVCard(uscita, "TEL:" + testoVCard(numero));
        for (const std::string& indirizzo : indirizzi.nuove)
            aggiungiRigaVCard(uscita, "EMAIL;TYPE=INTERNET:" + testoVCard(indirizzo));
    };
    // A telephone or e-mail line written again with the values it keeps, a line each, or gone.
    const auto riscrivi = [&](const Tratto& t, const std::vector<std::string>& valori) {
        if (valori.empty()) sostituisci(t, std::string());
        for (const std::string& v : valori) sostituisci(t, testoVCard(v));
    };
    for (std::size_t i = 0; i < righe.size(); ++i) {
        const Tratto& t = righe[i];
        if (i == fine) aggiungiMancanti();
        if (i == rigaN) sostituisci(t, valoreN);
        else if (i == rigaFN) sostituisci(t, valoreFN(contatto));
        else if (const auto tel = telefoni.riscritte.find(i); tel != telefoni.riscritte.end())
            riscrivi(t, tel->second);
        else if (const auto em = indirizzi.riscritte.find(i); em != indirizzi.riscritte.end())
            riscrivi(t, em->second);
        else aggiungiConCrLf(uscita, scheda.substr(t.inizio, t.fine - t.inizio));
        // The text's last line may come without its end; a line written after it must not
        // run on from it.
        if (!uscita.ends_with("\r\n")) uscita += "\r\n";
        if (t.analizzata) dopoAgente = t.p.nome == "AGENT" && senzaBlank(t.p.valore).empty();
        dopoUguale = finisceConUguale(rigaFisica(scheda.substr(t.inizio, t.fine - t.inizio)));
    }
    // A card cut short before its END gets the lines it lacks at its end, after the ends of
    // the cards left open inside it (an AGENT's), so that they are the outer card's. A text
    // with no card gets one after it.
    if (!trovata) {
        uscita += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        aggiungiMancanti();
        uscita += "END:VCARD\r\n";
    } else if (fine == nessuna) {
        for (std::size_t p = livello.profondita; p > 1; --p) aggiungiRigaVCard(uscita, "END:VCARD");
        aggiungiMancanti();
    }
    return uscita;
}
