#include "csv/ldif.h"

#include <array>
#include <cstdint>
#include <vector>

#include "contact/valori.h"
#include "csv/scheda.h"
#include "testo/utf8.h"

namespace {

constexpr std::string_view alfabeto =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 digit; -1 for any other byte.
int cifra64(char c) {
    const std::size_t dove = alfabeto.find(c);
    return dove == std::string_view::npos ? -1 : static_cast<int>(dove);
}

// Decodes base64 `testo` (blanks between the digits allowed, "=" padding at the end) into
// `byte`; false when it is not base64.
bool decodifica64(std::string_view testo, std::string& byte) {
    byte.clear();
    std::uint32_t accumulo = 0;
    int bit = 0;
    std::size_t cifre = 0;
    std::size_t uguali = 0;
    for (const char c : testo) {
        if (c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++uguali;
            continue;
        }
        const int valore = cifra64(c);
        if (valore < 0 || uguali > 0) return false;
        ++cifre;
        accumulo = (accumulo << 6) | static_cast<std::uint32_t>(valore);
        bit += 6;
        if (bit >= 8) {
            bit -= 8;
            byte += static_cast<char>((accumulo >> bit) & 0xFF);
        }
    }
    return cifre % 4 != 1 && uguali <= 2 && (uguali == 0 || (cifre + uguali) % 4 == 0);
}

void aggiungi64(std::string& uscita, std::string_view byte) {
    std::size_t i = 0;
    for (; i + 3 <= byte.size(); i += 3) {
        const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i + 1])) << 8 |
                                static_cast<unsigned char>(byte[i + 2]);
        for (int s = 18; s >= 0; s -= 6) uscita += alfabeto[(n >> s) & 0x3F];
    }
    const std::size_t resto = byte.size() - i;
    if (resto == 0) return;
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i])) << 16;
    if (resto == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i + 1])) << 8;
    uscita += alfabeto[(n >> 18) & 0x3F];
    uscita += alfabeto[(n >> 12) & 0x3F];
    uscita += resto == 2 ? alfabeto[(n >> 6) & 0x3F] : '=';
    uscita += '=';
}

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minuscole(std::string_view testo) {
    std::string uscita(testo);
    for (char& c : uscita) c = minuscola(c);
    return uscita;
}

bool iniziaCon(std::string_view testo, std::string_view inizio) {
    if (testo.size() < inizio.size()) return false;
    for (std::size_t i = 0; i < inizio.size(); ++i)
        if (minuscola(testo[i]) != inizio[i]) return false;
    return true;
}

// One logical line of an entry (folded lines joined) and the number of its first line.
struct Linea {
    std::string testo;
    std::size_t numero;
};

// A value as a book field: UTF-8 (Windows-1252 where it is not), made one the book can
// hold, without the blanks around it.
std::string campo(std::string_view valore) {
    const std::string utf8 = utf8Valido(valore) ? std::string(valore) : utf8DaWindows1252(valore);
    return campoLetto(utf8);
}

