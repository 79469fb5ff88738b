#include "storage/scansione.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "contact/elenco.h"
#include "contact/numeri.h"
#include "storage/righe.h"
#include "testo/accenti.h"
#include "testo/blocchi.h"
#include "testo/filo.h"
#include "testo/ricerca.h"
#include "testo/utf8.h"

namespace {


// The first ";" or line feed from `p` on, before `fine`, or `fine`. Sixteen bytes at a time:
// the comparison's bytes, read as two numbers, put the first one found in the lowest bits.
const char* prossimoSegno(const char* p, const char* fine) {
    if constexpr (std::endian::native == std::endian::little) {
        const Blocco pv = ripetuto(';');
        const Blocco lf = ripetuto('\n');
        for (; fine - p >= 16; p += 16) {
            const Blocco a = carica(p);
            const auto uguali = (a == pv) | (a == lf);
            std::uint64_t meta[2];
            std::memcpy(meta, &uguali, sizeof meta);
            if (meta[0] != 0) return p + std::countr_zero(meta[0]) / 8;
            if (meta[1] != 0) return p + 8 + std::countr_zero(meta[1]) / 8;
        }
    }
    for (; p < fine; ++p)
        if (*p == ';' || *p == '\n') return p;
    return fine;
}

const char* rigaDopo(const char* p, const char* fine) {
    const void* a = std::memchr(p, '\n', static_cast<std::size_t>(fine - p));
    return a == nullptr ? fine : static_cast<const char*>(a);
}

// Runs lavoro(k) for k from `da` to `a` at once, all but one on threads of their own; a
// std::bad_alloc on one of those sets `memoria`.
template <typename Lavoro>
void aGruppi(std::size_t da, std::size_t a, const Lavoro& lavoro, std::atomic<bool>& memoria) {
    if (a - da == 1) {
        lavoro(da);
        return;
    }
    const std::size_t mezzo = da + (a - da) / 2;
    insieme([&] { aGruppi(da, mezzo, lavoro, memoria); },
            [&] {
                try {
                    aGruppi(mezzo, a, lavoro, memoria);
                } catch (const std::bad_alloc&) {
                    memoria = true;
                }
            });
}

// Runs lavoro(k) for every k below `n` at once, and throws std::bad_alloc, once all are done,
// when one of them ran out of memory.
template <typename Lavoro>
void ognuno(std::size_t n, const Lavoro& lavoro) {
    std::atomic<bool> memoria{false};
    aGruppi(0, n, lavoro, memoria);
    if (memoria) throw std::bad_alloc();
}

// From these many bytes on, a walk over every line of a book is made in two pieces at once,
// and in four.
constexpr std::size_t dueParti = std::size_t{64} * 1024;
constexpr std::size_t quattroParti = std::size_t{1024} * 1024;

// The starts of the pieces of whole lines a walk over `inizio` to `fine` is made in, the
// end last.
std::vector<const char*> pezzi(const char* inizio, const char* fine) {
    const auto lunghezza = static_cast<std::size_t>(fine - inizio);
    const std::size_t parti = lunghezza >= quattroParti ? 4 : lunghezza >= dueParti ? 2 : 1;
    std::vector<const char*> inizi{inizio};
    for (std::size_t k = 1; k < parti; ++k) {
        const char* p = std::max(inizi.back(), inizio + lunghezza * k / parti);
        while (p < fine && p > inizio && p[-1] != '\n') ++p;
        inizi.push_back(p);
    }
    inizi.push_back(fine);
    return inizi;
}

// The three ";" that end the first three fields of `linea` (without its line feed), found in
// one walk. False when it has fewer.
bool separatori(std::string_view linea, const char* (&pv)[3]) {
    const char* p = linea.data();
    const char* const a = p + linea.size();
    for (const char*& s : pv) {
        s = prossimoSegno(p, a);
        if (s == a) return false;
        p = s + 1;
    }
    return true;
}

// The four fields of `linea` (without its line feed), whose three ";" are `pv`: the e-mail
// runs to the line end, one CR before it dropped.
void campiDi(std::string_view linea, const char* const (&pv)[3], std::string_view (&campo)[4]) {
    const char* fineEmail = linea.data() + linea.size();
    if (fineEmail > pv[2] + 1 && fineEmail[-1] == '\r') --fineEmail;
    const char* inizi[4] = {linea.data(), pv[0] + 1, pv[1] + 1, pv[2] + 1};
    const char* fini[4] = {pv[0], pv[1], pv[2], fineEmail};
    for (int k = 0; k < 4; ++k)
        campo[k] = std::string_view(inizi[k], static_cast<std::size_t>(fini[k] - inizi[k]));
}


// The first two bytes of the surname, a missing byte as zero. Keys in order have these in
// order too (not strictly): most records are placed by them alone.
std::size_t prefisso(std::string_view cognome) {
    const auto byte = [&](std::size_t i) {
        return i < cognome.size() ? static_cast<unsigned char>(cognome[i]) : 0u;
    };
    return (std::size_t{byte(0)} << 8) | byte(1);
}

// The first sixteen bytes of a key written as surname, two zero bytes, first name, as two
// big-endian numbers: for keys without zero bytes in them, ordered as the keys are (not
// strictly). `valido` false when a zero byte falls in those bytes.
struct Inizio {
    std::uint64_t parte[2];
    bool valido;
};

Inizio inizioChiave(const ChiaveVista& k) {
    unsigned char byte[16] = {};
    const std::size_t c = std::min(k.cognome.size(), sizeof byte);
    std::memcpy(byte, k.cognome.data(), c);
    // The bytes taken from the key, as bits: none of them may be zero. Sixteen compared at
    // once, since this runs for many lines of a book.
    unsigned presi = (1u << c) - 1;
    if (c + 2 < sizeof byte) {
        const std::size_t n = std::min(k.nome.size(), sizeof byte - c - 2);
        std::memcpy(byte + c + 2, k.nome.data(), n);
        presi |= ((1u << n) - 1) << (c + 2);
    }
    Blocco tutti;
    std::memcpy(&tutti, byte, sizeof tutti);
    const bool valido = (bitUguali(tutti == ripetuto(0)) & presi) == 0;
    return {{numeroDaByte(byte), numeroDaByte(byte + 8)}, valido};
}

struct Trovata {
    RigaTrovata riga;
    const char* inizio;  // where its line starts: the later line comes first among equal keys
    ChiaveVista chiave() const { return {riga.campo[1], riga.campo[0]}; }
};

// The records holding the text, in reading order, found by the search itself: only the lines
// it lands in are looked at. False for an incompatible line met on the way.
template <typename Trova>
bool trovaRighe(std::string_view testo, Trova trova, std::vector<Trovata>& trovate) {
    const char* const inizio = testo.data();
    const char* const fine = inizio + testo.size();
    for (const char* p = inizio; p < fine;) {
        const char* termine = nullptr;
        const char* trovato = trova(p, fine, termine);
        if (trovato == fine) break;
        const char* linea = trovato;
        while (linea > inizio && linea[-1] != '\n') --linea;
        const char* a = rigaDopo(trovato, fine);
        const std::string_view riga(linea, static_cast<std::size_t>(a - linea));
        const char* pv[3];
        if (!separatori(riga, pv)) {
            if (a != fine) return false;
            break;  // a last line without its line end or three ";": no record
        }
        std::string_view campo[4];
        campiDi(riga, pv, campo);
        const bool dentro = std::any_of(std::begin(campo), std::end(campo), [&](std::string_view c) {
            return trovato >= c.data() && termine <= c.data() + c.size();
        });
        if (!dentro) {
            p = trovato + 1;  // across fields or the dropped CR: a later place may still do
            continue;
        }
        Trovata t{{{campo[0], campo[1], campo[2], campo[3]}, 0}, linea};
        trovate.push_back(t);
        p = a + 1;
    }
    return true;
}


// Every record of the text.
bool tutteLeRighe(std::string_view testo, std::vector<Trovata>& trovate) {
    return trovaRighe(
        testo,
        [](const char* p, const char*, const char*& termine) {
            termine = p;
            return p;
        },
        trovate);
}

// The records whose fields hold every word of `parole` (plain forms, at least one) as
// cercaParoleNelTesto says, in reading order. Each line where the longest word may be (the
// word in ASCII, or bytes that are not ASCII) is looked at whole. False for an incompatible
// line met on the way.
bool righeConParole(std::string_view testo, const std::vector<std::string>& parole, Perdono dove,
                    std::vector<Trovata>& trovate) {
    const char* const inizio = testo.data();
    const char* const fine = inizio + testo.size();
    // The word the walk goes by: of those in ASCII, the one met least often in the book's
    // first bytes (the longest among equals); with none in ASCII, only lines with other bytes
    // can hold them.
    const std::string* guida = nullptr;
    std::size_t volte = SIZE_MAX;
    const std::size_t assaggio = std::min<std::size_t>(testo.size(), std::size_t{256} * 1024);
    const char* const campione = testo.data() + assaggio;
    for (const std::string& parola : parole) {
        if (!soloAscii(parola)) continue;
        std::size_t n = 0;
        for (const char* q = inizio; (q = trovaAscii(q, campione, parola)) != campione; ++q) ++n;
        if (n < volte || (n == volte && parola.size() > guida->size())) {
            guida = &parola;
            volte = n;
        }
    }
    // Where the walk stops besides: at the characters beyond ASCII that can take part in
    // the guiding word (with no such word, in the first one).
    const Fermate fermate = fermatePer(guida != nullptr ? *guida : parole.front());
    std::string appoggio;
    std::string lineaPiana;
    const auto tiene = [&](const std::string_view (&campo)[4]) {
        return std::all_of(parole.begin(), parole.end(), [&](const std::string& parola) {
            // No address holds a separator of the e-mail field's list.
            const bool email = dove == Perdono::Campi ||
                               parola.find_first_of(";,") == std::string::npos;
            for (int k = 0; k < (email ? 4 : 3); ++k)
                if (contienePiano(campo[k], parola, appoggio)) return true;
            return false;
        });
    };
    for (const char* p = inizio; p < fine;) {
        const char* trovato = guida != nullptr ? trovaAsciiOAlto(p, fine, *guida, fermate)
                                              : trovaAlto(p, fine, fermate);
        if (trovato == fine) break;
        const char* linea = trovato;
        while (linea > inizio && linea[-1] != '\n') --linea;
        const char* a = rigaDopo(trovato, fine);
        const std::string_view riga(linea, static_cast<std::size_t>(a - linea));
        const char* pv[3];
        if (!separatori(riga, pv)) {
            if (a != fine) return false;
            break;  // a last line without its line end or three ";": no record
        }
        p = a + 1;
        // A word that the plain form of the whole line lacks is in none of its fields: most
        // lines with letters beyond ASCII end here.
        if (!soloAscii(riga)) {
            lineaPiana.clear();
            aggiungiPiano(lineaPiana, riga);
            if (!std::all_of(parole.begin(), parole.end(), [&](const std::string& parola) {
                    return lineaPiana.find(parola) != std::string::npos;
                }))
                continue;
        }
        std::string_view campo[4];
        campiDi(riga, pv, campo);
        if (tiene(campo)) trovate.push_back({{{campo[0], campo[1], campo[2], campo[3]}, 0}, linea});
    }
    return true;
}

// The records from `da` to `fino` (whole lines) with a number holding `cifre`, in reading
// order. False for an incompatible line.
bool righeConCifre(const char* da, const char* fino, std::string_view cifre,
                   std::vector<Trovata>& trovate) {
    return perOgniRiga(da, fino, [&](const char* linea, const char* const (&pv)[3], const char* a) {
        const std::string_view telefono(pv[1] + 1, static_cast<std::size_t>(pv[2] - pv[1] - 1));
        if (!numeroConCifre(telefono, cifre)) return;
        std::string_view campo[4];
        campiDi(std::string_view(linea, static_cast<std::size_t>(a - linea)), pv, campo);
        trovate.push_back({{{campo[0], campo[1], campo[2], campo[3]}, 0}, linea});
    });
}

// Puts the records found, in reading order, in list order into `trovati`, with their list
// positions when `posizioni`, walking every line of the text from `inizio` to `fine` as the
// loader checks it. False when a line makes the book incompatible.
bool inOrdineDiLista(const char* inizio, const char* fine, std::vector<Trovata>& trovate,
                     bool posizioni, std::vector<RigaTrovata>& trovati);

}  // namespace

