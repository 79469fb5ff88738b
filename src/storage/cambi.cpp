/*
 * Folds changed lines into a list and carries that list to and from a small text file beside the
 * book. notaCambio works on the list in memory; salvaCambi turns it into text through testoCambi
 * and replaces the file, and caricaCambi reads it back through leggiTestoCambi. The caller owns
 * the list, and loading empties it first, so changes noted before a load are lost from it.
 */
#include "storage/cambi.h"

#include <algorithm>
#include <new>

#include "storage/disco.h"

namespace {

constexpr std::string_view intestazione = "rubrica-modifiche 1";

}  // namespace

void notaCambio(std::vector<Cambio>& cambi, std::string_view prima, std::string_view dopo) {
    if (prima == dopo) return;
    // Searched from the end, so the latest entry ending in `prima` is extended: with a to b noted,
    // b to c leaves a to c.
    const auto precedente = std::find_if(cambi.rbegin(), cambi.rend(),
                                         [&](const Cambio& c) { return c.dopo == prima; });
    if (precedente == cambi.rend()) {
        cambi.push_back({std::string(prima), std::string(dopo)});
        return;
    }
    if (precedente->prima == dopo) {
        // base() of a reverse iterator lies one place past its element, so stepping on first makes
        // it land on the entry to erase.
        cambi.erase(std::next(precedente).base());
        return;
    }
    precedente->dopo = dopo;
}

std::string nomeFileSincro(const std::string& nomeRubrica, std::string_view suffisso) {
    const std::size_t separatore = nomeRubrica.find_last_of(separatoriCartella());
    // Without a separator the whole name is the base: "rubrica.txt" gives ".rubrica.txt.sincro",
    // and "d/rubrica.txt" gives "d/.rubrica.txt.sincro".
    const std::size_t base = separatore == std::string::npos ? 0 : separatore + 1;
    std::string nome = nomeRubrica.substr(0, base) + "." + nomeRubrica.substr(base) + ".sincro";
    nome += suffisso;
    return nome;
}

std::string nomeFileCambi(const std::string& nomeRubrica) {
    return nomeFileSincro(nomeRubrica, ".modifiche");
}

void aggiungiCampoSincro(std::string& uscita, std::string_view valore) {
    for (const char c : valore) {
        switch (c) {
            case '\\': uscita += "\\\\"; break;
            case '\t': uscita += "\\t"; break;
            case '\n': uscita += "\\n"; break;
            case '\r': uscita += "\\r"; break;
            default: uscita += c; break;
        }
    }
}

bool leggiCampoSincro(std::string_view testo, std::string& valore) {
    valore.clear();
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if (testo[i] != '\\') {
            valore += testo[i];
            continue;
        }
        // Moves on to the letter after the backslash; a backslash that ends the field has none,
        // and is refused before it is read.
        if (++i == testo.size()) return false;
        switch (testo[i]) {
            case '\\': valore += '\\'; break;
            case 't': valore += '\t'; break;
            case 'n': valore += '\n'; break;
            case 'r': valore += '\r'; break;
            default: return false;
        }
    }
    return true;
}

std::string testoCambi(const std::vector<Cambio>& cambi) {
    std::string testo(intestazione);
    testo += '\n';
    for (const Cambio& c : cambi) {
        aggiungiCampoSincro(testo, c.prima);
        testo += '\t';
        aggiungiCampoSincro(testo, c.dopo);
        testo += '\n';
    }
    return testo;
}

bool leggiTestoCambi(std::string_view testo, std::vector<Cambio>& cambi) {
    cambi.clear();
    // Lines end in a line feed, a CR before it dropped (Windows writes text so); a CR
    // inside a value is written escaped. A last line without its end is damage: the file is
    // written whole or not at all.
    const auto prossimaRiga = [&](std::string_view& riga) {
        const auto fine = testo.find('\n');
        if (fine == std::string_view::npos) return false;
        riga = testo.substr(0, fine);
        testo.remove_prefix(fine + 1);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        return true;
    };
    std::string_view riga;
    if (!prossimaRiga(riga) || riga != intestazione) return false;
    while (!testo.empty()) {
        if (!prossimaRiga(riga)) return false;
        // Tabs inside values are written escaped, so the first raw one is the separator.
        const auto tab = riga.find('\t');
        if (tab == std::string_view::npos) return false;
        Cambio c;
        if (!leggiCampoSincro(riga.substr(0, tab), c.prima) ||
            !leggiCampoSincro(riga.substr(tab + 1), c.dopo))
            return false;
        cambi.push_back(std::move(c));
    }
    return true;
}

bool caricaCambi(const std::string& nomeRubrica, std::vector<Cambio>& cambi) {
    cambi.clear();
    const std::string nome = nomeFileCambi(nomeRubrica);
    std::string testo;
    if (!leggiTutto(nome, testo)) {
        IdentitaFile identita;
        // A failed read counts as no changes only when the name has no identity and cannot be
        // opened; otherwise false keeps an unreadable file from passing for an empty list.
        return !identitaFile(nome, identita) && !fileLeggibile(nome);
    }
    if (leggiTestoCambi(testo, cambi)) return true;
    // The parser may have stored the lines before the bad one; a partial list must not reach the
    // caller.
    cambi.clear();
    return false;
}

bool salvaCambi(const std::string& nomeRubrica, const std::vector<Cambio>& cambi) {
    // The name and text are built inside the try too, before the file is touched.
    try {
        // It holds contacts: readable by nobody the book is not readable by.
        return sostituisciFileRiservato(nomeFileCambi(nomeRubrica), testoCambi(cambi),
                                        nomeRubrica);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
