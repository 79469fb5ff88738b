#include "csv/csv.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "contact/nomi.h"
#include "contact/valori.h"
#include "csv/abook.h"
#include "csv/alias.h"
#include "csv/ldif.h"
#include "csv/scheda.h"
#include "testo/decodifica.h"
#include "testo/utf8.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Header names

struct Voce {
    std::string_view chiave;  // the name as chiave() leaves it
    Campo campo;
    Rango rango;
};

// The names the exports of mail services, mail programs, phones and hand-made spreadsheets
// give their columns, in English and Italian, reduced to their letters. Numbers are not part
// of the name: "Phone 2 - Value" is "phonevalue", "E-mail 3 Address" is "emailaddress".
constexpr Voce voci[] = {
    {"firstname", Campo::Nome, Rango::Altro},
    {"givenname", Campo::Nome, Rango::Altro},
    {"first", Campo::Nome, Rango::Altro},
    {"nome", Campo::Nome, Rango::Altro},
    {"nomeproprio", Campo::Nome, Rango::Altro},

    {"lastname", Campo::Cognome, Rango::Altro},
    {"familyname", Campo::Cognome, Rango::Altro},
    {"surname", Campo::Cognome, Rango::Altro},
    {"last", Campo::Cognome, Rango::Altro},
    {"cognome", Campo::Cognome, Rango::Altro},

    {"name", Campo::NomeCompleto, Rango::Altro},
    {"displayname", Campo::NomeCompleto, Rango::Altro},
    {"fullname", Campo::NomeCompleto, Rango::Altro},
    {"nomecompleto", Campo::NomeCompleto, Rango::Altro},
    {"nomevisualizzato", Campo::NomeCompleto, Rango::Altro},

    {"nomeecognome", Campo::NomeECognome, Rango::Altro},
    {"nomecognome", Campo::NomeECognome, Rango::Altro},
    {"nominativo", Campo::NomeECognome, Rango::Altro},
    {"contatto", Campo::NomeECognome, Rango::Altro},
    {"cognomeenome", Campo::CognomeENome, Rango::Altro},
    {"cognomenome", Campo::CognomeENome, Rango::Altro},

    {"organizationname", Campo::Organizzazione, Rango::Altro},
    {"organisationname", Campo::Organizzazione, Rango::Altro},
    {"organization", Campo::Organizzazione, Rango::Altro},
    {"organisation", Campo::Organizzazione, Rango::Altro},
    {"company", Campo::Organizzazione, Rango::Altro},
    {"companyname", Campo::Organizzazione, Rango::Altro},
    {"organizzazione", Campo::Organizzazione, Rango::Altro},
    {"societa", Campo::Organizzazione, Rango::Altro},
    {"azienda", Campo::Organizzazione, Rango::Altro},
    {"ditta", Campo::Organizzazione, Rango::Altro},
    {"ragionesociale", Campo::Organizzazione, Rango::Altro},

    {"mobile", Campo::Telefono, Rango::Cellulare},
    {"mobilephone", Campo::Telefono, Rango::Cellulare},
    {"mobilenumber", Campo::Telefono, Rango::Cellulare},
    {"cellphone", Campo::Telefono, Rango::Cellulare},
    {"cell", Campo::Telefono, Rango::Cellulare},
    {"cellular", Campo::Telefono, Rango::Cellulare},
    {"cellulare", Campo::Telefono, Rango::Cellulare},
    {"telefonocellulare", Campo::Telefono, Rango::Cellulare},
    {"numerocellulare", Campo::Telefono, Rango::Cellulare},
    {"telcellulare", Campo::Telefono, Rango::Cellulare},
    {"ncellulare", Campo::Telefono, Rango::Cellulare},

    {"primaryphone", Campo::Telefono, Rango::Principale},
    {"primary", Campo::Telefono, Rango::Principale},
    {"mainphone", Campo::Telefono, Rango::Principale},
    {"telefonoprincipale", Campo::Telefono, Rango::Principale},

    {"phone", Campo::Telefono, Rango::Altro},
    {"phonevalue", Campo::Telefono, Rango::Altro},
    {"phonenumber", Campo::Telefono, Rango::Altro},
    {"telephone", Campo::Telefono, Rango::Altro},
    {"tel", Campo::Telefono, Rango::Altro},
    {"telefono", Campo::Telefono, Rango::Altro},
    {"numeroditelefono", Campo::Telefono, Rango::Altro},
    {"numerotelefono", Campo::Telefono, Rango::Altro},
    {"ntelefono", Campo::Telefono, Rango::Altro},
    {"ntel", Campo::Telefono, Rango::Altro},
    {"homephone", Campo::Telefono, Rango::Altro},
    {"businessphone", Campo::Telefono, Rango::Altro},
    {"workphone", Campo::Telefono, Rango::Altro},
    {"otherphone", Campo::Telefono, Rango::Altro},
    {"home", Campo::Telefono, Rango::Altro},
    {"work", Campo::Telefono, Rango::Altro},
    {"other", Campo::Telefono, Rango::Altro},
    {"carphone", Campo::Telefono, Rango::Altro},
    {"radiophone", Campo::Telefono, Rango::Altro},
    {"assistantsphone", Campo::Telefono, Rango::Altro},
    {"callback", Campo::Telefono, Rango::Altro},
    {"companymainphone", Campo::Telefono, Rango::Altro},
    {"isdn", Campo::Telefono, Rango::Altro},
    {"ttytddphone", Campo::Telefono, Rango::Altro},
    {"telefonoufficio", Campo::Telefono, Rango::Altro},
    {"telufficio", Campo::Telefono, Rango::Altro},
    {"telefonolavoro", Campo::Telefono, Rango::Altro},
    {"telefonocasa", Campo::Telefono, Rango::Altro},
    {"telcasa", Campo::Telefono, Rango::Altro},
    {"telefonoabitazione", Campo::Telefono, Rango::Altro},
    {"telefonoaziendale", Campo::Telefono, Rango::Altro},
    {"altrotelefono", Campo::Telefono, Rango::Altro},

    {"fax", Campo::Telefono, Rango::Fax},
    {"faxnumber", Campo::Telefono, Rango::Fax},
    {"businessfax", Campo::Telefono, Rango::Fax},
    {"homefax", Campo::Telefono, Rango::Fax},
    {"otherfax", Campo::Telefono, Rango::Fax},
    {"numerofax", Campo::Telefono, Rango::Fax},
    {"faxufficio", Campo::Telefono, Rango::Fax},
    {"faxabitazione", Campo::Telefono, Rango::Fax},
    {"faxcasa", Campo::Telefono, Rango::Fax},
    {"pager", Campo::Telefono, Rango::Fax},
    {"pagernumber", Campo::Telefono, Rango::Fax},
    {"cercapersone", Campo::Telefono, Rango::Fax},
    {"numerocercapersone", Campo::Telefono, Rango::Fax},

    {"primaryemail", Campo::Email, Rango::Principale},
    {"emailprincipale", Campo::Email, Rango::Principale},

    {"email", Campo::Email, Rango::Altro},
    {"mail", Campo::Email, Rango::Altro},
    {"emailaddress", Campo::Email, Rango::Altro},
    {"emailvalue", Campo::Email, Rango::Altro},
    {"secondaryemail", Campo::Email, Rango::Altro},
    {"alternateemail", Campo::Email, Rango::Altro},
    {"postaelettronica", Campo::Email, Rango::Altro},
    {"indirizzoemail", Campo::Email, Rango::Altro},
    {"indirizzomail", Campo::Email, Rango::Altro},
    {"indirizzopostaelettronica", Campo::Email, Rango::Altro},
    {"indirizzodipostaelettronica", Campo::Email, Rango::Altro},
    {"emailsecondaria", Campo::Email, Rango::Altro},

    {"phonetype", Campo::TipoTelefono, Rango::Altro},
    {"phonelabel", Campo::TipoTelefono, Rango::Altro},
    {"tipotelefono", Campo::TipoTelefono, Rango::Altro},
    {"telefonotipo", Campo::TipoTelefono, Rango::Altro},
    {"telefonoetichetta", Campo::TipoTelefono, Rango::Altro},
    {"etichettatelefono", Campo::TipoTelefono, Rango::Altro},

    {"emailtype", Campo::TipoEmail, Rango::Altro},
    {"emaillabel", Campo::TipoEmail, Rango::Altro},
    {"tipoemail", Campo::TipoEmail, Rango::Altro},
    {"emailtipo", Campo::TipoEmail, Rango::Altro},
    {"emailetichetta", Campo::TipoEmail, Rango::Altro},
    {"etichettaemail", Campo::TipoEmail, Rango::Altro},
};