bool cercaNelTesto(std::string_view testo, std::string_view cercato, Maiuscole maiuscole,
                   bool posizioni, std::vector<RigaTrovata>& trovati) {
    trovati.clear();
    if (testo.starts_with(marcaUtf8)) testo.remove_prefix(marcaUtf8.size());

    std::vector<Trovata> trovate;
    bool compatibile = true;
    // An empty text is in every field: every record is found.
    if (cercato.empty()) {
        compatibile = tutteLeRighe(testo, trovate);
    } else if (maiuscole == Maiuscole::Distinte) {
        compatibile = trovaRighe(testo,
                                 [&](const char* p, const char* f, const char*& termine) {
                                     const char* t = trovaTesto(p, f, cercato);
                                     termine = t + cercato.size();
                                     return t;
                                 },
                                 trovate);
    } else {
        const TestoPiegato piegato = piegaTesto(cercato);
        compatibile = trovaRighe(testo,
                                 [&](const char* p, const char* f, const char*& termine) {
                                     return trovaPiegato(p, f, piegato, termine);
                                 },
                                 trovate);
    }
    return compatibile &&
           inOrdineDiLista(testo.data(), testo.data() + testo.size(), trovate, posizioni, trovati);
}

bool cercaParoleNelTesto(std::string_view testo, Perdono dove, std::string_view cercato,
                         bool posizioni, std::vector<RigaTrovata>& trovati) {
    trovati.clear();
    if (testo.starts_with(marcaUtf8)) testo.remove_prefix(marcaUtf8.size());
    const std::vector<std::string> parole = parolePiane(cercato);
    const std::string cifre = dove == Perdono::Campi ? cifreCercate(cercato) : "";
    std::vector<Trovata> trovate;
    const auto perParole = [&] {
        return parole.empty() ? tutteLeRighe(testo, trovate)
                              : righeConParole(testo, parole, dove, trovate);
    };
    if (cifre.empty()) {
        if (!perParole()) return false;
    } else {
        // The numbers are looked at on every line, in pieces at once, while the words are
        // found.
        const std::vector<const char*> inizi = pezzi(testo.data(), testo.data() + testo.size());
        const std::size_t parti = inizi.size() - 1;
        std::vector<std::vector<Trovata>> perPezzo(parti);
        std::vector<unsigned char> compatibili(parti + 1, 1);
        ognuno(parti + 1, [&](std::size_t k) {
            compatibili[k] = static_cast<unsigned char>(
                k == 0 ? perParole() : righeConCifre(inizi[k - 1], inizi[k], cifre, perPezzo[k - 1]));
        });
        if (std::find(compatibili.begin(), compatibili.end(), 0) != compatibili.end()) return false;
        std::vector<Trovata> prime;
        for (const std::vector<Trovata>& v : perPezzo) prime.insert(prime.end(), v.begin(), v.end());
        // In reading order, each record once.
        const auto prima = static_cast<std::ptrdiff_t>(trovate.size());
        trovate.insert(trovate.end(), prime.begin(), prime.end());
        const auto inLettura = [](const Trovata& x, const Trovata& y) { return x.inizio < y.inizio; };
        std::inplace_merge(trovate.begin(), trovate.begin() + prima, trovate.end(), inLettura);
        trovate.erase(std::unique(trovate.begin(), trovate.end(),
                                  [](const Trovata& x, const Trovata& y) { return x.inizio == y.inizio; }),
                      trovate.end());
    }
    return inOrdineDiLista(testo.data(), testo.data() + testo.size(), trovate, posizioni, trovati);
}

