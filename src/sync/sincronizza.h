#pragma once

// A whole sync of a book with a CardDAV address book: the state read, the address book
// found, its cards listed and fetched, the plan made and carried out, the book and then the
// state written.

#include <chrono>
#include <string>
#include <vector>

#include "sync/piano.h"

/// What the command line asks of a sync.
struct RichiestaSync {
    std::string url;      // empty: the one the book's state remembers
    std::string rubrica;  // the book's file name
    bool prova = false;   // only say what would be done
    bool forza = false;   // allow mass deletions, and a new address book for the book
    bool crea = false;    // make the address book at `url` first (there already: no error)
};

/// How long a sync waits for another sync of the same book to end before it gives up.
inline constexpr std::chrono::milliseconds attesaSincronizzazione{10000};

/// How a sync ended: done; done, but some changes the server did not take wait for the
/// next sync; failed; misused.
enum class EsitoSync { Fatta, Parziale, Errore, Uso };

/// Syncs as `richiesta` asks: Fatta with what was done (or would be, for a trial) in
/// `conti`; Parziale likewise, when the server did not take some changes (a refused card, a
/// refused ETag), each named in `avvisi` and left for the next sync, uncounted; Errore or
/// Uso with `errore` saying why in one line naming the URL or the book (several lines when
/// several address books were found). `avvisi` also says when the server's listing stayed
/// incomplete (nothing was then deleted). Each line of `avvisi` and `errore` names the URL
/// or the book first, for "rubrica: " to go in front. The book's sync lock is held for the
/// whole run (another sync of it running for longer than attesaSincronizzazione: Errore,
/// nothing touched). The book is written once, at the end, and only when no other program
/// changed it meanwhile, its write lock held from that check to the state's rename; the
/// state after it, so that a card is remembered as shared only once both sides hold it.
EsitoSync sincronizza(const RichiestaSync& richiesta, Conti& conti,
                      std::vector<std::string>& avvisi, std::string& errore);

/// The whole listing of an address book from the changes a sync-collection REPORT gave
/// since the token of `stato`: the state's cards (those of book lines, then those without
/// data) with their ETags, but for those changed (new ETag) or gone, then the cards it did
/// not hold. Throws std::bad_alloc when memory runs
/// out.
std::vector<VoceServer> elencoDaModifiche(const StatoSync& stato,
                                          const std::vector<VoceServer>& cambiate,
                                          const std::vector<std::string>& eliminate);

/// The report line of a sync, with its line end: "Sincronizzata 'RUBRICA': qui ..."
/// ("Prova: " in front for a trial); throws std::bad_alloc when memory runs out.
std::string resocontoSync(const std::string& rubrica, const Conti& conti, bool prova);
