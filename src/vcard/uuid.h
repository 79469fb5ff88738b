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

/// A random UUID (version 4) from std::random_device; throws what it throws when the system
/// has no random source.
Uuid uuidCasuale();

/// `uuid` as 36 lower-case characters, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; throws
/// std::bad_alloc when memory runs out.
std::string testoUuid(const Uuid& uuid);
