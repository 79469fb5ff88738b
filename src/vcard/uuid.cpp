#include "vcard/uuid.h"

#include "vcard/sha1_processore.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

namespace {

std::uint32_t ruota(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four bytes at `p` as one word, the first byte the most significant.
std::uint32_t parola(const std::uint8_t* p) {
    std::uint32_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
    return w;
}

// Processes one 64-byte block into the five words of the digest. The message schedule is
// kept as its last sixteen words, each round's word made in the place of the one sixteen
// rounds back; the rounds go in four runs of twenty, each with its own function.
void blocco(std::array<std::uint32_t, 5>& h, const std::uint8_t* dati) {
    std::uint32_t w[16];
    for (std::size_t i = 0; i < 16; ++i) w[i] = parola(dati + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    const auto passo = [&](std::uint32_t f, std::uint32_t k, std::uint32_t parolaI) {
        const std::uint32_t t = ruota(a, 5) + f + e + k + parolaI;
        e = d;
        d = c;
        c = ruota(b, 30);
        b = a;
        a = t;
    };
    const auto prossima = [&](std::size_t i) {
        std::uint32_t& x = w[i & 15];
        x = ruota(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ x, 1);
        return x;
    };
    for (std::size_t i = 0; i < 16; ++i) passo(d ^ (b & (c ^ d)), 0x5A827999, w[i]);
    for (std::size_t i = 16; i < 20; ++i) passo(d ^ (b & (c ^ d)), 0x5A827999, prossima(i));
    for (std::size_t i = 20; i < 40; ++i) passo(b ^ c ^ d, 0x6ED9EBA1, prossima(i));
    for (std::size_t i = 40; i < 60; ++i) passo((b & c) | (d & (b | c)), 0x8F1BBCDC, prossima(i));
    for (std::size_t i = 60; i < 80; ++i) passo(b ^ c ^ d, 0xCA62C1D6, prossima(i));
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// Sets the version in the high nibble of byte 6 and the variant of RFC 4122 in byte 8.
Uuid conVersione(Uuid uuid, std::uint8_t versione) {
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | (versione << 4));
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace

void comprimiSha1(std::array<std::uint32_t, 5>& h, const std::uint8_t* dati, std::size_t quanti) {
    for (std::size_t i = 0; i < quanti; ++i) blocco(h, dati + 64 * i);
}

std::array<std::uint8_t, 20> sha1(std::string_view dati) {
    std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto comprimi = [&h](const std::uint8_t* byte, std::size_t quanti) {
        if (!comprimiSha1ConIstruzioni(h, byte, quanti)) comprimiSha1(h, byte, quanti);
    };
    const auto* byte = reinterpret_cast<const std::uint8_t*>(dati.data());
    std::size_t resto = dati.size();
    comprimi(byte, resto / 64);
    byte += resto / 64 * 64;
    resto %= 64;
    // The last bytes, a 1 bit, zeros, and the length in bits in the last 8 bytes: one block,
    // or two when fewer than 9 bytes are left in the first.
    std::array<std::uint8_t, 128> coda{};
    std::copy(byte, byte + resto, coda.begin());
    coda[resto] = 0x80;
    const std::size_t lunghezza = resto < 56 ? 64 : 128;
    const std::uint64_t bit = static_cast<std::uint64_t>(dati.size()) * 8;
    for (std::size_t i = 0; i < 8; ++i) coda[lunghezza - 1 - i] = static_cast<std::uint8_t>(bit >> (8 * i));
    comprimi(coda.data(), lunghezza / 64);
    std::array<std::uint8_t, 20> digest{};
    for (std::size_t i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

Uuid uuidDaNome(const Uuid& spazio, std::string_view nome) {
    std::string dati(spazio.begin(), spazio.end());
    dati.append(nome);
    const std::array<std::uint8_t, 20> digest = sha1(dati);
    Uuid uuid{};
    std::copy(digest.begin(), digest.begin() + 16, uuid.begin());
    return conVersione(uuid, 5);
}

SorgenteUuid sorgenteUuid() {
    std::random_device dispositivo;
    static_assert(std::random_device::max() == 0xFFFFFFFFu, "a draw gives 32 bits");
    SorgenteUuid sorgente;
    for (std::size_t i = 0; i < sorgente.segreto.size(); i += 4) {
        const std::uint32_t parolaCasuale = dispositivo();
        for (std::size_t k = 0; k < 4; ++k)
            sorgente.segreto[i + k] = static_cast<std::uint8_t>(parolaCasuale >> (8 * k));
    }
    return sorgente;
}

Uuid uuidCasuale(SorgenteUuid& sorgente) {
    // The secret, then the count in eight bytes: without the secret, no UUID tells anything
    // of the next.
    std::array<char, 40> dati{};
    std::copy(sorgente.segreto.begin(), sorgente.segreto.end(), dati.begin());
    for (std::size_t k = 0; k < 8; ++k)
        dati[32 + k] = static_cast<char>(static_cast<std::uint8_t>(sorgente.fatti >> (8 * k)));
    ++sorgente.fatti;
    const std::array<std::uint8_t, 20> digest = sha1(std::string_view(dati.data(), dati.size()));
    Uuid uuid{};
    std::copy(digest.begin(), digest.begin() + 16, uuid.begin());
    return conVersione(uuid, 4);
}

std::string testoUuid(const Uuid& uuid) {
    static constexpr char cifre[] = "0123456789abcdef";
    std::string testo(36, '-');
    std::size_t j = 0;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++j;  // past a '-'
        testo[j++] = cifre[uuid[i] >> 4];
        testo[j++] = cifre[uuid[i] & 0x0F];
    }
    return testo;
}
