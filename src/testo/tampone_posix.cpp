#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "testo/tampone.h"

namespace {

// Blocks from this size on are mapped by themselves on a huge page's boundary (2 MiB on
// x86-64 and arm64), where a system that always uses transparent huge pages can give them.
// They are not asked for: where they are given only on request, the compaction a request
// set off cost more system time than the pages saved; and even with 2 MiB blocks free, in a
// virtual machine whose host takes back the memory of large free blocks, an open of a
// million contacts a few seconds after other work took 330 ms with them against 180 without
// (they were faster only when the same memory had just been freed by the run before).
constexpr std::size_t paginaGrande = std::size_t{2} << 20;
constexpr std::size_t soglia = 2 * paginaGrande;

}  // namespace

Tampone::Tampone(std::size_t capacita) : capacita(capacita) {
    if (capacita < soglia) {
        dati = new char[capacita == 0 ? 1 : capacita];
        return;
    }
    // One huge page more than asked, so that a boundary falls inside; the parts before and
    // after the aligned block are given back.
    const std::size_t arrotondata = (capacita + paginaGrande - 1) / paginaGrande * paginaGrande;
    const std::size_t chiesta = arrotondata + paginaGrande;
    // An anonymous mapping takes no file: -1 is the descriptor it asks for.
    // cppcheck-suppress invalidFunctionArg
    void* area = ::mmap(nullptr, chiesta, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    char* const inizio = static_cast<char*>(area);
    const std::size_t prima =
        (paginaGrande - reinterpret_cast<std::uintptr_t>(area) % paginaGrande) % paginaGrande;
    if (prima > 0) ::munmap(inizio, prima);
    const std::size_t dopo = chiesta - prima - arrotondata;
    if (dopo > 0) ::munmap(inizio + prima + arrotondata, dopo);
    dati = inizio + prima;
    mappati = arrotondata;
}

Tampone::~Tampone() {
    // Mapped blocks, and only they, have `mappati` set; the others came from new[].
    if (mappati != 0)
        ::munmap(dati, mappati);  // cppcheck-suppress mismatchAllocDealloc
    else
        delete[] dati;
}
