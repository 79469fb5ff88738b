#include "storage/sequenza.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "contact/elenco.h"
#include "storage/righe.h"
#include "testo/tampone.h"
#include "testo/utf8.h"

EsitoSequenza scorriInOrdine(const Fonte& fonte, const Tratto& tratto, std::size_t blocco) {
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
            if (std::string_view(memoria.data(), usati).starts_with(marcaUtf8))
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
