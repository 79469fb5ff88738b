#include "commands/comandi.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "console/console.h"

bool corrisponde(const Contatto& contatto, std::string_view testo) {
    return contatto.getCognome().find(testo) != std::string::npos ||
           contatto.getNome().find(testo) != std::string::npos ||
           contatto.getTelefono().find(testo) != std::string::npos ||
           contatto.getEmail().find(testo) != std::string::npos;
}

std::size_t prossimaCorrispondenza(const VetC& elenco, std::size_t da, std::string_view testo) {
    // A typed search text is never empty and holds no ";" and no line feed: then one walk
    // through the list's text finds every match at once. Any other text is matched field
    // by field.
    if (testo.empty() || testo.find_first_of(";\n") != std::string_view::npos) {
        for (std::size_t i = da; i < elenco.size(); ++i)
            if (corrisponde(elenco[i], testo)) return i;
        return elenco.size();
    }
    const std::vector<std::size_t>& posizioni = elenco.posizioniCon(testo);
    const auto dopo = std::lower_bound(posizioni.begin(), posizioni.end(), da);
    return dopo == posizioni.end() ? elenco.size() : *dopo;
}

namespace {

// The add dialogue; for modify, `attuale` holds the values each field offers at a terminal.
// Returns the contact stored.
Contatto chiediContatto(VetC& elenco, bool& modificato, const Contatto* attuale) {
    auto campo = [attuale](std::string_view richiesta, const std::string& valore) {
        return attuale == nullptr ? leggiRigaValida(richiesta, TipoRiga::Valore)
                                  : leggiValoreOfferto(richiesta, valore);
    };
    const Contatto vuoto("", "", "", "");
    const Contatto& offerto = attuale == nullptr ? vuoto : *attuale;
    Contatto nuovo("", "", "", "");
    nuovo.setNome(campo("\n\tNome : ", offerto.getNome()));
    nuovo.setCognome(campo("\tCognome : ", offerto.getCognome()));
    nuovo.setTelefono(campo("\tTelefono : ", offerto.getTelefono()));
    nuovo.setEmail(campo("\tE-Mail : ", offerto.getEmail()));
    inserisciOrdinato(elenco, nuovo);
    modificato = true;
    return nuovo;
}

// The address-book line of `c`, as the list holds it.
std::string rigaDi(const Contatto& c) {
    return c.getNome() + ';' + c.getCognome() + ';' + c.getTelefono() + ';' + c.getEmail();
}

// Rows on the screen above a command's results: the title, and for a search its prompt with
// the line typed after it.
constexpr std::size_t righeTitolo = 2;
constexpr std::size_t righeRicerca = righeTitolo + 4;

}  // namespace

void aggiungiContatto(VetC& elenco, bool& modificato) {
    (void)chiediContatto(elenco, modificato, nullptr);
}

void visualizzaElenco(const VetC& elenco) {
    titolo();
    const bool terminale = uscitaInterattiva();
    mostraTesto(righeTitolo, [&](std::ostream& uscita) {
        for (std::size_t i = 0; i < elenco.size(); ++i)
            uscita << "\n\n\tcontatto n." << i << '\n' << testoSchermo(elenco[i], terminale);
        uscita << "\n\n\ttotale contatti : " << elenco.size();
    });
    pausa();
}

void cercaContatto(const VetC& elenco) {
    titolo();
    const std::string temp = leggiRigaValida(
        "\n\n\tNome , cognome , telefono , o email del contatto da cercare :\n\t",
        TipoRiga::Ricerca);
    const bool terminale = uscitaInterattiva();
    mostraTesto(righeRicerca, [&](std::ostream& uscita) {
        std::size_t conto = 0;
        for (std::size_t i = prossimaCorrispondenza(elenco, 0, temp); i < elenco.size();
             i = prossimaCorrispondenza(elenco, i + 1, temp)) {
            uscita << "\n\tn." << i << testoSchermo(elenco[i], terminale) << '\n';
            ++conto;
        }
        uscita << "\n\tContatti trovati : " << conto;
    });
    pausa();
}

namespace {

// What modify and delete say; the procedure is the same.
struct Testi {
    const char* richiesta;
    const char* domanda;
    const char* conferma;
    const char* rifiutato;
    const char* nonTrovato;
};

constexpr Testi testiModifica{
    "\n\n\tNome , cognome , telefono o email del contatto da modificare :\n\t",
    "\n\tModificare questo contatto (s / n) ? ", "\n\tContatto modificato !!",
    "\n\n\tNessun contatto Modificato !!", "\n\n\tNessun contatto trovato !!"};

constexpr Testi testiElimina{
    "\n\n\tNome , cognome , telefono o email del contatto da eliminare :\n\t",
    "\n\tEliminare questo contatto (s / n) ? ", "\n\tContatto eliminato !!",
    "\n\n\tNessun contatto eliminato !!", "\n\n\tNessun contatto tovato !!"};

// Offers each matching contact in list order; on the first 's' removes it (and, for modify,
// inserts the newly typed record and notes the change in `*cambi`), sets `modificato` and
// confirms. `cambi` is null for delete.
void scegliERimuovi(VetC& elenco, bool& modificato, const Testi& testi,
                    std::vector<Cambio>* cambi) {
    titolo();
    const std::string temp = leggiRigaValida(testi.richiesta, TipoRiga::Ricerca);
    const bool terminale = uscitaInterattiva();
    bool trovato = false;
    for (std::size_t i = prossimaCorrispondenza(elenco, 0, temp); i < elenco.size();
         i = prossimaCorrispondenza(elenco, i + 1, temp)) {
        std::cout << "\n\tn." << i << testoSchermo(elenco[i], terminale) << '\n' << testi.domanda;
        trovato = true;
        if (!rispostaSiNo()) continue;
        std::cout << '\n';
        const Contatto vecchio = elenco[i];  // the values modify offers again
        const VetC::Tolto tolto = elenco.erase(i);
        if (cambi != nullptr) {
            Contatto nuovo("", "", "", "");
            try {
                nuovo = chiediContatto(elenco, modificato, &vecchio);
            } catch (...) {
                // The new values never came (input ended, the program was stopped, memory ran
                // out): the old record goes back where it was.
                elenco.rimetti(i, tolto);
                throw;
            }
            notaCambio(*cambi, rigaDi(vecchio), rigaDi(nuovo));
        } else {
            modificato = true;
        }
        std::cout << testi.conferma;
        pausa();
        return;
    }
    std::cout << (trovato ? testi.rifiutato : testi.nonTrovato);
    pausa();
}

}  // namespace

void modificaContatto(VetC& elenco, bool& modificato, std::vector<Cambio>& cambi) {
    scegliERimuovi(elenco, modificato, testiModifica, &cambi);
}

void eliminaContatto(VetC& elenco, bool& modificato) {
    scegliERimuovi(elenco, modificato, testiElimina, nullptr);
}
