#pragma once

// Memory for a whole file's text: taken from the system without being cleared first, since
// every byte of it is written before it is read; a large block is mapped on a huge page's
// boundary, so that a system that always uses huge pages can give them.

#include <cstddef>
#include <cstring>
#include <string_view>

/// A block of bytes of fixed capacity, the first size() of them in use.
class Tampone {
public:
    /// No room at all; never fails.
    Tampone() = default;
    /// Room for `capacita` bytes, none in use (their values unspecified); throws
    /// std::bad_alloc when there is no memory for them.
    explicit Tampone(std::size_t capacita);
    ~Tampone();
    Tampone(Tampone&& altro) noexcept;
    Tampone& operator=(Tampone&& altro) noexcept;
    /// A copy of the bytes in use, with the same capacity; throws std::bad_alloc.
    Tampone(const Tampone& altro) : Tampone(altro.capacita) {
        if (altro.usati > 0) std::memcpy(dati, altro.dati, altro.usati);
        usati = altro.usati;
    }
    /// As the copy above; throws std::bad_alloc, leaving this one as it was.
    Tampone& operator=(const Tampone& altro) {
        if (this != &altro) *this = Tampone(altro);
        return *this;
    }

    /// The bytes; never fails.
    char* data() { return dati; }
    const char* data() const { return dati; }
    /// How many bytes are in use; never fails.
    std::size_t size() const { return usati; }
    /// How many bytes there is room for; never fails.
    std::size_t capacity() const { return capacita; }
    /// Sets how many bytes are in use, at most capacity(); never fails.
    void ridimensiona(std::size_t n) { usati = n; }
    /// The bytes in use; never fails.
    std::string_view vista() const { return {dati, usati}; }

private:
    char* dati = nullptr;
    std::size_t usati = 0;
    std::size_t capacita = 0;
    std::size_t mappati = 0;  // the length asked of the system apart from the C++ heap, or 0
};
