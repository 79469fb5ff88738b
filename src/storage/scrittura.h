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

    /// A writer sending its blocks to `scrivi`; throws std::bad_alloc when there is no memory
    /// for the buffer.
    ScritturaTesto(Scrittore scrivi, Righe righe);

    /// Every piece `produttore` gives, then what the buffer still holds. False as soon as a
    /// write or the producer failed (nothing more is written then).
    bool scriviTutto(const Produttore& produttore);

private:
    static constexpr std::size_t dimensione = std::size_t{1} << 18;

    // Adds a piece with the platform's line ends (defined in its disco file); false when a
    // write failed.
    bool aggiungiRighe(std::string_view testo);
    // Adds bytes as they are; false when a write failed.
    bool metti(std::string_view testo);
    // Writes what the buffer holds; false when that failed.
    bool svuota();

    Scrittore scrivi;
    std::unique_ptr<char[]> blocco;
    std::size_t usati = 0;
    Righe righe;
    bool crInFondo = false;  // the last piece ended in a CR (for a line rule that asks)
};
