// The one-pass queries are held to the list: the book loaded as the program loads it, then
// walked record by record with the field match written out (or the same match on folded
// text).

#include "storage/scansione.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../tests/modello.h"
#include "contact/elenco.h"
#include "contact/numeri.h"
#include "contact/valori.h"
#include "storage/rubrica.h"
#include "testo/accenti.h"
#include "testo/maiuscole.h"
#include "testo/utf8.h"

namespace {

std::u32string piegato(std::string_view t) {
    std::u32string u;
    for (std::size_t i = 0; i < t.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(t.substr(i), punto);
        u += n == 0 ? char32_t{0x110000} + static_cast<unsigned char>(t[i]) : piegaMaiuscole(punto);
        i += n == 0 ? 1 : n;
    }
    return u;
}

std::string voce(std::size_t posizione, std::string_view nome, std::string_view cognome,
                 std::string_view telefono, std::string_view email) {
    return std::to_string(posizione) + '|' + std::string(cognome) + '|' + std::string(nome) + '|' +
           std::string(telefono) + '|' + std::string(email);
}

// The records the list finds, as "position|surname|name|telephone|e-mail"; nullopt-like
// `compatibile` false when the loader refuses the text.
struct Risposta {
    bool compatibile = false;
    std::vector<std::string> voci;
    bool operator==(const Risposta&) const = default;
};

// The book loaded as the program loads it: its contacts in list order, none when refused.
struct Libro {
    bool compatibile = false;
    std::vector<Contatto> contatti;
};

Libro caricato(std::string testo) {
    if (testo.starts_with("\xEF\xBB\xBF")) testo.erase(0, 3);  // as the reader drops it
    Libro libro;
    VetC elenco;
    libro.compatibile = caricaTesto(testo, elenco, false);
    for (std::size_t i = 0; i < elenco.size(); ++i) libro.contatti.push_back(elenco[i]);
    return libro;
}

Risposta dallElenco(const Libro& libro, const std::string& cercato, Maiuscole maiuscole) {
    Risposta r;
    r.compatibile = libro.compatibile;
    const std::u32string q = piegato(cercato);
    for (std::size_t i = 0; i < libro.contatti.size(); ++i) {
        const Contatto& c = libro.contatti[i];
        // The field match, written out: the text inside one of the four fields.
        const std::string campi[] = {c.getCognome(), c.getNome(), c.getTelefono(), c.getEmail()};
        const bool trovato = std::any_of(std::begin(campi), std::end(campi), [&](const std::string& f) {
            return maiuscole == Maiuscole::Distinte ? f.find(cercato) != std::string::npos
                                                    : piegato(f).find(q) != std::u32string::npos;
        });
        if (trovato)
            r.voci.push_back(voce(i, c.getNome(), c.getCognome(), c.getTelefono(), c.getEmail()));
    }
    return r;
}

Risposta dalTesto(const std::string& testo, const std::string& cercato, Maiuscole maiuscole) {
    Risposta r;
    std::vector<RigaTrovata> trovati;
    r.compatibile = cercaNelTesto(testo, cercato, maiuscole, true, trovati);
    if (!r.compatibile) return r;
    for (const RigaTrovata& t : trovati)
        r.voci.push_back(voce(t.posizione, t.campo[0], t.campo[1], t.campo[2], t.campo[3]));
    return r;
}

}  // namespace

// Random books (bad lines, CR LF, a last line without its line end, NUL bytes, equal keys,
// keys longer than a block) and texts that fall across a ";", on the CR the reader drops, on
// half a character, or nowhere.
TEST(CercaNelTesto, FindsWhatTheLoadedListFindsAtTheSamePositions) {
    std::mt19937 gen(2227);
    const std::string ricerche[] = {"a",  "A",      "x",      "xx",         "\r",
                                    "b\r", "a\r",   "\xc3",   "\xc3\xa8",   "\xc3\x88",
                                    "1",  ";",      "a;",     ";altro",     std::string(1, '\0'),
                                    "",   "ultima", "riga",   std::string(12, 'x'), "\n"};
    int rifiutati = 0;
    for (int prova = 0; prova < 1500; ++prova) {
        std::string testo = libroCasuale(gen);
        if (gen() % 10 == 0) testo.insert(0, "\xEF\xBB\xBF");
        const Libro libro = caricato(testo);
        for (const std::string& cercato : ricerche)
            for (const Maiuscole m : {Maiuscole::Distinte, Maiuscole::Ignorate})
                ASSERT_EQ(dalTesto(testo, cercato, m), dallElenco(libro, cercato, m))
                    << "prova " << prova << " '" << cercato << "' "
                    << (m == Maiuscole::Ignorate ? "ignoring case" : "");
        rifiutati += libro.compatibile ? 0 : 1;
    }
    EXPECT_GT(rifiutati, 30);  // the incompatible books were really exercised
}