// The Latin-1 letters U+00C0 to U+00FF without their accents, in lower case; 0 for the two
// signs among them.
constexpr std::string_view latino1 =
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";

// A header or type cell reduced to what identifies it.
struct Chiave {
    std::string lettere;  // in lower case, without accents
    std::string cifre;
};

// The letters and the digits of `testo`; everything else is left out.
Chiave chiave(std::string_view testo) {
    Chiave c;
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        i += n == 0 ? 1 : n;
        if (n == 0) continue;
        if (punto >= '0' && punto <= '9') c.cifre += static_cast<char>(punto);
        else if (punto >= 'a' && punto <= 'z') c.lettere += static_cast<char>(punto);
        else if (punto >= 'A' && punto <= 'Z') c.lettere += static_cast<char>(punto - 'A' + 'a');
        else if (punto >= 0xC0 && punto <= 0xFF && latino1[punto - 0xC0] != '\0')
            c.lettere += latino1[punto - 0xC0];
    }
    return c;
}

bool contiene(std::string_view testo, std::string_view parte) {
    return testo.find(parte) != std::string_view::npos;
}

// What a type cell ("Mobile", "* Work", "Cellulare", "Fax ufficio") says of the value beside
// it; Altro when it says none of these. A leading "*" marks the primary one.
Rango rangoTipo(std::string_view tipo) {
    tipo = senzaBlank(tipo);
    const std::string lettere = chiave(tipo).lettere;
    if (contiene(lettere, "mobile") || contiene(lettere, "cell")) return Rango::Cellulare;
    if (contiene(lettere, "fax") || contiene(lettere, "pager") || contiene(lettere, "cercapersone"))
        return Rango::Fax;
    if (tipo.starts_with("*") || contiene(lettere, "primary") || contiene(lettere, "principale") ||
        contiene(lettere, "main") || contiene(lettere, "pref"))
        return Rango::Principale;
    return Rango::Altro;
}

