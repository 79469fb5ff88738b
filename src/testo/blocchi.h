#pragma once

// Helpers for walking text many bytes at a time: sixteen bytes as one vector of the
// compiler's, and eight bytes as one number.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// Sixteen bytes compared or combined at once.
using Blocco = unsigned char __attribute__((vector_size(16)));

/// A Blocco of sixteen copies of `byte`; never fails.
inline Blocco ripetuto(unsigned char byte) {
    Blocco b{};
    for (int k = 0; k < 16; ++k) b[k] = byte;
    return b;
}

/// What comparing two Blocco gives: each byte all ones where they are equal, else zero.
using Confronto = signed char __attribute__((vector_size(16)));

/// Bit k set where byte k of `uguali` is set; never fails.
inline unsigned bitUguali(Confronto uguali) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(uguali)));
#else
    // The top bit of each of eight bytes gathered into one byte by a multiplication.
    constexpr std::uint64_t alti = 0x8080808080808080ULL;
    constexpr std::uint64_t raccolta = 0x0002040810204081ULL;
    std::uint64_t meta[2];
    std::memcpy(meta, &uguali, sizeof meta);
    if constexpr (std::endian::native == std::endian::big)
        return static_cast<unsigned>((((__builtin_bswap64(meta[0]) & alti) * raccolta) >> 56) |
                                     ((((__builtin_bswap64(meta[1]) & alti) * raccolta) >> 56) << 8));
    return static_cast<unsigned>((((meta[0] & alti) * raccolta) >> 56) |
                                 ((((meta[1] & alti) * raccolta) >> 56) << 8));
#endif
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
