#pragma once

// Helpers for walking text many bytes at a time: sixteen bytes as one vector of the
// compiler's, and eight bytes as one number.

#include <bit>
#include <cstdint>
#include <cstring>

/// Sixteen bytes compared or combined at once.
using Blocco = unsigned char __attribute__((vector_size(16)));

/// A Blocco of sixteen copies of `byte`; never fails.
inline Blocco ripetuto(unsigned char byte) {
    Blocco b{};
    for (int k = 0; k < 16; ++k) b[k] = byte;
    return b;
}

/// The sixteen bytes at `p` as a Blocco (any alignment); never fails.
inline Blocco carica(const char* p) {
    Blocco b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

/// The eight bytes at `p` as one number, the first byte the most significant, so that
/// numbers compare as the bytes do; never fails.
inline std::uint64_t numeroDaByte(const unsigned char* p) {
    std::uint64_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&n, p, sizeof n);
        return __builtin_bswap64(n);
    }
    for (int i = 0; i < 8; ++i) n = (n << 8) | p[i];
    return n;
}
