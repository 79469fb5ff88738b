#pragma once

// The locks that make the writers of one book take turns. Each is an advisory lock on a
// small empty file beside the book, which is there only while someone holds or waits for
// the lock. The system releases a lock when its holder ends, however it ends: a killed
// program leaves no lock behind, at most the empty file, which the next writer takes and
// removes.

#include <chrono>
#include <cstdint>
#include <string>

/// Which of a book's two locks: the one every writer holds from its check that the book is
/// unchanged to the rename of its new book, or the one a sync holds for its whole run (so
/// that a save in the menu never waits for a sync's network).
enum class TipoBlocco { Scrittura, Sincronizzazione };

/// How an attempt to take a lock went: taken; held by another for the whole wait; or it
/// cannot be taken here (no lock file can be made beside the book, or its file system keeps
/// no locks), in which case the caller goes on as before locks were kept.
enum class EsitoBlocco { Preso, Occupato, Impossibile };

/// The name of the file beside the book `nomeRubrica` that lock `tipo` is kept on: ".NAME.blocco"
/// for writes, ".NAME.sincro.blocco" for syncs, in the book's folder. Throws std::bad_alloc
/// when memory runs out.
std::string nomeFileBlocco(const std::string& nomeRubrica, TipoBlocco tipo);

/// The owner of one lock of one book: taken by prendi, given back by rilascia or when the
/// owner ends.
class BloccoRubrica {
public:
    /// An owner of lock `tipo` of the book `nomeRubrica`, not taken yet; throws
    /// std::bad_alloc when memory runs out.
    BloccoRubrica(const std::string& nomeRubrica, TipoBlocco tipo);
    ~BloccoRubrica();
    BloccoRubrica(const BloccoRubrica&) = delete;
    BloccoRubrica& operator=(const BloccoRubrica&) = delete;

    /// Takes the lock (nothing when it is held here already), waiting while another holds
    /// it: at most `attesa`, or as long as it takes when `attesa` is negative. A signal that
    /// arrives meanwhile does not end the wait (it is acted on after, as at a file's
    /// replacement). Never throws.
    EsitoBlocco prendi(std::chrono::milliseconds attesa = std::chrono::milliseconds(-1));

    /// Gives the lock back, when it is held here; never fails.
    void rilascia();

private:
    std::string file;             // the lock file's name
    std::intptr_t maniglia = -1;  // the open lock file while the lock is held, else -1
};
