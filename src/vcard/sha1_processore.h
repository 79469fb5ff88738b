#pragma once

// The SHA-1 compression of whole 64-byte blocks: in plain C++, and with the processor's own
// SHA instructions where it has them (x86-64 since about 2017; sha1_x86.cpp), which take a
// fifth of the time. The cards' UIDs are SHA-1 digests, one or two blocks for each card.

#include <array>
#include <cstddef>
#include <cstdint>

/// Runs the compression of the `quanti` blocks at `dati` into the digest words `h`, in C++;
/// never fails.
void comprimiSha1(std::array<std::uint32_t, 5>& h, const std::uint8_t* dati, std::size_t quanti);

/// As comprimiSha1, with the processor's SHA instructions; false, with `h` untouched, where
/// the processor has none. Never fails.
bool comprimiSha1ConIstruzioni(std::array<std::uint32_t, 5>& h, const std::uint8_t* dati,
                               std::size_t quanti);
