// Processors without SHA instructions that this build knows of: the C++ compression does all.

#include "vcard/sha1_processore.h"

bool comprimiSha1ConIstruzioni(std::array<std::uint32_t, 5>&, const std::uint8_t*, std::size_t) {
    return false;
}
