/*
 * Recognises an abook file and turns its numbered sections into contacts. leggiAbook goes through
 * the text line by line, filling one SchedaLetta from the keys of the current section and handing
 * it over when the next section or the end of the text closes it. Contacts gather in a local list
 * that reaches the caller's only once every line has been accepted.
 */
#include "csv/abook.h"

#include <utility>

#include "csv/scheda.h"
#include "testo/utf8.h"

namespace {

// The name of the section that `linea` opens ("[0]": "0"), or false when it opens none.
bool sezione(std::string_view linea, std::string_view& nome) {
    linea = senzaBlank(linea);
    // The size test comes first because front and back need a non-empty view. "[]" passes with an
    // empty name, which numerata then refuses.
    if (linea.size() < 2 || linea.front() != '[' || linea.back() != ']') return false;
    nome = senzaBlank(linea.substr(1, linea.size() - 2));
    return true;
}

bool numerata(std::string_view nome) {
    if (nome.empty()) return false;
    for (const char c : nome)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the line "key=value" of a contact's section into `scheda`.
void leggiChiave(std::string_view linea, SchedaLetta& scheda) {
    // The caller must have found a "=" in the line: without one, uguale + 1 would wrap to 0. The
    // first "=" divides, so "notes=a=b" has the value "a=b".
    const std::size_t uguale = linea.find('=');
    const std::string_view chiave = senzaBlank(linea.substr(0, uguale));
    std::string_view valore = linea.substr(uguale + 1);
    if (chiave == "name") {
        scheda.nomeIntero = campoLetto(valore);
    } else if (chiave == "nick") {
        scheda.soprannome = campoLetto(valore);
    } else if (chiave == "email") {
        for (;;) {
            const std::size_t virgola = valore.find(',');
            proponi(scheda.email, campoLetto(valore.substr(0, virgola)), Rango::Altro);
            // The piece is offered before this test, so the last address, or the only one, is
            // taken too.
            if (virgola == std::string_view::npos) break;
            valore.remove_prefix(virgola + 1);
        }
    } else if (chiave == "mobile") {
        proponi(scheda.telefoni, campoLetto(valore), Rango::Cellulare);
    } else if (chiave == "phone") {
        proponi(scheda.telefoni, campoLetto(valore), Rango::Principale);
    } else if (chiave == "workphone") {
        proponi(scheda.telefoni, campoLetto(valore), Rango::Altro);
    } else if (chiave == "fax") {
        proponi(scheda.telefoni, campoLetto(valore), Rango::Fax);
    }
}

}  // namespace

bool eAbook(std::string_view testo) {
    while (!testo.empty()) {
        std::string_view linea = staccaLinea(testo);
        linea = senzaBlank(linea);
        if (linea.empty() || linea.front() == '#') continue;
        std::string_view nome;
        // The first line with content settles the answer. sezione must run first, as it sets nome.
        return sezione(linea, nome) && (nome == "format" || numerata(nome));
    }
    return false;
}

bool leggiAbook(std::string_view testo, SchedeVCard& schede, std::string& errore) {
    SchedeVCard lette;
    SchedaLetta scheda;
    bool inContatto = false;
    std::size_t numero = 0;
    while (!testo.empty()) {
        // Counted before blank lines and comments are skipped, so that errors give the line's
        // place in the file.
        ++numero;
        std::string_view linea = staccaLinea(testo);
        const std::string_view pieno = senzaBlank(linea);
        if (pieno.empty() || pieno.front() == '#') continue;
        std::string_view nome;
        if (sezione(pieno, nome)) {
            // The exchange leaves an empty scheda, so nothing carries over into the next contact.
            if (inContatto) aggiungiScheda(std::exchange(scheda, SchedaLetta()), lette);
            inContatto = numerata(nome);
            continue;
        }
        const std::size_t uguale = linea.find('=');
        // Checked outside contacts too: a line without "=" under "[format]" also fails the whole
        // read.
        if (uguale == std::string_view::npos) {
            errore = erroreRiga(numero, "riga senza '=' ne' sezione");
            return false;
        }
        if (inContatto) leggiChiave(linea, scheda);
    }
    // No further section line closes the last contact, so it is added here.
    if (inContatto) aggiungiScheda(std::move(scheda), lette);
    accoda(std::move(lette), schede);
    return true;
}
