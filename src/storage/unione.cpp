#include "storage/unione.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "testo/filo.h"

namespace {

constexpr std::uint64_t primo1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t primo2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t primo3 = 0x165667B19E3779F9ULL;

std::uint64_t ruota(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// The last step of a 64-bit hash, after which every input bit moves every output bit.
std::uint64_t mescola(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t parola(const char* p) {
    std::uint64_t n = 0;
    std::memcpy(&n, p, sizeof n);
    return n;
}

// The prints of `elenco` with where each record stands, ordered by print (equal prints in
// list order).
std::vector<std::pair<Impronta, std::size_t>> ordinatePer(const VetC& elenco) {
    std::vector<std::pair<Impronta, std::size_t>> coppie(elenco.size());
    for (std::size_t i = 0; i < elenco.size(); ++i) coppie[i] = {improntaRiga(elenco.riga(i)), i};
    std::sort(coppie.begin(), coppie.end());
    return coppie;
}

}  // namespace

Impronta improntaRiga(std::string_view riga) {
    // Two lanes over the line's eight-byte words, each step a bijection of its lane for a
    // given word (so that two lines that differ keep differing along the way), the length
    // mixed in first; the bytes after the last whole word as one more word, zeros after them.
    std::uint64_t a = primo1 ^ riga.size();
    std::uint64_t b = primo2 + riga.size() * primo3;
    const char* p = riga.data();
    std::size_t resto = riga.size();
    for (; resto >= 8; resto -= 8, p += 8) {
        const std::uint64_t w = parola(p);
        a = ruota(a ^ w, 31) * primo1;
        b = ruota(b + w, 27) * primo2 + primo3;
    }
    if (resto > 0) {
        char coda[8] = {};
        std::memcpy(coda, p, resto);
        const std::uint64_t w = parola(coda);
        a = ruota(a ^ w, 31) * primo1;
        b = ruota(b + w, 27) * primo2 + primo3;
    }
    const std::uint64_t alta = mescola(a ^ ruota(b, 17));
    const std::uint64_t bassa = mescola(b ^ ruota(alta, 41) ^ primo3);
    return {alta, bassa};
}

ImpronteRighe improntePer(const VetC& elenco) {
    ImpronteRighe impronte(elenco.size());
    const auto tratto = [&](std::size_t da, std::size_t a) {
        constexpr std::size_t avanti = 16;  // records fetched ahead, as a save walks the list
        for (std::size_t i = da; i < a; ++i) {
            if (i + avanti < a) elenco.anticipa(i + avanti);
            impronte[i] = improntaRiga(elenco.riga(i));
        }
    };
    // A large book shares the walk with a second thread: each makes half of the prints.
    constexpr std::size_t soglia = std::size_t{1} << 16;
    const std::size_t n = elenco.size();
    if (n < soglia) {
        tratto(0, n);
    } else {
        insieme([&] { tratto(0, n / 2); }, [&] { tratto(n / 2, n); });
    }
    return impronte;
}

// The two lists in the order the merge's formula has them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Unione unisci(ImpronteRighe base, const VetC& tue, const VetC& loro) {
    Unione unione;
    std::sort(base.begin(), base.end());
    const auto suoi = ordinatePer(loro);
    ImpronteRighe mie = improntePer(tue);
    std::sort(mie.begin(), mie.end());
    // How many copies of a print the list holds.
    const auto neiMiei = [&](const Impronta& impronta) {
        const auto [da, a] = std::equal_range(mie.begin(), mie.end(), impronta);
        return static_cast<std::size_t>(a - da);
    };

    // One walk of both sorted sequences: a print with more copies in the base than in the
    // other book was removed there (as many times as the difference), one with fewer was
    // added there (its last copies in that book's order). What this session did the same
    // way is not done twice: a line both added is there once, one both removed is gone once.
    std::vector<std::pair<Impronta, std::size_t>> tolte;  // print, how many times
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < base.size() || j < suoi.size()) {
        const Impronta corrente =
            j == suoi.size() || (i < base.size() && base[i] < suoi[j].first) ? base[i]
                                                                             : suoi[j].first;
        std::size_t nellaBase = 0;
        while (i < base.size() && base[i] == corrente) ++i, ++nellaBase;
        const std::size_t primoSuo = j;
        while (j < suoi.size() && suoi[j].first == corrente) ++j;
        const std::size_t neiSuoi = j - primoSuo;
        if (nellaBase == neiSuoi) continue;
        const std::size_t qui = neiMiei(corrente);
        if (nellaBase > neiSuoi) {
            const std::size_t giaTolte = nellaBase > qui ? nellaBase - qui : 0;
            if (nellaBase - neiSuoi > giaTolte)
                tolte.emplace_back(corrente, nellaBase - neiSuoi - giaTolte);
        } else {
            const std::size_t giaAggiunte = qui > nellaBase ? qui - nellaBase : 0;
            for (std::size_t k = primoSuo + nellaBase + std::min(giaAggiunte, neiSuoi - nellaBase);
                 k < j; ++k)
                unione.daAggiungere.push_back(suoi[k].second);
        }
    }
    std::sort(unione.daAggiungere.begin(), unione.daAggiungere.end());
    if (tolte.empty()) return unione;

    // The lines removed there go from the list where it still holds them as they were.
    for (std::size_t k = 0; k < tue.size(); ++k) {
        const Impronta impronta = improntaRiga(tue.riga(k));
        const auto trovata = std::lower_bound(
            tolte.begin(), tolte.end(), impronta,
            [](const std::pair<Impronta, std::size_t>& t, const Impronta& x) { return t.first < x; });
        if (trovata == tolte.end() || trovata->first != impronta || trovata->second == 0) continue;
        --trovata->second;
        unione.daTogliere.push_back(k);
    }
    return unione;
}

void applicaUnione(const Unione& unione, const VetC& loro, VetC& elenco, bool& modificato) {
    if (unione.daTogliere.empty() && unione.daAggiungere.empty()) return;
    modificato = true;
    elenco.togli(unione.daTogliere);
    for (const std::size_t k : unione.daAggiungere) inserisciOrdinato(elenco, loro[k]);
}