// Reads one entry's lines into `schede`. False, with `errore` set, when a line is not an
// attribute and its value.
bool leggiVoce(const std::vector<Linea>& linee, SchedeVCard& schede, std::string& errore) {
    SchedaLetta scheda;
    std::string visualizzato;
    bool conDn = false;
    bool gruppo = false;
    std::string valore;
    for (const Linea& linea : linee) {
        const std::string_view testo = linea.testo;
        const std::size_t duePunti = testo.find(':');
        if (duePunti == std::string_view::npos || duePunti == 0) {
            errore = erroreRiga(linea.numero, "riga LDIF senza attributo e ':'");
            return false;
        }
        std::string nome = minuscole(testo.substr(0, std::min(duePunti, testo.find(';'))));
        std::string_view resto = testo.substr(duePunti + 1);
        if (!resto.empty() && resto.front() == '<') continue;  // a URL: nothing is fetched
        const bool in64 = !resto.empty() && resto.front() == ':';
        if (in64) resto.remove_prefix(1);
        while (!resto.empty() && resto.front() == ' ') resto.remove_prefix(1);
        if (in64) {
            if (!decodifica64(resto, valore)) {
                errore = erroreRiga(linea.numero, "valore base64 non valido");
                return false;
            }
        } else {
            valore.assign(resto);
        }
        if (nome == "dn") {
            conDn = true;
        } else if (!conDn) {
            continue;  // "version:", or a search's trailer ("search:", "result:")
        } else if (nome == "changetype") {
            // A change record: only an addition describes an entry.
            if (minuscole(senzaBlank(valore)) != "add") return true;
        } else if (nome == "objectclass") {
            const std::string classe = minuscole(senzaBlank(valore));
            if (classe == "groupofnames" || classe == "groupofuniquenames") gruppo = true;
        } else if (nome == "givenname" || nome == "gn") {
            if (scheda.nome.empty()) scheda.nome = campo(valore);
        } else if (nome == "sn" || nome == "surname") {
            if (scheda.cognome.empty()) scheda.cognome = campo(valore);
        } else if (nome == "cn" || nome == "commonname") {
            if (scheda.nomeIntero.empty()) scheda.nomeIntero = campo(valore);
        } else if (nome == "displayname") {
            if (visualizzato.empty()) visualizzato = campo(valore);
        } else if (nome == "o" || nome == "organizationname") {
            if (scheda.organizzazione.empty()) scheda.organizzazione = campo(valore);
        } else if (nome == "mail") {
            proponi(scheda.email, campo(valore), Rango::Principale);
        } else if (nome == "mozillasecondemail") {
            proponi(scheda.email, campo(valore), Rango::Altro);
        } else if (nome == "mobile") {
            proponi(scheda.telefoni, campo(valore), Rango::Cellulare);
        } else if (nome == "telephonenumber" || nome == "homephone") {
            proponi(scheda.telefoni, campo(valore), Rango::Altro);
        } else if (nome == "facsimiletelephonenumber" || nome == "pager") {
            proponi(scheda.telefoni, campo(valore), Rango::Fax);
        }
    }
    // An entry without a dn is no entry; a group's members are entries of their own.
    if (!conDn || gruppo) return true;
    if (scheda.nomeIntero.empty()) scheda.nomeIntero = std::move(visualizzato);
    aggiungiScheda(std::move(scheda), schede);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

// True when `valore` may be written as it is: printable ASCII, not starting with a blank,
// ":" or "<" nor ending with a blank (RFC 2849's SAFE-STRING, and its advice on a last
// blank).
bool sicuro(std::string_view valore) {
    for (const char c : valore) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) return false;
    }
    return valore.empty() ||
           (valore.front() != ' ' && valore.front() != ':' && valore.front() != '<' && valore.back() != ' ');
}

constexpr std::size_t larghezzaLDIF = 76;  // bytes a line holds, its folds' space included

// True when `linea`, folded, would give a line of blanks alone: a reader takes it for the
// empty line that ends an entry (as this program's own does).
bool piegaInBianco(std::string_view linea) {
    for (std::size_t da = larghezzaLDIF; da < linea.size(); da += larghezzaLDIF - 1)
        if (linea.substr(da, larghezzaLDIF - 1).find_first_not_of(' ') == std::string_view::npos)
            return true;
    return false;
}

// Appends the line "nome: valore" (or "nome:: BASE64" where the value is not safe as it is,
// or its folds would leave a line of blanks), folded at 76 bytes, and its line end.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void aggiungiRiga(std::string& uscita, std::string_view nome, std::string_view valore) {
    std::string linea(nome);
    linea += ": ";
    linea += valore;
    if (!sicuro(valore) || piegaInBianco(linea)) {
        linea.assign(nome);
        linea += ":: ";
        aggiungi64(linea, valore);
    }
    std::string_view resto = linea;
    uscita += resto.substr(0, larghezzaLDIF);
    resto.remove_prefix(std::min(resto.size(), larghezzaLDIF));
    while (!resto.empty()) {
        uscita += "\n ";
        uscita += resto.substr(0, larghezzaLDIF - 1);
        resto.remove_prefix(std::min(resto.size(), larghezzaLDIF - 1));
    }
    uscita += '\n';
}

