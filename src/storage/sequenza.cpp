#include "storage/sequenza.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "contact/elenco.h"
#include "storage/righe.h"
#include "testo/filo.h"
#include "testo/tampone.h"
#include "testo/utf8.h"

namespace {

// scorriInOrdine; `daCapo` false for bytes that start in the middle of a book, where a
// first name that begins with U+FEFF is no byte-order mark.
EsitoSequenza scorri(const Fonte& fonte, const Tratto& tratto, std::size_t blocco, bool daCapo) {
    Tampone memoria(std::max<std::size_t>(blocco, 64));
    // Offsets into the buffer, moved back together when it is compacted: what is before
    // `emesso` was handed on (or is a byte-order mark); the lines before `letto` were walked;
    // the records with the last key read start at `inizi` and end at `fineCorsa`; that key's
    // surname runs from just after `fineNome` (its ';') to `fineCognome`, its first name from
    // the start of the last record to `fineNome`.
    std::size_t usati = 0;
    std::size_t emesso = 0;
    std::size_t letto = 0;
    std::vector<std::size_t> inizi;
    std::size_t fineCorsa = 0;
    std::size_t fineNome = 0;
    std::size_t fineCognome = 0;
    bool inizioVisto = false;
    bool fuoriOrdine = false;

    // A run of equal keys closed by a greater key is turned round where it lies, so that
    // the buffer holds the records in list order and goes on as one piece.
    std::string girata;
    const auto giraCorsa = [&]() {
        girata.clear();
        for (std::size_t k = inizi.size(); k-- > 0;) {
            const std::size_t fine = k + 1 < inizi.size() ? inizi[k + 1] : fineCorsa;
            girata.append(memoria.data() + inizi[k], fine - inizi[k]);
        }
        std::memcpy(memoria.data() + inizi.front(), girata.data(), girata.size());
    };
    const auto record = [&](const char* linea, const char* const (&pv)[3], const char* a) {
        if (fuoriOrdine) return;
        const char* const base = memoria.data();
        const auto da = static_cast<std::size_t>(linea - base);
        const ChiaveVista chiave{
            std::string_view(pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)),
            std::string_view(linea, static_cast<std::size_t>(pv[0] - linea))};
        int confronto = 1;
        if (!inizi.empty()) {
            const ChiaveVista prima{std::string_view(base + fineNome + 1, fineCognome - fineNome - 1),
                                    std::string_view(base + inizi.back(), fineNome - inizi.back())};
            confronto = confrontaChiaviEntro(chiave, prima, base + memoria.capacity());
        }
        if (confronto < 0) {
            fuoriOrdine = true;
            return;
        }
        if (confronto > 0) {
            if (inizi.size() > 1) giraCorsa();
            inizi.clear();
        }
        inizi.push_back(da);
        fineNome = static_cast<std::size_t>(pv[0] - base);
        fineCognome = static_cast<std::size_t>(pv[1] - base);
        fineCorsa = static_cast<std::size_t>(a - base) + (a == base + usati ? 0 : 1);
    };
    const auto consegna = [&](std::size_t da, std::size_t a) {
        return da == a || tratto(std::string_view(memoria.data() + da, a - da));
    };