// ---------------------------------------------------------------------------------------------
// Records

// Where a reader is in a text: the byte, and how many line ends it has passed.
struct Cursore {
    std::size_t pos = 0;
    std::size_t righe = 0;
};

// Moves `c` past the line end (CR LF, LF or a lone CR) at its position; returns its length.
std::size_t passaFineRiga(std::string_view testo, Cursore& c) {
    const std::size_t n = testo[c.pos] == '\r' && c.pos + 1 < testo.size() && testo[c.pos + 1] == '\n' ? 2 : 1;
    c.pos += n;
    ++c.righe;
    return n;
}

// Reads the record at `c` of `testo`, its fields separated by `separatore`, into `celle`,
// RFC 4180 style: a field that starts with a double quote (blanks before it aside) runs to
// the next lone one, holding separators, line breaks and doubled quotes; a quote anywhere
// else is a character. `c` moves past the record's line end. False when a quoted field is
// still open at the end.
bool leggiRecord(std::string_view testo, char separatore, Cursore& c, std::vector<std::string>& celle) {
    celle.clear();
    std::string cella;
    bool virgolette = false;
    while (c.pos < testo.size()) {
        const char b = testo[c.pos];
        if (virgolette) {
            if (b == '"' && c.pos + 1 < testo.size() && testo[c.pos + 1] == '"') {
                cella += '"';
                c.pos += 2;
            } else if (b == '"') {
                virgolette = false;
                ++c.pos;
            } else if (b == '\r' || b == '\n') {
                const std::size_t inizio = c.pos;
                cella.append(testo.substr(inizio, passaFineRiga(testo, c)));
            } else {
                cella += b;
                ++c.pos;
            }
        } else if (b == '\r' || b == '\n') {
            passaFineRiga(testo, c);
            celle.push_back(std::move(cella));
            return true;
        } else if (b == separatore) {
            celle.push_back(std::move(cella));
            cella.clear();
            ++c.pos;
        } else if (b == '"' && senzaBlank(cella).empty()) {
            virgolette = true;
            cella.clear();
            ++c.pos;
        } else {
            cella += b;
            ++c.pos;
        }
    }
    if (virgolette) return false;
    celle.push_back(std::move(cella));
    return true;
}

