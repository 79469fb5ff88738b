#include "vcard/uuid.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <vector>

#include "vcard/sha1_processore.h"

namespace {

std::string esadecimale(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char cifre[] = "0123456789abcdef";
    std::string testo;
    for (const std::uint8_t b : digest) testo += {cifre[b >> 4], cifre[b & 0x0F]};
    return testo;
}

}  // namespace

TEST(Sha1, StandardVectorsAndEveryPaddingCase) {
    struct Caso {
        std::string dati;
        std::string digest;
    };
    const Caso casi[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The length fits after the last bytes (55), needs a block more (56), or the bytes
        // fill whole blocks (64); then a second block's tail (119).
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    };
    for (const auto& caso : casi) EXPECT_EQ(esadecimale(sha1(caso.dati)), caso.digest) << caso.dati.size();
}

TEST(Uuid, NameBasedAndRandomInTextForm) {
    // The DNS namespace of RFC 4122 and a name whose version 5 UUID is published.
    const Uuid dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    EXPECT_EQ(testoUuid(dns), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(testoUuid(uuidDaNome(dns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    // Random ones carry version 4 and the variant, and do not repeat: from one source, past
    // a count of 256, nor between two sources.
    const std::regex forma("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    SorgenteUuid una = sorgenteUuid();
    SorgenteUuid altra = sorgenteUuid();
    std::set<std::string> visti;
    for (int i = 0; i < 300; ++i) {
        for (SorgenteUuid* sorgente : {&una, &altra}) {
            const std::string uuid = testoUuid(uuidCasuale(*sorgente));
            EXPECT_TRUE(std::regex_match(uuid, forma)) << uuid;
            visti.insert(uuid);
        }
    }
    EXPECT_EQ(visti.size(), 600U);
    // Every bit of the count counts.
    SorgenteUuid lontana = una;
    lontana.fatti = una.fatti + (std::uint64_t{1} << 40);
    EXPECT_NE(uuidCasuale(una), uuidCasuale(lontana));
}

// The processor's SHA instructions, where it has them, compress as the C++ rounds do: random
// runs of one to five blocks from random digest words.
TEST(Sha1, TheProcessorsInstructionsCompressAsThePlainRounds) {
    std::array<std::uint32_t, 5> prova{};
    const std::uint8_t vuoto[64] = {};
    if (!comprimiSha1ConIstruzioni(prova, vuoto, 1)) GTEST_SKIP() << "no SHA instructions here";
    std::mt19937 gen(160);
    for (int caso = 0; caso < 2000; ++caso) {
        std::vector<std::uint8_t> blocchi(64 * (1 + gen() % 5));
        for (std::uint8_t& b : blocchi) b = static_cast<std::uint8_t>(gen());
        std::array<std::uint32_t, 5> h{};
        for (std::uint32_t& w : h) w = static_cast<std::uint32_t>(gen());
        std::array<std::uint32_t, 5> atteso = h;
        comprimiSha1(atteso, blocchi.data(), blocchi.size() / 64);
        ASSERT_TRUE(comprimiSha1ConIstruzioni(h, blocchi.data(), blocchi.size() / 64));
        ASSERT_EQ(h, atteso) << caso;
    }
}
