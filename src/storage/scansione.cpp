#include "storage/scansione.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "testo/ricerca.h"

namespace {

using Blocco = unsigned char __attribute__((vector_size(16)));

Blocco ripetuto(unsigned char byte) {
    Blocco b{};
    for (int k = 0; k < 16; ++k) b[k] = byte;
    return b;
}

// The first ";" or line feed from `p` on, before `fine`, or `fine`. Sixteen bytes at a time:
// the comparison's bytes, read as two numbers, put the first one found in the lowest bits.
const char* prossimoSegno(const char* p, const char* fine) {
    if constexpr (std::endian::native == std::endian::little) {
        const Blocco pv = ripetuto(';');
        const Blocco lf = ripetuto('\n');
        for (; fine - p >= 16; p += 16) {
            Blocco a;
            std::memcpy(&a, p, sizeof a);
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

// Bit k set where byte k of the 64 at `p` is `byte`.
std::uint64_t maschera(const char* p, unsigned char byte) {
    if constexpr (std::endian::native == std::endian::little) {
        // Each comparison of sixteen bytes gives a byte of all ones where equal; the top bit
        // of each of eight such bytes is gathered into one byte by a multiplication.
        constexpr std::uint64_t alti = 0x8080808080808080ULL;
        constexpr std::uint64_t raccolta = 0x0002040810204081ULL;
        const Blocco cercato = ripetuto(byte);
        std::uint64_t bit = 0;
        for (int k = 0; k < 4; ++k) {
            Blocco a;
            std::memcpy(&a, p + 16 * k, sizeof a);
            const auto uguali = a == cercato;
            std::uint64_t meta[2];
            std::memcpy(meta, &uguali, sizeof meta);
            bit |= (((meta[0] & alti) * raccolta) >> 56) << (16 * k);
            bit |= (((meta[1] & alti) * raccolta) >> 56) << (16 * k + 8);
        }
        return bit;
    } else {
        std::uint64_t bit = 0;
        for (int k = 0; k < 64; ++k)
            bit |= std::uint64_t{static_cast<unsigned char>(p[k]) == byte} << k;
        return bit;
    }
}

// Walks every line of the book text from `inizio` to `fine` as the loader reads it, 64 bytes
// at a time, and calls riga(linea, pv, a) for each record: `pv` its first two ";", `a` its line
// feed (or `fine` for a last line without one). False at the first line with a line feed and
// fewer than three ";"; a last line without a line feed and three ";" is no record.
template <typename Riga>
bool perOgniRiga(const char* inizio, const char* fine, Riga riga) {
    const char* linea = inizio;
    const char* pv[3] = {};
    int contati = 0;  // the ";" of the line so far, up to three
    for (const char* b = inizio; b < fine; b += 64) {
        char coda[64];
        const char* dati = b;
        if (fine - b < 64) {
            // The last bytes, padded with zeros, which are neither ";" nor a line feed.
            std::memset(coda, 0, sizeof coda);
            std::memcpy(coda, b, static_cast<std::size_t>(fine - b));
            dati = coda;
        }
        std::uint64_t lf = maschera(dati, '\n');
        std::uint64_t sc = maschera(dati, ';');
        for (;;) {
            const std::uint64_t prima = lf == 0 ? ~std::uint64_t{0} : (lf & -lf) - 1;
            for (std::uint64_t s = sc & prima; contati < 3 && s != 0; s &= s - 1)
                pv[contati++] = b + std::countr_zero(s);
            if (lf == 0) break;
            const char* a = b + std::countr_zero(lf);
            if (contati < 3) return false;
            riga(linea, pv, a);
            linea = a + 1;
            contati = 0;
            sc &= ~(prima | (lf & -lf));
            lf &= lf - 1;
        }
    }
    if (contati == 3) riga(linea, pv, fine);
    return true;
}

// One line of the book, from `inizio` to `a` (its line feed, or the end of the text): the
// three ";" that end its first three fields, found in one walk. False when it has fewer.
bool separatori(const char* inizio, const char* a, const char* (&pv)[3]) {
    const char* p = inizio;
    for (const char*& s : pv) {
        s = prossimoSegno(p, a);
        if (s == a) return false;
        p = s + 1;
    }
    return true;
}

// The four fields of the line from `inizio` to `a`, whose three ";" are `pv`: the e-mail runs
// to the line end, one CR before it dropped.
void campiDi(const char* inizio, const char* a, const char* const (&pv)[3],
             std::string_view (&campo)[4]) {
    const char* fineEmail = a;
    if (fineEmail > pv[2] + 1 && fineEmail[-1] == '\r') --fineEmail;
    const char* inizi[4] = {inizio, pv[0] + 1, pv[1] + 1, pv[2] + 1};
    const char* fini[4] = {pv[0], pv[1], pv[2], fineEmail};
    for (int k = 0; k < 4; ++k)
        campo[k] = std::string_view(inizi[k], static_cast<std::size_t>(fini[k] - inizi[k]));
}

// The list's order key: surname, then first name, compared byte by byte as unsigned values.
struct Chiave {
    std::string_view cognome;
    std::string_view nome;
};

int confronta(const Chiave& a, const Chiave& b) {
    const int cognomi = a.cognome.compare(b.cognome);
    return cognomi != 0 ? cognomi : a.nome.compare(b.nome);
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

// The big-endian number of the eight bytes at `p`.
std::uint64_t numero(const unsigned char* p) {
    std::uint64_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&n, p, sizeof n);
        return __builtin_bswap64(n);
    }
    for (int i = 0; i < 8; ++i) n = (n << 8) | p[i];
    return n;
}

Inizio inizioChiave(const Chiave& k) {
    unsigned char byte[16] = {};
    const std::size_t c = std::min(k.cognome.size(), sizeof byte);
    std::memcpy(byte, k.cognome.data(), c);
    bool valido = std::memchr(byte, 0, c) == nullptr;
    if (c + 2 < sizeof byte) {
        const std::size_t n = std::min(k.nome.size(), sizeof byte - c - 2);
        std::memcpy(byte + c + 2, k.nome.data(), n);
        valido = valido && std::memchr(byte + c + 2, 0, n) == nullptr;
    }
    return {{numero(byte), numero(byte + 8)}, valido};
}

struct Trovata {
    RigaTrovata riga;
    const char* inizio;  // where its line starts: the later line comes first among equal keys
    Chiave chiave() const { return {riga.campo[1], riga.campo[0]}; }
};

// The records holding the text, in reading order, found by the search itself: only the lines
// it lands in are looked at. False for an incompatible line met on the way.
template <typename Trova>
bool trovaRighe(const char* inizio, const char* fine, Trova trova, std::vector<Trovata>& trovate) {
    for (const char* p = inizio; p < fine;) {
        const char* termine = nullptr;
        const char* trovato = trova(p, fine, termine);
        if (trovato == fine) break;
        const char* linea = trovato;
        while (linea > inizio && linea[-1] != '\n') --linea;
        const char* a = rigaDopo(trovato, fine);
        const char* pv[3];
        if (!separatori(linea, a, pv)) {
            if (a != fine) return false;
            break;  // a last line without its line end or three ";": no record
        }
        std::string_view campo[4];
        campiDi(linea, a, pv, campo);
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

}  // namespace

bool cercaNelTesto(std::string_view testo, std::string_view cercato, Maiuscole maiuscole,
                   bool posizioni, std::vector<RigaTrovata>& trovati) {
    trovati.clear();
    if (testo.starts_with("\xEF\xBB\xBF")) testo.remove_prefix(3);
    const char* const inizio = testo.data();
    const char* const fine = inizio + testo.size();

    std::vector<Trovata> trovate;
    bool compatibile = true;
    // An empty text is in every field: every record is found.
    if (maiuscole == Maiuscole::Distinte || cercato.empty()) {
        compatibile = trovaRighe(inizio, fine,
                                 [&](const char* p, const char* f, const char*& termine) {
                                     const char* t = cercato.empty() ? p : trovaTesto(p, f, cercato);
                                     termine = t + cercato.size();
                                     return t;
                                 },
                                 trovate);
    } else {
        const TestoPiegato piegato = piegaTesto(cercato);
        compatibile = trovaRighe(inizio, fine,
                                 [&](const char* p, const char* f, const char*& termine) {
                                     return trovaPiegato(p, f, piegato, termine);
                                 },
                                 trovate);
    }
    if (!compatibile) return false;

    // The list order of the records found, and the distinct keys among them.
    std::sort(trovate.begin(), trovate.end(), [](const Trovata& a, const Trovata& b) {
        const int c = confronta(a.chiave(), b.chiave());
        return c != 0 ? c < 0 : a.inizio > b.inizio;
    });
    std::vector<Chiave> chiavi;
    for (const Trovata& t : trovate)
        if (chiavi.empty() || confronta(chiavi.back(), t.chiave()) != 0)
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
    const auto posto = [&](const char* linea, const Chiave& chiave, std::size_t prima) {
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
                                 [](const Chiave& x, const Chiave& k) {
                                     return confronta(x, k) < 0;
                                 }) -
                chiavi.begin());
            if (j > 0 && confronta(chiavi[j - 1], chiave) == 0)
                uguali[j - 1].push_back(linea);
        }
        ++sotto[j];
    };
    const auto conta = [&](const char* linea, const char* const (&pv)[3], const char*) {
        const Chiave chiave{
            std::string_view(pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)),
            std::string_view(linea, static_cast<std::size_t>(pv[0] - linea))};
        const std::size_t prima = prefisso(chiave.cognome);
        if (!vicini[prima])
            ++conti[prima];
        else
            posto(linea, chiave, prima);
    };
    const bool compatibileOvunque =
        contare ? perOgniRiga(inizio, fine, conta)
                : perOgniRiga(inizio, fine, [](const char*, const char* const(&)[3], const char*) {});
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
            while (confronta(chiavi[j], t.chiave()) != 0) ++j;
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