// A cell as a book field: made one the book can hold, without the blanks around it and
// without the "'" a spreadsheet puts before a value that would otherwise be a formula.
std::string pulito(std::string_view cella) {
    std::string valore(senzaBlank(campoRubrica(cella)));
    if (valore.size() >= 2 && valore[0] == '\'' && contiene("=+-@", std::string_view(&valore[1], 1)))
        valore.erase(0, 1);
    return valore;
}

// The separators a header may use, tried in this order.
constexpr std::array<char, 3> separatori = {',', ';', '\t'};

// The header of a CSV file: the columns, the separator found from them, and for each
// telephone or e-mail column the type column of the same kind and number (npos: none).
struct Testata {
    char separatore = ',';
    std::vector<Colonna> colonne;
    std::vector<std::size_t> tipi;
    std::size_t inizio = 0;  // where it starts: after a line "sep=X", if there is one
    std::size_t riga = 1;    // the number of its line
};

// The separator that a first line "sep=X" names, as spreadsheets write it; 0 for any other
// line. A quote cannot be one, since it opens quoted cells.
char separatoreDichiarato(std::string_view primaRiga) {
    if (primaRiga.size() != 5 || primaRiga[4] == '"') return 0;
    std::string inizio(primaRiga.substr(0, 4));
    for (char& c : inizio)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return inizio == "sep=" ? primaRiga[4] : '\0';
}

// True when some column of `testata` feeds a name, an organisation, a telephone or an
// e-mail: a header of types and unknown names alone leaves every row without data.
bool colonneConDati(const Testata& testata) {
    return std::any_of(testata.colonne.begin(), testata.colonne.end(), [](const Colonna& c) {
        return c.campo != Campo::Nessuno && c.campo != Campo::TipoTelefono && c.campo != Campo::TipoEmail;
    });
}

void accoppiaTipi(Testata& testata) {
    const std::vector<Colonna>& colonne = testata.colonne;
    testata.tipi.assign(colonne.size(), std::string_view::npos);
    for (std::size_t i = 0; i < colonne.size(); ++i) {
        const Campo campo = colonne[i].campo;
        if (campo != Campo::Telefono && campo != Campo::Email) continue;
        const Campo tipo = campo == Campo::Telefono ? Campo::TipoTelefono : Campo::TipoEmail;
        for (std::size_t j = 0; j < colonne.size(); ++j)
            if (colonne[j].campo == tipo && colonne[j].numero == colonne[i].numero) {
                testata.tipi[i] = j;
                break;
            }
    }
}

