#pragma once

// UUIDs for the cards' UID: the SHA-1 digest, name-based UUIDs (version 5), random ones
// (version 4) and their text form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Uuid = std::array<std::uint8_t, 16>;

/// The SHA-1 digest of `dati`, 20 bytes; never fails.
std::array<std::uint8_t, 20> sha1(std::string_view dati);

/// The name-based UUID (version 5: SHA-1) of `nome` in the namespace `spazio`; throws
/// std::bad_alloc when memory runs out.
Uuid uuidDaNome(const Uuid& spazio, std::string_view nome);

/// Where the random UUIDs of one run come from: a secret of 256 bits drawn once from
/// std::random_device, and the count of the UUIDs made from it so far.
struct SorgenteUuid {
    std::array<std::uint8_t, 32> segreto{};
    std::uint64_t fatti = 0;
};

/// A source of random UUIDs with a new secret; throws what std::random_device throws when
/// the system has no random source.
SorgenteUuid sorgenteUuid();

/// The next random UUID (version 4) of `sorgente`: the SHA-1 digest of its secret and its
/// count, which goes up by one. The system's source is asked once for all of them, not for
/// each: where it is the processor's entropy instruction, a busy machine makes every draw
/// wait. Never fails.
Uuid uuidCasuale(SorgenteUuid& sorgente);

/// `uuid` as 36 lower-case characters, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; throws
/// std::bad_alloc when memory runs out.
std::string testoUuid(const Uuid& uuid);
