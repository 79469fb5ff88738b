#pragma once

// The rules of a sync, as pure functions over three inputs: the book's lines, the server's
// cards (the listing's hrefs and ETags, and the cards fetched) and the state the last sync
// left. They say what to fetch, then what to send and delete on the server, what lines to
// add to and take from the book, and what the state becomes; nothing here touches a file or
// the network.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contact/elenco.h"
#include "storage/cambi.h"
#include "sync/stato.h"

/// One card of the server's listing.
struct VoceServer {
    std::string href;  // percent-encoded path
    std::string etag;
};

/// One card fetched from the server.
struct SchedaScaricata {
    std::string etag;
    std::string testo;  // the vCard
};

/// The cards fetched, by href.
using Scaricate = std::map<std::string, SchedaScaricata>;

/// The hrefs whose cards the plan needs, in listing order: those the state does not hold or
/// holds with another ETag (a card it holds as without data, too), those whose book line is
/// no longer in the book (a change in the book is sent as the server's card with its fields
/// replaced), and those whose line has no number and no address (it may be what an earlier
/// sync made of a group's card). Throws std::bad_alloc when memory runs out.
std::vector<std::string> daScaricare(const VetC& rubrica, const std::vector<VoceServer>& server,
                                     const StatoSync& stato);

/// How many changes a sync makes on each side.
struct Conti {
    std::size_t quiAggiunti = 0;
    std::size_t quiModificati = 0;
    std::size_t quiEliminati = 0;
    std::size_t serverAggiunti = 0;
    std::size_t serverModificati = 0;
    std::size_t serverEliminati = 0;
    std::size_t conflitti = 0;
    bool operator==(const Conti&) const = default;
};

/// What a sync changes on the server, one card at a time.
struct Operazione {
    enum class Tipo { Crea, Aggiorna, Elimina };
    Tipo tipo;
    std::string href;  // Aggiorna, Elimina: the card; Crea: empty, the uid names it
    std::string uid;   // Crea: the new card's UID
    std::string etag;  // Aggiorna, Elimina: the ETag last seen, for If-Match
    std::string scheda;  // Crea, Aggiorna: the card to store
    std::string riga;    // Crea, Aggiorna: the book line the card stands for
    VoceStato prima;     // Aggiorna, Elimina: the state's entry, kept should the server refuse
    std::size_t Conti::*conto = nullptr;  // the count it adds to, taken back if refused
};

/// Everything a sync is to do.
struct Piano {
    std::vector<Operazione> operazioni;   // on the server, in this order
    std::vector<std::size_t> daTogliere;  // book lines (indexes into the book read), ascending
    std::vector<Contatto> daAggiungere;   // lines to add to the book
    std::vector<VoceStato> stato;  // the state's entries that need no server operation: each
                                   // card both sides hold once the book is written
    std::vector<VoceSenzaDati> senzaDati;  // the listed cards with nothing the book keeps
    Conti conti;
    bool completo = true;  // false when something was left for a later sync: a card not
                           // fetched, or held back by an incomplete listing
};

/// Makes a new card's UID; each call a different one.
using GeneraUid = std::function<std::string()>;

/// The plan for the book `rubrica`, the server's listing `server` with the cards fetched
/// for it (`scaricate`, at least those daScaricare names; a card missing there is left as it
/// is, with its state's entry, until a later sync), and the state `stato`. A listing that is
/// not `completo` (the server stopped short) proves no card gone: the plan then deletes
/// nothing on either side, and makes no card for a line not yet linked to one (its card may
/// be among those not listed); what it holds back waits, with its state's entry, for a
/// complete listing. `cambi` are the changes the menu noted: a line they lead to from a
/// state's line gone from the book is that card's new line. Throws std::bad_alloc when
/// memory runs out.
Piano pianifica(const VetC& rubrica, const std::vector<VoceServer>& server,
                const Scaricate& scaricate, const StatoSync& stato, const GeneraUid& nuovoUid,
                bool completo = true, const std::vector<Cambio>& cambi = {});

/// True when the server's card `scheda` holds, in the fields the book keeps, what the book
/// line of `contatto` would be sent as: the card patched with the contact reads as the card
/// itself does, the names as text, the numbers and addresses as sets (chiaveNumero,
/// chiaveIndirizzo: their order and the separator a line was written with are no change). A
/// line the card cannot carry as it is (a tab, bytes that are not UTF-8, a "tel:" telephone)
/// is thus the card that came of it, however the server folded, ordered or escaped its
/// lines. A group's card is no line's. Throws std::bad_alloc when memory runs out.
bool stessoContatto(std::string_view scheda, const Contatto& contatto);

/// True when the plan deletes, on either side, more than half of the `sincronizzati`
/// contacts the last sync left and at least 10 of them; never fails.
bool troppeEliminazioni(const Piano& piano, std::size_t sincronizzati);

/// The changes to keep in the changes file that holds `suDisco` now, after a sync that read
/// `letti` from it and left the state `stato`: `suDisco` without one copy of each change of
/// `letti` whose line before is no entry's line in `stato` (it was sent, or it can never be).
/// Throws std::bad_alloc when memory runs out.
std::vector<Cambio> cambiRimasti(const std::vector<Cambio>& suDisco,
                                 const std::vector<Cambio>& letti, const StatoSync& stato);

/// The book with the plan's lines taken out and added (by sorted insertion); throws
/// std::bad_alloc when memory runs out.
VetC rubricaAggiornata(const VetC& rubrica, const Piano& piano);

/// The card a new book contact becomes: the vCard 3.0 card the export writes (a TEL per
/// number, an EMAIL per address), but with
/// `uid` (random, where the export's is made from the fields) as its UID; throws
/// std::bad_alloc when memory runs out.
std::string schedaNuova(const Contatto& contatto, const std::string& uid);