// True when the first line of `testo` is a CSV header, read into `testata`: split at the
// separator that gives the most known column names, it must name at least two known columns,
// or one with no other name beside it. A line of one column has no separator at all. After
// a first line "sep=X" the header is the second line, split at X, whatever it names.
bool trovaTestata(std::string_view testo, Testata& testata) {
    std::string_view primaRiga = testo.substr(0, testo.find_first_of("\r\n"));
    const char dichiarato = separatoreDichiarato(primaRiga);
    std::array<char, 3> provati = separatori;
    std::size_t quanti = provati.size();
    if (dichiarato != 0) {
        Cursore dopo{primaRiga.size(), 0};
        if (dopo.pos < testo.size()) passaFineRiga(testo, dopo);
        testata.inizio = dopo.pos;
        testata.riga = 2;
        testo.remove_prefix(dopo.pos);
        primaRiga = testo.substr(0, testo.find_first_of("\r\n"));
        provati[0] = dichiarato;
        quanti = 1;
    }
    std::size_t migliori = 0;
    std::vector<std::string> celle;
    for (std::size_t k = 0; k < quanti; ++k) {
        const char separatore = provati[k];
        Cursore c;
        if (!leggiRecord(primaRiga, separatore, c, celle)) continue;
        std::vector<Colonna> colonne;
        std::size_t note = 0;
        std::size_t ignote = 0;
        for (const std::string& cella : celle) {
            colonne.push_back(colonna(cella));
            if (colonne.back().campo != Campo::Nessuno) ++note;
            else if (!senzaBlank(cella).empty()) ++ignote;
        }
        if (dichiarato != 0) {
            testata.separatore = separatore;
            testata.colonne = std::move(colonne);
            accoppiaTipi(testata);
            return true;
        }
        const bool testataValida = note >= 2 || (note == 1 && ignote == 0);
        if (!testataValida || note < migliori ||
            (note == migliori && colonne.size() <= testata.colonne.size()))
            continue;
        migliori = note;
        // A single column is no reason to split its values at anything: a line end is never
        // a separator, since it ends the record first.
        testata.separatore = colonne.size() == 1 ? '\n' : separatore;
        testata.colonne = std::move(colonne);
    }
    accoppiaTipi(testata);
    return migliori > 0 || dichiarato != 0;
}

// Appends to `candidati` each value of a cell, ranked `rango`: one service writes several
// joined by " ::: ".
void proponiCella(std::string_view cella, Rango rango, std::vector<Candidato>& candidati) {
    constexpr std::string_view giunto = " ::: ";
    for (;;) {
        const std::size_t fine = cella.find(giunto);
        proponi(candidati, pulito(cella.substr(0, fine)), rango);
        if (fine == std::string_view::npos) break;
        cella.remove_prefix(fine + giunto.size());
    }
}

// Appends the contact of a row, or counts it as one without data.
void aggiungiContatto(std::string nome, std::string cognome, std::string completo,
                      std::string organizzazione, std::string telefono, std::string email,
                      SchedeVCard& schede) {
    if (cognome.empty() && nome.empty()) {
        // As for a card with no name: the whole name unless it only repeats the telephone or
        // the e-mail, else the organisation.
        const bool nomeVero = !completo.empty() && !ripeteUnValore(completo, telefono, email);
        cognome = nomeVero ? std::move(completo) : std::move(organizzazione);
    }
    if (nome.empty() && cognome.empty() && telefono.empty() && email.empty()) ++schede.senzaDati;
    else schede.contatti.emplace_back(std::move(nome), std::move(cognome), std::move(telefono),
                                      std::move(email));
}

// A whole name taken apart at its blanks: the last word the surname and the words before it
// the first name, or, with `cognomePrima`, the first word the surname and the others the
// first name; the words of the first name one blank apart. A single word is the surname.
NomeDiviso dividiIntero(std::string_view intero, bool cognomePrima) {
    std::vector<std::string_view> parole;
    for (std::size_t i = 0; i < intero.size();) {
        if (intero[i] == ' ' || intero[i] == '\t') {
            ++i;
            continue;
        }
        const std::size_t fine = std::min(intero.find_first_of(" \t", i), intero.size());
        parole.push_back(intero.substr(i, fine - i));
        i = fine;
    }
    NomeDiviso diviso;
    if (parole.empty()) return diviso;
    const std::size_t quale = cognomePrima ? 0 : parole.size() - 1;
    diviso.cognome = parole[quale];
    for (std::size_t k = 0; k < parole.size(); ++k) {
        if (k == quale) continue;
        if (!diviso.nome.empty()) diviso.nome += ' ';
        diviso.nome += parole[k];
    }
    return diviso;
}

