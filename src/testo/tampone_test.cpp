#include "testo/tampone.h"

#include <gtest/gtest.h>

#include <string>

// The free huge pages are counted from the kernel's free lists as it writes them: larger blocks
// count as the huge pages they hold, the devices' zone and lines that are not a zone's are
// left out, a line cut short counts what it has.
TEST(BlocchiLiberi, CountsTheFreeBlocksOfAnOrderAndLarger) {
    const std::string macchina =
        "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
        "Node 0, zone    DMA32      3      3      3      2      3      3      2      3      2      1    753 \n"
        "Node 0, zone   Normal  13490  10800   5484   3625   1336   1539   1248   1537    677    357   1411 \n";
    const std::string dueNodi =
        "Node 0, zone   Normal      1      1      1      1      1      1      1      1      1      4      2 \n"
        "Node 1, zone   Normal      1      1      1      1      1      1      1      1      1      0      5 \n"
        "Node 1, zone  Movable      1      1      1      1      1      1      1      1      1      1      0 \n";
    const struct {
        std::string testo;
        unsigned ordine;
        std::size_t liberi;
    } casi[] = {
        {macchina, 9, 1 + 753 * 2 + 357 + 1411 * 2},
        {macchina, 10, 753 + 1411},
        {macchina, 0, 3 + 3 * 2 + 3 * 4 + 2 * 8 + 3 * 16 + 3 * 32 + 2 * 64 + 3 * 128 + 2 * 256 +
                          1 * 512 + 753 * 1024 + 13490 + 10800 * 2 + 5484 * 4 + 3625 * 8 +
                          1336 * 16 + 1539 * 32 + 1248 * 64 + 1537 * 128 + 677 * 256 + 357 * 512 +
                          1411 * 1024},
        {dueNodi, 9, (4 + 2 * 2) + (0 + 5 * 2) + (1 + 0)},
        {"", 9, 0},
        {"Node 0, zone   Normal      7      7      7      7      7      7      7      7      7      3", 9, 3},
        {"Node 0, zone   Normal      7      7   x  \nanother kind of line  5 5 5 5 5 5 5 5 5 5 5\n"
         "Node 0, zone   Normal      0      0      0      0      0      0      0      0      0      2\n",
         9, 2},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(blocchiLiberi(caso.testo, caso.ordine), caso.liberi) << caso.testo;
}
