#include "csv/alias.h"

#include <utility>
#include <vector>

#include "contact/nomi.h"
#include "contact/valori.h"
#include "csv/scheda.h"
#include "posta/intestazioni.h"
#include "testo/utf8.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next word of the muttrc line `s` (which loses it), as mutt reads a command's word:
// blanks before it skipped, ending at a blank, ";" or "#" outside quotes; single or double
// quotes hold blanks; a backslash (but within single quotes) takes the next character as it
// is, "\n", "\t" and "\r" being the control characters. With `finoAllaFine` (the rest of
// an alias line) only a "#" ends it and quotes are characters, left to the address reader.
// A backquote or a "$" is a character like the others: nothing is run and no variable
// expanded.
std::string parola(std::string_view& s, bool finoAllaFine) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    std::string uscita;
    char virgolette = 0;
    while (!s.empty()) {
        const char c = s.front();
        if (virgolette == 0 && (c == '#' || (!finoAllaFine && (blank(c) || c == ';')))) break;
        s.remove_prefix(1);
        if (virgolette != 0 && c == virgolette) {
            virgolette = 0;
        } else if (virgolette == 0 && !finoAllaFine && (c == '"' || c == '\'')) {
            virgolette = c;
        } else if (c == '\\' && virgolette != '\'') {
            if (s.empty()) break;
            const char dopo = s.front();
            s.remove_prefix(1);
            uscita += dopo == 'n' ? '\n' : dopo == 't' ? '\t' : dopo == 'r' ? '\r' : dopo;
        } else {
            uscita += c;
        }
    }
    return uscita;
}

// ---------------------------------------------------------------------------------------------
// Writing

// The Latin-1 letters U+00C0 to U+00FF without their accents, in lower case; 0 for the two
// signs among them.
constexpr std::string_view latino1 =
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";

// The letters (accents dropped) and digits of `testo` in lower case, each run of other
// characters a "-" between them.
std::string chiaveDa(std::string_view testo) {
    std::string chiave;
    bool separa = false;
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        i += n == 0 ? 1 : n;
        char lettera = 0;
        if (n == 0) lettera = 0;
        else if ((punto >= '0' && punto <= '9') || (punto >= 'a' && punto <= 'z')) lettera = static_cast<char>(punto);
        else if (punto >= 'A' && punto <= 'Z') lettera = static_cast<char>(punto - 'A' + 'a');
        else if (punto >= 0xC0 && punto <= 0xFF) lettera = latino1[punto - 0xC0];
        if (lettera == 0) {
            separa = !chiave.empty();
            continue;
        }
        if (separa) chiave += '-';
        separa = false;
        chiave += lettera;
    }
    return chiave;
}

// True when mutt reads `indirizzo` as one address: no blank, control character, bracket,
// quote, comma, semicolon, colon or backslash in it.
bool indirizzoLeggibile(std::string_view indirizzo) {
    for (const char c : indirizzo) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || std::string_view("<>()[]\",;:\\").find(c) != std::string_view::npos)
            return false;
    }
    return !indirizzo.empty();
}

// `nome` as the name of an address: as it is when it is words of RFC 5322's atoms, else a
// quoted string.
std::string nomeIndirizzo(std::string_view nome) {
    bool atomi = true;
    for (const char c : nome) {
        const auto b = static_cast<unsigned char>(c);
        const bool atomo = b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ' ' ||
                           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
        if (!atomo) atomi = false;
    }
    if (atomi) return std::string(nome);
    std::string uscita = "\"";
    for (const char c : nome) {
        if (c == '"' || c == '\\') uscita += '\\';
        uscita += c;
    }
    return uscita + '"';
}

// `testo` as a muttrc word holds it: a backslash before each character mutt would take for
// something else there (a backslash, a backquote, "$", "#").
void aggiungiSicuro(std::string& uscita, std::string_view testo) {
    for (const char c : testo) {
        if (c == '\\' || c == '`' || c == '$' || c == '#') uscita += '\\';
        uscita += c;
    }
}

}  // namespace

