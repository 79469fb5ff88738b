// SHA-1 with the SHA extensions of x86-64 (SHA1RNDS4, SHA1NEXTE, SHA1MSG1, SHA1MSG2), used
// where the processor says it has them and SSSE3 and SSE4.1 beside them.

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "vcard/sha1_processore.h"

namespace {

// Whether the processor has SHA, SSSE3 and SSE4.1: CPUID itself is asked (leaf 7, EBX bit
// 29; leaf 1, ECX bits 9 and 19), three times in all, only by a program that makes a
// digest. (GCC's __builtin_cpu_supports would link a second copy of its run-time library's
// processor survey into the program, run at every start: some fifteen CPUID, each of which
// leaves a virtual machine for the host, about 0.15 ms here.)
bool istruzioniPresenti() {
    const unsigned massimo = __get_cpuid_max(0, nullptr);
    if (massimo < 7) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    if ((c & (1u << 9)) == 0 || (c & (1u << 19)) == 0) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 29)) != 0;
}

// One step of four rounds, the K-th of twenty. The schedule's sixteen words are in four
// registers of four, taken in turn: the step's own words are m[K % 4], final by now; the
// words of later steps are made on the way (message 1 three steps ahead, the XOR two ahead,
// message 2 one ahead). The fifth word E alternates between two registers.
template <int K>
__attribute__((target("sha,ssse3,sse4.1"))) inline void quattroGiri(__m128i& abcd, __m128i (&e)[2],
                                                                    __m128i (&m)[4]) {
    __m128i& mia = e[K % 2];
    if constexpr (K == 0)
        mia = _mm_add_epi32(mia, m[0]);
    else
        mia = _mm_sha1nexte_epu32(mia, m[K % 4]);
    e[(K + 1) % 2] = abcd;
    if constexpr (K >= 3 && K <= 18) m[(K + 1) % 4] = _mm_sha1msg2_epu32(m[(K + 1) % 4], m[K % 4]);
    abcd = _mm_sha1rnds4_epu32(abcd, mia, K / 5);
    if constexpr (K >= 1 && K <= 16) m[(K + 3) % 4] = _mm_sha1msg1_epu32(m[(K + 3) % 4], m[K % 4]);
    if constexpr (K >= 2 && K <= 17) m[(K + 2) % 4] = _mm_xor_si128(m[(K + 2) % 4], m[K % 4]);
}

template <int... K>
__attribute__((target("sha,ssse3,sse4.1"))) void ottantaGiri(__m128i& abcd, __m128i (&e)[2],
                                                             __m128i (&m)[4],
                                                             std::integer_sequence<int, K...>) {
    (quattroGiri<K>(abcd, e, m), ...);
}

__attribute__((target("sha,ssse3,sse4.1"))) void comprimi(std::array<std::uint32_t, 5>& h,
                                                          const std::uint8_t* dati,
                                                          std::size_t quanti) {
    // The words are big-endian in the block; A is kept in the register's highest lane.
    const __m128i ordine = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data())), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (std::size_t b = 0; b < quanti; ++b, dati += 64) {
        const __m128i abcdPrima = abcd;
        const __m128i ePrima = e0;
        __m128i m[4];
        for (std::size_t i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dati + 16 * i)), ordine);
        __m128i e[2] = {e0, _mm_setzero_si128()};
        ottantaGiri(abcd, e, m, std::make_integer_sequence<int, 20>());
        // After the twentieth step e[0] holds A of the step before it, from which E comes.
        e0 = _mm_sha1nexte_epu32(e[0], ePrima);
        abcd = _mm_add_epi32(abcd, abcdPrima);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data()), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace

bool comprimiSha1ConIstruzioni(std::array<std::uint32_t, 5>& h, const std::uint8_t* dati,
                               std::size_t quanti) {
    // Asked once: the processor cannot change while the program runs.
    static const bool presenti = istruzioniPresenti();
    if (!presenti) return false;
    comprimi(h, dati, quanti);
    return true;
}
