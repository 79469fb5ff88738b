#include "sync/in_volo.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// The trial: this many requests one at a time (the connection is warm from the listing),
// then this many in flight at once, each group timed; in flight they must take at most
// this share of the time per request one at a time takes to be kept, so that the noise of
// a few requests does not turn a server that serialises into a winner.
constexpr std::size_t provaUna = 4;
constexpr std::size_t provaInsieme = 8;
constexpr double guadagnoMinimo = 0.75;

// Requests in flight after the trial are sent in groups of this many, handed on in their
// order at the end of each group: several for each connection, so that the connections
// seldom wait for the group's last answer.
constexpr std::size_t gruppoInVolo = 16;

}  // namespace

void inVolo(Dav& dav, std::size_t quante,
            const std::function<RichiestaHttp(std::size_t)>& richiesta,
            const std::function<bool(std::size_t, EsitoHttp&)>& esito) {
    std::size_t k = 0;
    // One at a time up to `fino`; false once `esito` said to stop.
    const auto unaAllaVolta = [&](std::size_t fino) {
        for (; k < fino; ++k) {
            EsitoHttp e;
            e.riuscita = inviaDav(dav, richiesta(k), e.risposta, e.errore);
            if (!esito(k, e)) return false;
        }
        return true;
    };
    // In flight at once up to `fino`. `ritirata` true when the server said it was busy (its
    // answer then waited for), or refused the password it had taken (a Digest challenge it
    // dropped, which a challenge taken again did not mend, as the connections' challenges
    // went by one another): such a request is sent again alone.
    const auto insieme = [&](std::size_t fino, bool& ritirata) {
        std::vector<RichiestaHttp> richieste;
        richieste.reserve(fino - k);
        for (std::size_t j = k; j < fino; ++j) richieste.push_back(richiesta(j));
        std::vector<EsitoHttp> esiti = dav.http.inviaInsieme(richieste, richiesteInVolo);
        for (std::size_t j = 0; j < esiti.size(); ++j, ++k) {
            EsitoHttp& e = esiti[j];
            const bool daOccupato = e.riuscita && occupato(e.risposta);
            if (daOccupato || (e.riuscita && e.risposta.stato == 401)) {
                ritirata = true;
                e.riuscita = (!daOccupato || attendiOccupato(dav, e.risposta, e.errore)) &&
                             inviaDav(dav, richieste[j], e.risposta, e.errore);
            }
            if (!esito(k, e)) return false;
        }
        return true;
    };
    if (quante < sogliaInVolo) {
        unaAllaVolta(quante);
        return;
    }
    using Orologio = std::chrono::steady_clock;
    const auto secondi = [](Orologio::time_point da) {
        return std::chrono::duration<double>(Orologio::now() - da).count();
    };
    const Orologio::time_point inizioUna = Orologio::now();
    if (!unaAllaVolta(provaUna)) return;
    const double perUna = secondi(inizioUna) / static_cast<double>(provaUna);
    const std::size_t fineProva = std::min(quante, provaUna + provaInsieme);
    const std::size_t inProva = fineProva - k;
    bool ritirata = false;
    const Orologio::time_point inizioInsieme = Orologio::now();
    if (!insieme(fineProva, ritirata)) return;
    const double perInsieme = secondi(inizioInsieme) / static_cast<double>(inProva);
    if (ritirata || perInsieme > perUna * guadagnoMinimo) {
        unaAllaVolta(quante);
        return;
    }
    while (k < quante) {
        if (!insieme(std::min(quante, k + gruppoInVolo), ritirata)) return;
        // A server that says it is busy, or loses its challenges, is asked no more at once.
        if (ritirata) {
            unaAllaVolta(quante);
            return;
        }
    }
}