bool eAlias(std::string_view testo) {
    while (!testo.empty()) {
        std::string_view linea = staccaLinea(testo);
        linea = senzaBlank(linea);
        if (linea.empty() || linea.front() == '#') continue;
        return linea.starts_with("alias") && linea.size() > 5 && blank(linea[5]);
    }
    return false;
}

bool leggiAlias(std::string_view testo, SchedeVCard& schede, std::string& errore) {
    SchedeVCard lette;
    std::size_t numero = 0;
    while (!testo.empty()) {
        // A logical line: the lines that end in a backslash continue on the next.
        const std::size_t primo = numero + 1;
        std::string linea;
        for (;;) {
            ++numero;
            std::string_view pezzo = staccaLinea(testo);
            const bool continua = !pezzo.empty() && pezzo.back() == '\\' && !testo.empty();
            if (continua) pezzo.remove_suffix(1);
            linea.append(pezzo);
            if (!continua) break;
        }
        std::string_view r = linea;
        if (parola(r, false) != "alias") continue;
        std::string chiave = parola(r, false);
        while (chiave == "-group") {
            parola(r, false);
            chiave = parola(r, false);
        }
        const std::vector<Casella> lista = leggiIndirizzi(parola(r, true));
        if (chiave.empty() || lista.empty()) {
            errore = erroreRiga(primo, "alias senza indirizzo");
            return false;
        }
        for (const Casella& c : lista) {
            if (lista.size() > 1 && c.nome.empty()) continue;
            SchedaLetta scheda;
            scheda.nomeIntero = campoLetto(c.nome);
            scheda.soprannome = campoLetto(chiave);
            proponi(scheda.email, campoLetto(c.indirizzo), Rango::Altro);
            aggiungiScheda(std::move(scheda), lette);
        }
    }
    accoda(std::move(lette), schede);
    return true;
}

void aggiungiAlias(std::string& uscita, const std::string_view (&campo)[4],
                   ChiaviAlias& chiavi) {
    const std::string proprio(senzaBlank(campoRubrica(inUtf8(campo[0]))));
    const std::string cognome(senzaBlank(campoRubrica(inUtf8(campo[1]))));
    std::string nome = proprio;
    if (!nome.empty() && !cognome.empty()) nome += ' ';
    nome += cognome;
    const std::string base = chiaveDa(nome);
    // First name and surname as a message shows them, unless a reader splitting that name
    // (dividiNomeVisualizzato) would not get them back and the surname first would.
    if (!proprio.empty() && !cognome.empty()) {
        const NomeDiviso diretto = dividiNomeVisualizzato(nome);
        const std::string invertito = cognome + ", " + proprio;
        const NomeDiviso rovescio = dividiNomeVisualizzato(invertito);
        if ((diretto.nome != proprio || diretto.cognome != cognome) && rovescio.nome == proprio &&
            rovescio.cognome == cognome)
            nome = invertito;
    }
    const std::string email = inUtf8(campo[3]);
    for (const std::string_view indirizzo : indirizziDelCampo(email)) {
        if (!indirizzoLeggibile(indirizzo)) continue;
        std::string chiave = base;
        if (chiave.empty()) chiave = chiaveDa(indirizzo.substr(0, indirizzo.find('@')));
        if (chiave.empty()) chiave = "contatto";
        if (chiavi.date.count(chiave) > 0) {
            // The numbers tried for this key go on from where they stopped, so that many
            // namesakes cost one try each.
            unsigned& numero = chiavi.numeri.try_emplace(chiave, 2).first->second;
            const std::string radice = chiave;
            do chiave = radice + '-' + std::to_string(numero++);
            while (chiavi.date.count(chiave) > 0);
        }
        uscita += "alias ";
        uscita += chiave;
        uscita += ' ';
        if (nome.empty()) {
            aggiungiSicuro(uscita, indirizzo);
        } else {
            aggiungiSicuro(uscita, nomeIndirizzo(nome));
            uscita += " <";
            aggiungiSicuro(uscita, indirizzo);
            uscita += '>';
        }
        uscita += '\n';
        chiavi.date.insert(std::move(chiave));
    }
}