// A larger book whose surnames share their first bytes in every way (equal, one a prefix of
// another, the same first two bytes), so that positions are counted both by prefix and by
// whole keys.
TEST(CercaNelTesto, CountsPositionsInALargeBook) {
    const char* const cognomi[] = {"", "R", "Ro", "Ros", "Rossi", "ROSSI", "Rossini", "Rosa",
                                   "Romano", "Bianchi", "Ricci", "Rò", "Zeta", "rossi"};
    const char* const nomi[] = {"", "Anna", "Mario", "Maria", "mario", "Luca"};
    std::mt19937 gen(5);
    std::string testo;
    for (int i = 0; i < 4000; ++i) {
        testo += nomi[gen() % std::size(nomi)];
        testo += ';';
        testo += cognomi[gen() % std::size(cognomi)];
        testo += ';' + std::to_string(i) + ';';
        if (gen() % 3 != 0) testo += "p" + std::to_string(gen() % 50) + "@x.it";
        testo += '\n';
    }
    const Libro libro = caricato(testo);
    for (const std::string cercato : {"Ross", "ross", "Mario", "@x", "7", "Rò", "RÒ", "nessuno"})
        for (const Maiuscole m : {Maiuscole::Distinte, Maiuscole::Ignorate})
            EXPECT_EQ(dalTesto(testo, cercato, m), dallElenco(libro, cercato, m)) << cercato;
}

namespace {

// The forgiving query written out on the loaded list: every word's plain form inside the
// plain form of one place of the record, or a number holding the digits.
Risposta paroleDallElenco(const Libro& libro, const std::string& cercato, Perdono dove) {
    Risposta r;
    r.compatibile = libro.compatibile;
    const std::vector<std::string> parole = parolePiane(cercato);
    const std::string cifre = dove == Perdono::Campi ? cifreCercate(cercato) : "";
    for (std::size_t i = 0; i < libro.contatti.size(); ++i) {
        const Contatto& c = libro.contatti[i];
        std::vector<std::string> luoghi = {c.getNome(), c.getCognome(), c.getTelefono()};
        const std::string email = c.getEmail();
        if (dove == Perdono::Campi)
            luoghi.push_back(email);
        else
            for (const std::string_view indirizzo : indirizziDelCampo(email))
                luoghi.emplace_back(indirizzo);
        const bool parolaPerParola =
            std::all_of(parole.begin(), parole.end(), [&](const std::string& parola) {
                return std::any_of(luoghi.begin(), luoghi.end(), [&](const std::string& l) {
                    return inPiano(l).find(parola) != std::string::npos;
                });
            });
        if (parolaPerParola || (!cifre.empty() && numeroConCifre(c.getTelefono(), cifre)))
            r.voci.push_back(voce(i, c.getNome(), c.getCognome(), c.getTelefono(), email));
    }
    return r;
}

Risposta paroleDalTesto(const std::string& testo, const std::string& cercato, Perdono dove) {
    Risposta r;
    std::vector<RigaTrovata> trovati;
    r.compatibile = cercaParoleNelTesto(testo, dove, cercato, true, trovati);
    if (!r.compatibile) return r;
    for (const RigaTrovata& t : trovati)
        r.voci.push_back(voce(t.posizione, t.campo[0], t.campo[1], t.campo[2], t.campo[3]));
    return r;
}

// A field of names, numbers and addresses in every form: accents precomposed and combining,
// letters written plainly, lists, a cut character, long runs.
std::string campoDiParole(std::mt19937& gen) {
    static const std::string pezzi[] = {
        "Mario", "MARIO", "Niccol\xc3\xb2", "Niccolo\xcc\x80", "M\xc3\xbcller",
        "MU\xcc\x88LLER", "Stra\xc3\x9f\x65", "Dell\xe2\x80\x99", "x", " ", ",", ", ",
        "0176 ", "1234", "+39 ", "0039", "-", "\xc3", "\r", std::string(20, 'y'), "@b.it",
        "\xce\xa3", "k"};
    std::string t;
    const int n = static_cast<int>(gen() % 5);
    for (int i = 0; i < n; ++i) t += pezzi[gen() % std::size(pezzi)];
    return t;
}

}  // namespace

