#include "console/tasti.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tasti = std::vector<std::string>;

TEST(DividiTasti, PosixTerminalSequencesAreOneKeyEach) {
    struct Caso {
        std::string byte;
        Tasti attesi;
    };
    const Caso casi[] = {
        {"ne", {"n", "e"}},
        {"\x1b", {"\x1b"}},                                  // lone ESC
        {"\x1b[A", {"\x1b[A"}},                              // up arrow
        {"\x1bOP", {"\x1bOP"}},                              // F1
        {"\x1b[15~s", {"\x1b[15~", "s"}},                    // F5, then a key
        {"\x1b[1;5D", {"\x1b[1;5D"}},                        // Ctrl+Left
        {"\x1b[H\x1b[F\x1bOH\x1bOF", {"\x1b[H", "\x1b[F", "\x1bOH", "\x1bOF"}},  // Home/End
        {"\x1b[3~n", {"\x1b[3~", "n"}},                      // Delete
        {"\x1b\x1b[A", {"\x1b", "\x1b[A"}},                  // ESC, then an arrow
        {"\x1bs", {"\x1bs"}},                                // Alt+s is not 's'
        {"\x1b\xc3\xa8s", {"\x1b\xc3\xa8", "s"}},              // Alt+e grave: no stray byte
        {"\x1b\xc3n", {"\x1b\xc3", "n"}},                    // Alt+ a broken UTF-8 lead byte
        {"\x1b[\n", {"\x1b[", "\n"}},                        // a control byte ends a sequence
        {"\xc3\xa8s", {"\xc3\xa8", "s"}},                    // UTF-8 'e' grave, then s
        {"\xe2\x82\xac", {"\xe2\x82\xac"}},                  // euro sign
        {"\xc3n", {"\xc3", "n"}},                            // a broken UTF-8 lead byte
        {"\x80", {"\x80"}},
    };
    for (const auto& caso : casi) EXPECT_EQ(dividiTasti(Tastiera::Posix, caso.byte), caso.attesi);
}

TEST(DividiTasti, WindowsPrefixTakesExactlyOneMoreCode) {
    struct Caso {
        std::string byte;
        Tasti attesi;
    };
    const Caso casi[] = {
        {"ne", {"n", "e"}},
        {std::string("\xe0s", 2), {"\xe0s"}},                  // Ctrl+Left: 0xE0 then 's'
        {std::string("\0;n", 3), {std::string("\0;", 2), "n"}},  // F1, then n
        {std::string("\xe0\xe0\xe0", 3), {"\xe0\xe0", "\xe0"}},
        {"\x1b[A", {"\x1b", "[", "A"}},  // no escape sequences on the Windows console
    };
    for (const auto& caso : casi) EXPECT_EQ(dividiTasti(Tastiera::Windows, caso.byte), caso.attesi);
}

TEST(ValoreTasto, OnlySingleBytesKeepTheirValue) {
    EXPECT_EQ(valoreTasto("s"), 's');
    EXPECT_EQ(valoreTasto("\x1b"), '\x1b');
    EXPECT_EQ(valoreTasto("\x1b[A"), '\0');
    EXPECT_EQ(valoreTasto(std::string("\xe0s", 2)), '\0');
}
