#pragma once

// The lines of a book's text walked as the loader reads them, 64 bytes at a time: where each
// record starts, where its first fields end, and whether the book is compatible.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "testo/blocchi.h"

namespace righe_dettaglio {


// Bit k set where byte k of the 64 at `p` is `byte`.
inline std::uint64_t maschera(const char* p, unsigned char byte) {
    const Blocco cercato = ripetuto(byte);
    std::uint64_t bit = 0;
    for (std::size_t k = 0; k < 4; ++k)
        bit |= std::uint64_t{bitUguali(carica(p + 16 * k) == cercato)} << (16 * k);
    return bit;
}

}  // namespace righe_dettaglio

/// Walks every line of the book text from `inizio` to `fine` as the loader reads it, 64 bytes
/// at a time, and calls riga(linea, pv, a) for each record: `pv` its first three ";", `a` its line
/// feed (or `fine` for a last line without one). False at the first line with a line feed and
/// fewer than three ";"; a last line without a line feed and three ";" is no record.
template <typename Riga>
bool perOgniRiga(const char* inizio, const char* fine, Riga riga) {
    const char* linea = inizio;
    const char* pv[3] = {};
    int contati = 0;  // the ";" of the line so far, up to three
    const auto lunghezza = static_cast<std::size_t>(fine - inizio);
    for (std::size_t k = 0; k < lunghezza; k += 64) {
        const char* const b = inizio + k;
        char coda[64];
        const char* dati = b;
        if (lunghezza - k < 64) {
            // The last bytes, padded with zeros, which are neither ";" nor a line feed.
            std::memset(coda, 0, sizeof coda);
            std::memcpy(coda, b, lunghezza - k);
            dati = coda;
        }
        std::uint64_t lf = righe_dettaglio::maschera(dati, '\n');
        std::uint64_t sc = righe_dettaglio::maschera(dati, ';');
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