// The contact of one row under `testata`.
void leggiRiga(const Testata& testata, const std::vector<std::string>& celle, SchedeVCard& schede) {
    const std::vector<Colonna>& colonne = testata.colonne;
    // The first non-empty value of each kind of name column, in the order of Campo: first
    // name, surname, whole name, organisation, whole name first name first, whole name
    // surname first.
    std::string nomi[6];
    std::vector<Candidato> telefoni;
    std::vector<Candidato> email;
    for (std::size_t i = 0; i < colonne.size() && i < celle.size(); ++i) {
        const Colonna& c = colonne[i];
        switch (c.campo) {
            case Campo::Nome:
            case Campo::Cognome:
            case Campo::NomeCompleto:
            case Campo::Organizzazione:
            case Campo::NomeECognome:
            case Campo::CognomeENome: {
                std::string& nome = nomi[static_cast<int>(c.campo) - static_cast<int>(Campo::Nome)];
                if (nome.empty()) nome = pulito(celle[i]);
                break;
            }
            case Campo::Telefono:
            case Campo::Email: {
                // A type written beside the value says what it is; else the column's name.
                Rango rango = c.rango;
                const std::size_t tipo = testata.tipi[i];
                if (tipo < celle.size() && !senzaBlank(celle[tipo]).empty()) rango = rangoTipo(celle[tipo]);
                proponiCella(celle[i], rango, c.campo == Campo::Telefono ? telefoni : email);
                break;
            }
            case Campo::Nessuno:
            case Campo::TipoTelefono:
            case Campo::TipoEmail:
                break;
        }
    }
    std::string telefono = campoTelefoni(telefoni);
    std::string indirizzo = campoEmail(email);
    // A whole name in two words' order, where the row names no one otherwise, unless it
    // only repeats a telephone or an e-mail.
    for (const int k : {4, 5}) {
        if (!nomi[0].empty() || !nomi[1].empty()) break;
        if (nomi[k].empty() || ripeteUnValore(nomi[k], telefono, indirizzo)) continue;
        NomeDiviso diviso = dividiIntero(nomi[k], k == 5);
        nomi[0] = std::move(diviso.nome);
        nomi[1] = std::move(diviso.cognome);
    }
    aggiungiContatto(std::move(nomi[0]), std::move(nomi[1]), std::move(nomi[2]), std::move(nomi[3]),
                     std::move(telefono), std::move(indirizzo), schede);
}

std::string riga(std::size_t numero, std::string_view problema) {
    return "riga " + std::to_string(numero) + ": " + std::string(problema);
}

// Every row of a CSV text under its header; false when the header gives no row any data.
bool leggiCSV(std::string_view testo, const Testata& testata, SchedeVCard& schede, std::string& errore) {
    if (!colonneConDati(testata)) {
        errore = riga(testata.riga, "formato sconosciuto (ne' vCard ne' CSV)");
        return false;
    }
    std::vector<std::string> celle;
    Cursore c{testata.inizio, testata.riga - 1};
    leggiRecord(testo, testata.separatore, c, celle);  // the header, read before
    while (c.pos < testo.size()) {
        const std::size_t numero = c.righe + 1;
        if (!leggiRecord(testo, testata.separatore, c, celle)) {
            errore = riga(numero, "virgolette aperte e mai chiuse");
            return false;
        }
        // An empty line is no row.
        if (celle.size() == 1 && senzaBlank(celle[0]).empty()) continue;
        leggiRiga(testata, celle, schede);
    }
    return true;
}