    for (;;) {
        if (usati == memoria.capacity()) {
            // What was handed on makes room, the rest moving to the front; a buffer still more
            // than half full after that doubles.
            const std::size_t tenuti = usati - emesso;
            if (tenuti > memoria.capacity() / 2) {
                Tampone piu(memoria.capacity() * 2);
                std::memcpy(piu.data(), memoria.data() + emesso, tenuti);
                memoria = std::move(piu);
            } else {
                std::memmove(memoria.data(), memoria.data() + emesso, tenuti);
            }
            for (std::size_t* o : {&usati, &letto, &fineCorsa, &fineNome, &fineCognome})
                *o -= emesso;
            for (std::size_t& o : inizi) o -= emesso;
            emesso = 0;
        }
        const std::ptrdiff_t letti = fonte(memoria.data() + usati, memoria.capacity() - usati);
        if (letti < 0) return EsitoSequenza::NonLetta;
        const bool fine = letti == 0;
        usati += static_cast<std::size_t>(letti);
        if (!inizioVisto) {
            if (usati < 3 && !fine) continue;
            inizioVisto = true;
            // A byte-order mark, which some Windows editors put first, is no part of a name.
            if (daCapo && std::string_view(memoria.data(), usati).starts_with(marcaUtf8))
                emesso = letto = fineCorsa = marcaUtf8.size();
        }
        // Whole lines only, until the end: the last one read may go on in the next block.
        std::size_t fino = usati;
        if (!fine) {
            const std::size_t lf =
                std::string_view(memoria.data() + letto, usati - letto).rfind('\n');
            fino = lf == std::string_view::npos ? letto : letto + lf + 1;
        }
        if (fino > letto) {
            const char* const base = memoria.data();
            const bool compatibile = perOgniRiga(base + letto, base + fino, record);
            if (fuoriOrdine) return EsitoSequenza::FuoriOrdine;
            if (!compatibile) return EsitoSequenza::NonCompatibile;
            letto = fino;
        }
        if (fine) {
            if (inizi.size() < 2 || memoria.data()[fineCorsa - 1] == '\n') {
                if (inizi.size() > 1) giraCorsa();
                return consegna(emesso, fineCorsa) ? EsitoSequenza::Finita : EsitoSequenza::Fermata;
            }
            // The book's last line, without its line end, closes a run: it goes first, with
            // the line end the list gives it, then the rest of the run turned round.
            const std::size_t ultima = inizi.back();
            std::string coda(memoria.data() + ultima, fineCorsa - ultima);
            coda += '\n';
            fineCorsa = ultima;
            inizi.pop_back();
            if (inizi.size() > 1) giraCorsa();
            return consegna(emesso, inizi.front()) && tratto(coda) &&
                           consegna(inizi.front(), fineCorsa)
                       ? EsitoSequenza::Finita
                       : EsitoSequenza::Fermata;
        }
        // Everything before the last key's run can go: it is in list order.
        if (!inizi.empty()) {
            if (!consegna(emesso, inizi.front())) return EsitoSequenza::Fermata;
            emesso = inizi.front();
        }
    }
}

// Reads from the byte `da` on into `in` until `quanti` bytes are there or the file ends or a
// read fails: how many were read.
std::size_t leggiFino(const FonteDa& leggi, std::uint64_t da, char* in, std::size_t quanti) {
    std::size_t letti = 0;
    while (letti < quanti) {
        const std::ptrdiff_t n = leggi(da + letti, in + letti, quanti - letti);
        if (n <= 0) break;
        letti += static_cast<std::size_t>(n);
    }
    return letti;
}

// Where a book of `dimensione` bytes read by `leggi` may be cut in two for walks of its own: the
// start of a line, near the middle, whose key differs from the line's before it, so that no
// run of equal keys lies across the cut. `fuoriOrdine` tells whether the key before is the
// greater. 0 when no such place is found near the middle.
std::uint64_t taglio(std::uint64_t dimensione, const FonteDa& leggi, bool& fuoriOrdine) {
    Tampone testo(std::size_t{64} << 10);
    const std::uint64_t da = dimensione / 2;
    const std::size_t letti = leggiFino(leggi, da, testo.data(), testo.capacity());
    // Whole lines only: from the first line start in the window to the last line end.
    const std::string_view righe(testo.data(), letti);
    const std::size_t primo = righe.find('\n');
    const std::size_t ultimo = righe.rfind('\n');
    if (primo == std::string_view::npos || primo == ultimo) return 0;
    const char* const inizio = testo.data() + primo + 1;
    std::uint64_t trovato = 0;
    bool precedente = false;
    ChiaveVista prima;
    perOgniRiga(inizio, testo.data() + ultimo + 1, [&](const char* linea, const char* const (&pv)[3],
                                                       const char*) {
        if (trovato != 0) return;
        const ChiaveVista chiave{
            std::string_view(pv[0] + 1, static_cast<std::size_t>(pv[1] - pv[0] - 1)),
            std::string_view(linea, static_cast<std::size_t>(pv[0] - linea))};
        const int confronto = precedente ? confrontaChiavi(chiave, prima) : 0;
        if (confronto != 0) {
            trovato = da + static_cast<std::uint64_t>(linea - testo.data());
            fuoriOrdine = confronto < 0;
        }
        // Only a line right after a record: a line that is none stops the walk.
        precedente = true;
        prima = chiave;
    });
    return trovato;
}

}  // namespace

EsitoSequenza scorriInOrdine(const Fonte& fonte, const Tratto& tratto, std::size_t blocco) {
    return scorri(fonte, tratto, blocco, true);
}