// `valore` as an attribute value in a distinguished name (RFC 4514): the characters with a
// meaning there escaped by a backslash, a first "#" or blank and a last blank too.
std::string valoreDn(std::string_view valore) {
    std::string uscita;
    for (std::size_t i = 0; i < valore.size(); ++i) {
        const char c = valore[i];
        const bool primo = i == 0;
        const bool ultimo = i + 1 == valore.size();
        if (c == '\0') {
            uscita += "\\00";
            continue;
        }
        if (std::string_view(",+\"\\<>;=").find(c) != std::string_view::npos ||
            (primo && (c == '#' || c == ' ')) || (ultimo && c == ' '))
            uscita += '\\';
        uscita += c;
    }
    return uscita;
}

}  // namespace

bool eLDIF(std::string_view testo) {
    while (!testo.empty()) {
        std::string_view linea = staccaLinea(testo);
        if (senzaBlank(linea).empty() || linea.front() == '#') continue;
        // RFC 2849 knows only version 1: a vCard's "VERSION:3.0" is not this.
        return iniziaCon(linea, "dn:") ||
               (iniziaCon(linea, "version:") && senzaBlank(linea.substr(8)) == "1");
    }
    return false;
}

bool leggiLDIF(std::string_view testo, SchedeVCard& schede, std::string& errore) {
    SchedeVCard lette;
    std::vector<Linea> linee;
    bool commento = false;  // the logical line being read is a comment
    bool conDn = false;     // the entry being read has its dn
    std::size_t numero = 0;
    while (!testo.empty()) {
        ++numero;
        std::string_view linea = staccaLinea(testo);
        // A line of blanks alone ends an entry, as an empty one does: as a folded line it
        // would add nothing, and an editor may have left blanks on an empty line.
        const bool vuota = senzaBlank(linea).empty();
        if (!vuota && linea.front() == ' ') {
            // The rest of the line before, folded.
            if (!commento && !linee.empty()) linee.back().testo.append(linea.substr(1));
            continue;
        }
        commento = !vuota && linea.front() == '#';
        if (commento) continue;
        // An entry ends at an empty line, or where the next one's dn starts without one.
        const bool dn = !vuota && iniziaCon(linea, "dn:");
        if (vuota || (dn && conDn)) {
            if (!leggiVoce(linee, lette, errore)) return false;
            linee.clear();
            conDn = false;
            if (vuota) continue;
        }
        conDn = conDn || dn;
        linee.push_back({std::string(linea), numero});
    }
    if (!leggiVoce(linee, lette, errore)) return false;
    accoda(std::move(lette), schede);
    return true;
}

void aggiungiLDIF(std::string& uscita, const std::string_view (&campo)[4]) {
    const std::string nome = inUtf8(campo[0]);
    const std::string cognome = inUtf8(campo[1]);
    const std::string telefono = inUtf8(campo[2]);
    const std::string email = inUtf8(campo[3]);
    const std::vector<std::string_view> indirizzi = indirizziDelCampo(email);
    // The name shown: first name and surname; for a contact without them what else names it.
    std::string cn = nome;
    if (!nome.empty() && !cognome.empty()) cn += ' ';
    cn += cognome;
    if (cn.empty()) cn = indirizzi.empty() ? telefono : std::string(indirizzi[0]);
    std::string dn = "cn=" + valoreDn(cn);
    if (!indirizzi.empty()) dn += ",mail=" + valoreDn(indirizzi[0]);
    aggiungiRiga(uscita, "dn", dn);
    for (const std::string_view classe :
         {"top", "person", "organizationalPerson", "inetOrgPerson", "mozillaAbPersonAlpha"})
        aggiungiRiga(uscita, "objectclass", classe);
    if (!nome.empty()) aggiungiRiga(uscita, "givenName", nome);
    if (!cognome.empty()) aggiungiRiga(uscita, "sn", cognome);
    if (!cn.empty()) aggiungiRiga(uscita, "cn", cn);
    if (!indirizzi.empty()) aggiungiRiga(uscita, "mail", indirizzi[0]);
    if (indirizzi.size() > 1) aggiungiRiga(uscita, "mozillaSecondEmail", indirizzi[1]);
    if (!telefono.empty()) aggiungiRiga(uscita, "telephoneNumber", telefono);
    uscita += '\n';
}
