#pragma once

// Finding a text inside a long text, byte for byte or without regard to case, many bytes at
// a time: the search of the list and the one-pass queries on a book's bytes.

#include <string_view>
#include <vector>

/// The first place from `p` on, before `fine`, where `cercato` (not empty) starts byte for
/// byte, or `fine`. Never fails.
const char* trovaTesto(const char* p, const char* fine, std::string_view cercato);

/// A text made ready to be found without regard to case (piegaTesto).
struct TestoPiegato {
    // Its characters folded (piegaMaiuscole); a byte that begins no valid UTF-8 character is
    // kept as itself, as 0x110000 plus its value, and matches only the same byte.
    std::vector<char32_t> unita;
    // The first bytes of every form of the first character; and, when all those forms are
    // `passo` bytes long, of every form of the second, which then starts `passo` bytes on.
    std::vector<unsigned char> primi;
    std::vector<unsigned char> secondi;
    std::size_t passo = 0;
};

/// `cercato` (not empty) made ready for trovaPiegato. Throws std::bad_alloc when memory runs
/// out.
TestoPiegato piegaTesto(std::string_view cercato);

/// The first place from `p` on, before `fine`, where a text starts that folds to the same
/// characters as `cercato` (Unicode's simple case folding; bytes that are no UTF-8 compare
/// exactly), with `termine` set to where it ends; or `fine`. Throws std::bad_alloc when
/// memory runs out.
const char* trovaPiegato(const char* p, const char* fine, const TestoPiegato& cercato,
                         const char*& termine);

/// The first place from `p` on, before `fine`, where `parola` (ASCII with no A-Z, not empty)
/// starts with A-Z in the text read as a-z; or `fine`. Never fails.
const char* trovaAscii(const char* p, const char* fine, std::string_view parola);

/// Which characters of two bytes in UTF-8 (U+0080 to U+07FF, indexed by code point less
/// 0x80) a walk need not stop at: false for each of them that it may pass over.
using Fermate = std::vector<bool>;

/// As trovaAscii, but stopping also at the first byte of 0x80 or more, whichever comes first,
/// unless it is (either byte of) a character of two bytes that `fermate` lets the walk pass
/// over. Never fails.
const char* trovaAsciiOAlto(const char* p, const char* fine, std::string_view parola,
                            const Fermate& fermate);

/// The first byte of 0x80 or more from `p` on, before `fine`, but for those of the characters
/// of two bytes that `fermate` lets the walk pass over; or `fine`. Never fails.
const char* trovaAlto(const char* p, const char* fine, const Fermate& fermate);
