#pragma once

// Requests in flight at once: the independent requests of one phase of a sync (the changes
// sent, the multigets of a fetch) go several at a time where the server answers them
// faster so, one at a time where it does not (a server that handles one request at a time
// gains nothing and pays the extra connections).

#include <cstddef>
#include <functional>

#include "sync/carddav.h"
#include "sync/rete.h"

/// The most requests in flight at once, each on a connection of its own.
inline constexpr std::size_t richiesteInVolo = 4;

/// Fewer requests than this in a phase go one at a time: there is too little to gain.
inline constexpr std::size_t sogliaInVolo = 8;

/// Sends the `quante` requests that `richiesta(k)` makes, k from 0, handing what each came
/// to to `esito(k, ...)`, in the order of k whatever the order the answers came in; a busy
/// server's answer (occupato) is waited for and asked again as inviaDav does. After
/// `esito` returns false nothing more is handed on (requests in flight by then have been
/// answered, unseen). Below sogliaInVolo requests, and where a trial of a few shows them no
/// faster than one at a time, they go one at a time; so from the first answer in flight
/// that says the server is busy or refuses the password (401) it had taken, that request
/// sent again alone.
/// Throws what the callbacks throw, and std::bad_alloc when memory runs out.
void inVolo(Dav& dav, std::size_t quante,
            const std::function<RichiestaHttp(std::size_t)>& richiesta,
            const std::function<bool(std::size_t, EsitoHttp&)>& esito);
