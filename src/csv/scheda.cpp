/*
 * Turns the values that a reader gathered from one record into a contact, and gives readers the
 * tools to cut text into lines and fields. Candidates collected through proponi are put in order
 * and joined into one telephone and one e-mail field; aggiungiScheda then settles the name and
 * either stores the contact or counts the record as without data. accoda merges one such result
 * into another.
 */
#include "csv/scheda.h"

#include <algorithm>
#include <utility>

#include "contact/nomi.h"
#include "contact/valori.h"
#include "testo/utf8.h"

void proponi(std::vector<Candidato>& candidati, std::string valore, Rango rango) {
    if (!valore.empty()) candidati.push_back({std::move(valore), rango});
}

namespace {

// The values of `candidati` with the best first, the others in their order.
std::vector<std::string> primoIlMigliore(const std::vector<Candidato>& candidati) {
    std::vector<std::string> valori;
    // With no candidates min_element returns end(), which must not be dereferenced below.
    if (candidati.empty()) return valori;
    // The strict comparison keeps the earliest among equal ranks: A Altro, B Cellulare, C
    // Cellulare come out as B, A, C.
    const auto migliore = std::min_element(
        candidati.begin(), candidati.end(),
        [](const Candidato& a, const Candidato& b) { return a.rango < b.rango; });
    valori.push_back(migliore->valore);
    for (auto c = candidati.begin(); c != candidati.end(); ++c)
        if (c != migliore) valori.push_back(c->valore);
    return valori;
}

}  // namespace

std::string campoTelefoni(const std::vector<Candidato>& candidati) {
    return unisciNumeri(primoIlMigliore(candidati));
}

std::string campoEmail(const std::vector<Candidato>& candidati) {
    return unisciIndirizzi(primoIlMigliore(candidati));
}

void aggiungiScheda(SchedaLetta scheda, SchedeVCard& schede) {
    // Both fields are joined before the name is chosen, because ripeteUnValore compares the name
    // with them.
    std::string telefono = campoTelefoni(scheda.telefoni);
    std::string email = campoEmail(scheda.email);
    if (scheda.nome.empty() && scheda.cognome.empty()) {
        // A name that only repeats the telephone or the e-mail is what writers put there for
        // want of a name: it names no one.
        const std::string& intero = scheda.nomeIntero;
        if (!intero.empty() && !ripeteUnValore(intero, telefono, email)) {
            NomeDiviso diviso = dividiNomeVisualizzato(intero);
            scheda.nome = std::move(diviso.nome);
            scheda.cognome = std::move(diviso.cognome);
        } else if (!scheda.organizzazione.empty()) {
            scheda.cognome = std::move(scheda.organizzazione);
        } else {
            scheda.nome = std::move(scheda.soprannome);
        }
    }
    // Tested after the fallbacks, so an organisation or a nickname alone is enough to make a
    // contact.
    if (scheda.nome.empty() && scheda.cognome.empty() && telefono.empty() && email.empty())
        ++schede.senzaDati;
    else
        schede.contatti.emplace_back(std::move(scheda.nome), std::move(scheda.cognome),
                                     std::move(telefono), std::move(email));
}

// The returned line is a view into the caller's text, which must outlive it. An empty `testo`
// gives an empty line too, so a loop has to stop on `testo` itself.
std::string_view staccaLinea(std::string_view& testo, bool& aCapo) {
    const std::size_t fine = testo.find('\n');
    aCapo = fine != std::string_view::npos;
    std::string_view linea = testo.substr(0, fine);
    // For "a\r\nb", `fine` is 2: "b" remains and the line is "a" once its CR is dropped.
    testo.remove_prefix(aCapo ? fine + 1 : testo.size());
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    return linea;
}

std::string_view staccaLinea(std::string_view& testo) {
    bool aCapo = false;
    return staccaLinea(testo, aCapo);
}

std::string_view senzaBlank(std::string_view testo) {
    while (!testo.empty() && (testo.front() == ' ' || testo.front() == '\t')) testo.remove_prefix(1);
    while (!testo.empty() && (testo.back() == ' ' || testo.back() == '\t')) testo.remove_suffix(1);
    return testo;
}

std::string campoLetto(std::string_view valore) { return std::string(senzaBlank(campoRubrica(valore))); }

std::string erroreRiga(std::size_t numero, std::string_view problema) {
    return "riga " + std::to_string(numero) + ": " + std::string(problema);
}

void accoda(SchedeVCard lette, SchedeVCard& schede) {
    schede.contatti.insert(schede.contatti.end(), std::make_move_iterator(lette.contatti.begin()),
                           std::make_move_iterator(lette.contatti.end()));
    // Added after the insertion, so an insertion that throws leaves the count untouched.
    schede.senzaDati += lette.senzaDati;
}