// Lines in the book's own format, as the loader reads them: three ";" end the first three
// fields and the e-mail runs to the line end (a field holding a ";" written anew as the list
// of its addresses); a last line without its line end that has fewer than three ";" is a
// file cut short, and is left out.
bool leggiRighe(std::string_view testo, SchedeVCard& schede, std::string& errore) {
    std::size_t numero = 0;
    while (!testo.empty()) {
        ++numero;
        bool aCapo = false;
        std::string_view linea = staccaLinea(testo, aCapo);
        std::string_view campi[4];
        int trovati = 0;
        for (; trovati < 3; ++trovati) {
            const std::size_t separatore = linea.find(';');
            if (separatore == std::string_view::npos) break;
            campi[trovati] = linea.substr(0, separatore);
            linea.remove_prefix(separatore + 1);
        }
        if (trovati < 3) {
            if (!aCapo) break;
            errore = riga(numero, "formato sconosciuto (ne' vCard ne' CSV)");
            return false;
        }
        campi[3] = linea;
        // The fields as this program wrote them: no spreadsheet was there to add a guard or
        // blanks, so only what a field cannot hold goes. An e-mail field that holds a ";"
        // must be written anew: as the list of its addresses.
        std::string email = campi[3].find(';') == std::string_view::npos
                                ? campoRubrica(campi[3])
                                : unisciIndirizzi({campoRubrica(campi[3])});
        aggiungiContatto(campoRubrica(campi[0]), campoRubrica(campi[1]), {}, {},
                         campoRubrica(campi[2]), std::move(email), schede);
    }
    return true;
}

}  // namespace

Colonna colonna(std::string_view intestazione) {
    Chiave c = chiave(intestazione);
    for (const Voce& voce : voci)
        if (voce.chiave == c.lettere) return {voce.campo, voce.rango, std::move(c.cifre)};
    return {};
}

bool leggiContatti(std::string_view byte, SchedeVCard& schede, std::string& errore) {
    std::string daUtf16;
    if (decodificaUtf16(byte, daUtf16)) byte = daUtf16;
    if (byte.starts_with(marcaUtf8)) byte.remove_prefix(marcaUtf8.size());
    // CSV in any 8-bit set but UTF-8 is taken as Windows-1252, what spreadsheets and mail
    // programs write there; a vCard names its own set, value by value.
    const std::string testo = utf8Valido(byte) ? std::string(byte) : daWindows1252(byte);
    SchedeVCard lette;
    Testata testata;
    if (eLDIF(testo)) {
        if (!leggiLDIF(testo, lette, errore)) return false;
    } else if (eAlias(testo)) {
        if (!leggiAlias(testo, lette, errore)) return false;
    } else if (eAbook(testo)) {
        if (!leggiAbook(testo, lette, errore)) return false;
    } else if (trovaTestata(testo, testata)) {
        if (!leggiCSV(testo, testata, lette, errore)) return false;
    } else if (!leggiVCard(byte, lette, ValoriVCard::Divisi) && !leggiRighe(testo, lette, errore)) {
        return false;
    }
    schede.contatti.insert(schede.contatti.end(), std::make_move_iterator(lette.contatti.begin()),
                           std::make_move_iterator(lette.contatti.end()));
    schede.senzaDati += lette.senzaDati;
    return true;
}

bool fileDaImportare(std::string_view byte) {
    std::string daUtf16;
    if (decodificaUtf16(byte, daUtf16)) byte = daUtf16;
    if (byte.starts_with(marcaUtf8)) byte.remove_prefix(marcaUtf8.size());
    const std::size_t inizio = byte.find_first_not_of(" \t\r\n");
    if (inizio == std::string_view::npos) return false;
    std::string_view prima = byte.substr(inizio, byte.find_first_of("\r\n", inizio) - inizio);
    while (!prima.empty() && (prima.back() == ' ' || prima.back() == '\t')) prima.remove_suffix(1);
    if (prima.size() == 11) {
        std::string maiuscola(prima);
        for (char& c : maiuscola)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (maiuscola == "BEGIN:VCARD") return true;
    }
    // The header is read from the first line as it stands, blank lines before it included,
    // as leggiContatti reads it.
    const std::string riga(byte.substr(0, byte.find_first_of("\r\n")));
    const std::string testo = utf8Valido(riga) ? riga : daWindows1252(riga);
    Testata testata;
    if (!trovaTestata(testo, testata)) return false;
    std::size_t note = 0;
    for (const Colonna& c : testata.colonne)
        if (c.campo != Campo::Nessuno) ++note;
    return note >= 2 || std::count(testo.begin(), testo.end(), ';') < 3;
}
