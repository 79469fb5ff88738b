#pragma once

// The buffer that the file system wrappers write every text through: large blocks, and this
// platform's line ends. Its line rule is the platform's part, in disco_posix.cpp and
// disco_windows.cpp; everything else is shared.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "storage/disco.h"

/// Writes a text given in pieces through a fixed buffer in large blocks, with this platform's
/// line ends (Righe::Testo, see disco.h) or byte for byte (Righe::ComeSono).
class ScritturaTesto {
public:
    /// Writes a block whole; false when that failed.
    using Scrittore = std::function<bool(std::string_view)>;

    /// Whether the writer is done with a block when it returns (Subito), or may still be
    /// writing it until it is called again (Differita: false then says that an earlier block
    /// failed, and a last call with no bytes waits for the last block).
    enum class Consegna { Subito, Differita };

    /// A writer sending its blocks to `scrivi`; throws std::bad_alloc when there is no memory
    /// for the buffer.
    ScritturaTesto(Scrittore scrivi, Righe righe, Consegna consegna = Consegna::Subito);
    /// Waits for a writer still busy with a block (Differita), so that no block is freed
    /// under it; never fails.
    ~ScritturaTesto();
    ScritturaTesto(const ScritturaTesto&) = delete;
    ScritturaTesto& operator=(const ScritturaTesto&) = delete;

    /// Every piece `produttore` gives, then what the buffer still holds. False as soon as a
    /// write or the producer failed (nothing more is written then).
    bool scriviTutto(const Produttore& produttore);

private:
    // Adds a piece with the platform's line ends (defined in its disco file); false when a
    // write failed.
    bool aggiungiRighe(std::string_view testo);
    // Adds bytes as they are; false when a write failed.
    bool metti(std::string_view testo);
    // Writes what the buffer holds; false when that failed.
    bool svuota();

    Scrittore scrivi;
    const std::size_t dimensione;  // of a block
    // A writer that goes on with a block after it returns gets the two in turns.
    std::unique_ptr<char[]> blocchi[2];
    char* blocco;
    std::size_t usati = 0;
    Righe righe;
    Consegna consegna;
    bool inVolo = false;  // a block was handed over and not yet waited for
    bool crInFondo = false;  // the last piece ended in a CR (for a line rule that asks)
};
