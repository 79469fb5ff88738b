#include "contact/elenco.h"

#include <algorithm>
#include <cstdint>
#include <utility>

bool precede(const Contatto& a, const Contatto& b) {
    // std::string::compare compares bytes as unsigned values, a proper prefix first.
    const int cognomi = a.cognomeRif().compare(b.cognomeRif());
    if (cognomi != 0) return cognomi < 0;
    return a.nomeRif().compare(b.nomeRif()) < 0;
}

std::size_t posizioneOrdinata(const VetC& elenco, const Contatto& nuovo) {
    // The first record that is not before `nuovo` is the first stopping point of a scan
    // from the front; the list is ordered, so bisection finds the same place.
    const auto pos = std::partition_point(elenco.begin(), elenco.end(),
                                          [&](const Contatto& c) { return precede(c, nuovo); });
    return static_cast<std::size_t>(pos - elenco.begin());
}

void inserisciOrdinato(VetC& elenco, const Contatto& nuovo) {
    const auto pos = posizioneOrdinata(elenco, nuovo);
    elenco.insert(elenco.begin() + static_cast<std::ptrdiff_t>(pos), nuovo);
}

namespace {

// The first eight bytes of a text as a big-endian number, zero-padded. Two prefixes that
// differ order their texts the same way; equal prefixes decide nothing.
std::uint64_t prefisso(const std::string& testo) {
    std::uint64_t valore = 0;
    const std::size_t n = std::min<std::size_t>(testo.size(), 8);
    for (std::size_t i = 0; i < 8; ++i) {
        valore <<= 8;
        if (i < n) valore |= static_cast<unsigned char>(testo[i]);
    }
    return valore;
}

struct Chiave {
    std::uint64_t cognome;
    std::uint32_t indice;
};

}  // namespace

void ordinaLetti(VetC& letti) {
    const std::size_t n = letti.size();
    if (n < 2) return;
    std::vector<Chiave> chiavi(n);
    for (std::size_t i = 0; i < n; ++i)
        chiavi[i] = {prefisso(letti[i].cognomeRif()), static_cast<std::uint32_t>(i)};
    // Later records go before earlier ones with an equal key, hence the index tie-break.
    std::sort(chiavi.begin(), chiavi.end(), [&](const Chiave& a, const Chiave& b) {
        if (a.cognome != b.cognome) return a.cognome < b.cognome;
        const Contatto& x = letti[a.indice];
        const Contatto& y = letti[b.indice];
        if (precede(x, y)) return true;
        if (precede(y, x)) return false;
        return a.indice > b.indice;
    });
    // Apply the permutation in place, one cycle at a time, so the records are moved and
    // never copied: the list of a large address book is not held twice.
    std::vector<std::uint32_t> origine(n);
    for (std::size_t k = 0; k < n; ++k) origine[k] = chiavi[k].indice;
    chiavi.clear();
    chiavi.shrink_to_fit();
    for (std::size_t inizio = 0; inizio < n; ++inizio) {
        if (origine[inizio] == inizio) continue;
        Contatto tenuto = std::move(letti[inizio]);
        std::size_t k = inizio;
        while (origine[k] != inizio) {
            const std::size_t da = origine[k];
            letti[k] = std::move(letti[da]);
            origine[k] = static_cast<std::uint32_t>(k);
            k = da;
        }
        letti[k] = std::move(tenuto);
        origine[k] = static_cast<std::uint32_t>(k);
    }
}