// Random books of such fields (a bad line now and then, CR LF, a last line without its line
// end) and queries of several words, accents and numbers in every form.
TEST(CercaParoleNelTesto, FindsWhatTheWordsFindOnTheLoadedList) {
    std::mt19937 gen(2029);
    const std::string ricerche[] = {
        "mario",  "MÜLLER" /* UTF-8 in the source */, "muller", "mu\xcc\x88ller", "niccolo",
        "NICCOLÒ", "strasse", "ss", "dell' mario", "1234 0176", "01761234", "+39 1234",
        "0039 0176", "y", std::string(18, 'y'), "x,", ",", "\xc3", "", " ", "\xcc\x80",
        "\xcf\x83", "K", "it b@ mario"};
    int rifiutati = 0;
    int trovati = 0;
    for (int prova = 0; prova < 800; ++prova) {
        std::string testo;
        const int quante = static_cast<int>(gen() % 25);
        for (int i = 0; i < quante; ++i) {
            if (gen() % 80 == 0) {
                testo += campoDiParole(gen) + "\n";  // one field: incompatible
                continue;
            }
            testo += campoDiParole(gen) + ';' + campoDiParole(gen) + ';' + campoDiParole(gen) +
                     ';' + campoDiParole(gen) + (gen() % 6 == 0 ? ";a@c.it" : "");
            testo += gen() % 10 == 0 ? "\r\n" : "\n";
        }
        if (gen() % 3 == 0) testo += "Mario;Rossi;1234;m@b.it";  // no line end
        const Libro libro = caricato(testo);
        for (const std::string& cercato : ricerche)
            for (const Perdono dove : {Perdono::Indirizzi, Perdono::Campi}) {
                const Risposta attesa = paroleDallElenco(libro, cercato, dove);
                ASSERT_EQ(paroleDalTesto(testo, cercato, dove), attesa)
                    << "prova " << prova << " '" << cercato << "' "
                    << (dove == Perdono::Campi ? "fields" : "addresses");
                trovati += static_cast<int>(attesa.voci.size());
            }
        rifiutati += libro.compatibile ? 0 : 1;
    }
    EXPECT_GT(rifiutati, 30);    // the incompatible books were really exercised
    EXPECT_GT(trovati, 10000);  // and the queries found records
}

// A book of more than a mebibyte is walked in pieces at once, for the numbers and for the
// positions: each piece's records and counts must come back whole, at their places.
TEST(CercaParoleNelTesto, FindsInALargeBookWhatTheListFinds) {
    const char* const cognomi[] = {"Rossi", "ROSSI", "Rossini", "Rò", "Bianchi", "M\xc3\xbcller", "Zeta"};
    const char* const nomi[] = {"Mario", "maria", "Niccol\xc3\xb2", "Anna"};
    std::mt19937 gen(31);
    std::string testo;
    while (testo.size() < std::size_t{1300} * 1024) {
        // One draw a statement: the order of the draws is the same with every compiler.
        testo += nomi[gen() % std::size(nomi)];
        testo += ';';
        testo += cognomi[gen() % std::size(cognomi)];
        const std::string gruppo = "0" + std::to_string(100 + gen() % 900);
        const std::string resto = std::to_string(10000 + gen() % 90000);
        testo.append(";").append(gruppo).append(" ").append(resto);
        if (gen() % 7 == 0) testo += ", +39 333 " + std::to_string(gen() % 1000);
        testo += ";p" + std::to_string(gen() % 50) + "@x.it\n";
    }
    // The number looked for: the first group and the start of the second of the telephone of
    // the first line past the book's middle, taken from the text as it came out.
    const std::size_t mezzo = testo.find('\n', testo.size() / 2) + 1;
    const std::size_t campo = testo.find(';', testo.find(';', mezzo) + 1) + 1;
    const std::size_t blank = testo.find(' ', campo);
    const std::string numero = testo.substr(campo, blank - campo) + testo.substr(blank + 1, 2);
    const Libro libro = caricato(testo);
    const std::string ricerche[] = {numero.substr(0, 4) + " " + numero.substr(4), numero, "+39 333 12",
                                    "rossi mario", "muller", "niccolo 7"};
    for (const std::string& cercato : ricerche)
        for (const Perdono dove : {Perdono::Indirizzi, Perdono::Campi}) {
            const Risposta attesa = paroleDallElenco(libro, cercato, dove);
            EXPECT_EQ(paroleDalTesto(testo, cercato, dove), attesa) << cercato;
            if (dove == Perdono::Campi) {
                EXPECT_FALSE(attesa.voci.empty()) << cercato;
            }
        }
}