namespace {

// What the walk of inOrdineDiLista counts: records by the first two bytes of their surname,
// records by the key found they come before, and the lines of each key found.
struct Conto {
    std::uint64_t* conti;
    std::vector<std::uint64_t>& sotto;
    std::vector<std::vector<const char*>>& uguali;
};

bool inOrdineDiLista(const char* inizio, const char* fine, std::vector<Trovata>& trovate,
                     bool posizioni, std::vector<RigaTrovata>& trovati) {

    // The list order of the records found, and the distinct keys among them.
    std::sort(trovate.begin(), trovate.end(), [](const Trovata& a, const Trovata& b) {
        const int c = confrontaChiavi(a.chiave(), b.chiave());
        return c != 0 ? c < 0 : a.inizio > b.inizio;
    });
    std::vector<ChiaveVista> chiavi;
    for (const Trovata& t : trovate)
        if (chiavi.empty() || confrontaChiavi(chiavi.back(), t.chiave()) != 0)
            chiavi.push_back(t.chiave());

    // Every line is checked as the loader checks it. For the positions, each record is
    // counted under the two first bytes of its surname, unless a key found starts with
    // them: such records are placed among the keys found by their first sixteen bytes, and
    // compared whole only where those are the same.
    constexpr std::size_t prefissi = std::size_t{1} << 16;
    std::unique_ptr<std::uint64_t[]> conti;
    std::unique_ptr<bool[]> vicini;
    // The keys found under each such prefix: from daChiave to aChiave, since the prefixes of
    // keys in order are in order. Set only where `vicini`.
    std::unique_ptr<std::uint32_t[]> daChiave;
    std::unique_ptr<std::uint32_t[]> aChiave;
    std::vector<Inizio> inizi;                                    // of key j, by j
    bool soloIntere = false;  // a key found holds a zero byte: compared whole, always
    std::vector<std::uint64_t> sotto(chiavi.size() + 1, 0);       // records below key j, by j
    std::vector<std::vector<const char*>> uguali(chiavi.size());  // lines with key j
    const bool contare = posizioni && !chiavi.empty();
    if (contare) {
        conti = std::make_unique<std::uint64_t[]>(prefissi);
        vicini = std::make_unique<bool[]>(prefissi);
        daChiave.reset(new std::uint32_t[prefissi]);
        aChiave.reset(new std::uint32_t[prefissi]);
        for (std::size_t j = 0; j < chiavi.size(); ++j) {
            const std::size_t p = prefisso(chiavi[j].cognome);
            if (!vicini[p]) daChiave[p] = static_cast<std::uint32_t>(j);
            aChiave[p] = static_cast<std::uint32_t>(j + 1);
            vicini[p] = true;
            inizi.push_back(inizioChiave(chiavi[j]));
            soloIntere = soloIntere || !inizi.back().valido;
        }
    }
    const auto minore = [](const Inizio& a, const Inizio& b) {
        return a.parte[0] != b.parte[0] ? a.parte[0] < b.parte[0] : a.parte[1] < b.parte[1];
    };
    const auto posto = [&](const char* linea, const ChiaveVista& chiave, std::size_t prima,
                           Conto& conto) {
        // Among the keys found under its prefix, those whose first sixteen bytes are
        // the same as this record's: none, and those bytes place it; else the whole
        // keys among them do.
        auto da = inizi.begin() + daChiave[prima];
        auto a16 = inizi.begin() + aChiave[prima];
        const Inizio suo = inizioChiave(chiave);
        if (suo.valido && !soloIntere) {
            da = std::lower_bound(da, a16, suo, minore);
            a16 = std::upper_bound(da, a16, suo, minore);
        }
        std::size_t j = static_cast<std::size_t>(da - inizi.begin());
        if (da != a16) {
            const auto primo = chiavi.begin() + (da - inizi.begin());
            const auto ultimo = chiavi.begin() + (a16 - inizi.begin());
            j = static_cast<std::size_t>(
                std::upper_bound(primo, ultimo, chiave,
                                 [](const ChiaveVista& x, const ChiaveVista& k) {
                                     return confrontaChiavi(x, k) < 0;
                                 }) -
                chiavi.begin());
            if (j > 0 && confrontaChiavi(chiavi[j - 1], chiave) == 0)
                conto.uguali[j - 1].push_back(linea);
        }
        ++conto.sotto[j];
    };
    // The lines from `da` to `a` (whole lines) counted into `conto`; false for an
    // incompatible one.
    const auto cammina = [&](const char* da, const char* a, Conto& conto) {
        if (!contare)
            return perOgniRiga(da, a, [](const char*, const char* const(&)[3], const char*) {});
        return perOgniRiga(da, a, [&](const char* linea, const char* const (&pv)[3], const char*) {
            const ChiaveVista chiave{
                std::string_view(pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)),
                std::string_view(linea, static_cast<std::size_t>(pv[0] - linea))};
            const std::size_t prima = prefisso(chiave.cognome);
            if (!vicini[prima])
                ++conto.conti[prima];
            else
                posto(linea, chiave, prima, conto);
        });
    };
    // A large book is walked in pieces at once, each but the first counted apart and then
    // added in.
    const std::vector<const char*> tagli = pezzi(inizio, fine);
    const std::size_t parti = tagli.size() - 1;
    std::vector<std::unique_ptr<std::uint64_t[]>> contiAltri(parti);
    std::vector<std::vector<std::uint64_t>> sottoAltri(parti);
    std::vector<std::vector<std::vector<const char*>>> ugualiAltri(parti);
    std::vector<Conto> conte;
    conte.push_back({conti.get(), sotto, uguali});
    for (std::size_t k = 1; k < parti; ++k) {
        if (contare) {
            contiAltri[k] = std::make_unique<std::uint64_t[]>(prefissi);
            sottoAltri[k].assign(sotto.size(), 0);
            ugualiAltri[k].resize(uguali.size());
        }
        conte.push_back({contiAltri[k].get(), sottoAltri[k], ugualiAltri[k]});
    }
    // One flag for each piece (a vector of bool could not be written from several threads).
    std::vector<unsigned char> compatibili(parti, 1);
    ognuno(parti, [&](std::size_t k) {
        compatibili[k] = static_cast<unsigned char>(cammina(tagli[k], tagli[k + 1], conte[k]));
    });
    const bool compatibileOvunque =
        std::find(compatibili.begin(), compatibili.end(), 0) == compatibili.end();
    if (contare && compatibileOvunque)
        for (std::size_t k = 1; k < parti; ++k) {
            for (std::size_t p = 0; p < prefissi; ++p) conti[p] += contiAltri[k][p];
            for (std::size_t j = 0; j < sotto.size(); ++j) sotto[j] += sottoAltri[k][j];
            for (std::size_t j = 0; j < uguali.size(); ++j)
                uguali[j].insert(uguali[j].end(), ugualiAltri[k][j].begin(), ugualiAltri[k][j].end());
        }
    if (!compatibileOvunque) return false;

    if (contare) {
        // conti[p] becomes the number of records counted under a smaller prefix.
        std::uint64_t somma = 0;
        for (std::size_t p = 0; p < prefissi; ++p) somma += std::exchange(conti[p], somma);
        // sotto[j] becomes the number of records compared whole with a key below key j.
        std::uint64_t parziale = 0;
        for (std::size_t j = 0; j < chiavi.size(); ++j) {
            parziale += sotto[j];
            sotto[j] = parziale;
        }
        std::size_t j = 0;
        for (Trovata& t : trovate) {
            while (confrontaChiavi(chiavi[j], t.chiave()) != 0) ++j;
            // Below it: every record with a smaller key, and those with its key read later.
            const auto& stesse = uguali[j];
            const auto dopo = std::count_if(stesse.begin(), stesse.end(),
                                            [&](const char* l) { return l > t.inizio; });
            t.riga.posizione = static_cast<std::size_t>(conti[prefisso(chiavi[j].cognome)] +
                                                        sotto[j] + static_cast<std::uint64_t>(dopo));
        }
    }
    trovati.reserve(trovate.size());
    for (const Trovata& t : trovate) trovati.push_back(t.riga);
    return true;
}

}  // namespace