EsitoSequenza scorriInOrdineAParti(std::uint64_t dimensione, const FonteDa& leggi,
                                   const TrattoDa& tratto, std::uint64_t soglia) {
    // A walk from `da` on, up to `a` (or to the end it finds), whose stretches are handed on
    // from `dove` on; `consegnati` says how many bytes it handed on.
    std::atomic<bool> basta{false};
    const auto parte = [&](std::uint64_t da, std::uint64_t a, bool daCapo, std::uint64_t dove,
                           std::uint64_t& consegnati) {
        const std::uint64_t primo = dove;
        std::uint64_t letto = da;  // where the next read starts
        const Fonte fonte = [&](char* in, std::size_t quanti) -> std::ptrdiff_t {
            if (letto >= a) return 0;
            const std::ptrdiff_t n = leggi(
                letto, in, static_cast<std::size_t>(std::min<std::uint64_t>(quanti, a - letto)));
            if (n > 0) letto += static_cast<std::uint64_t>(n);
            return n;
        };
        const EsitoSequenza esito =
            scorri(fonte,
                   [&](std::string_view righe) {
                       if (basta.load(std::memory_order_relaxed) || !tratto(dove, righe))
                           return false;
                       dove += righe.size();
                       return true;
                   },
                   std::size_t{1} << 20, daCapo);
        consegnati = dove - primo;
        return esito;
    };
    constexpr std::uint64_t tutto = ~std::uint64_t{0};
    bool fuoriOrdine = false;
    const std::uint64_t meta = dimensione >= soglia ? taglio(dimensione, leggi, fuoriOrdine) : 0;
    std::uint64_t consegnati = 0;
    if (meta == 0) return parte(0, tutto, true, 0, consegnati);
    // The second half's stretches land after the first half's bytes, which are all handed on
    // when it ends well: less a byte-order mark at the start, which the first walk drops.
    char marca[3] = {};
    const std::size_t letti = leggiFino(leggi, 0, marca, sizeof marca);
    const std::uint64_t tolti = std::string_view(marca, letti) == marcaUtf8 ? marcaUtf8.size() : 0;
    EsitoSequenza prima = EsitoSequenza::NonLetta;
    EsitoSequenza seconda = EsitoSequenza::NonLetta;
    std::uint64_t consegnatiSeconda = 0;
    std::exception_ptr errore;
    insieme(
        [&] {
            try {
                prima = parte(0, meta, true, 0, consegnati);
            } catch (...) {
                basta = true;
                throw;
            }
            if (prima != EsitoSequenza::Finita) basta = true;
        },
        [&] {
            try {
                seconda = parte(meta, tutto, false, meta - tolti, consegnatiSeconda);
            } catch (...) {
                errore = std::current_exception();
            }
        });
    // Ends as one walk of the whole would have: the first half's end comes first, then the
    // keys across the cut, then the second half's.
    if (prima != EsitoSequenza::Finita) return prima;
    // A first half shorter than it was at the cut: the book changed while it was read.
    if (consegnati != meta - tolti) return EsitoSequenza::NonLetta;
    if (fuoriOrdine) return EsitoSequenza::FuoriOrdine;
    if (errore) std::rethrow_exception(errore);
    return seconda;
}

EsitoSequenza leggiInOrdineAParti(const std::string& nome, const TrattoDa& tratto,
                                  std::uint64_t soglia) {
    EsitoSequenza esito = EsitoSequenza::NonLetta;
    leggiDaOgniParte(nome, [&](std::uint64_t dimensione, const FonteDa& leggi) {
        esito = scorriInOrdineAParti(dimensione, leggi, tratto, soglia);
        return true;
    });
    return esito;
}

EsitoSequenza leggiInOrdine(const std::string& nome, const Tratto& tratto) {
    EsitoSequenza esito = EsitoSequenza::NonLetta;
    leggiAPezzi(nome, [&](const Fonte& fonte) {
        esito = scorriInOrdine(fonte, tratto);
        return true;
    });
    return esito;
}

void perOgniRecord(std::string_view righe, const std::function<void(std::string_view riga)>& record) {
    while (!righe.empty()) {
        const auto lf = righe.find('\n');
        std::string_view riga = righe.substr(0, lf);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        record(riga);
        righe.remove_prefix(lf == std::string_view::npos ? righe.size() : lf + 1);
    }
}
