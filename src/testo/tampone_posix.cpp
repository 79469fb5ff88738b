#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <new>

#include "testo/tampone.h"

namespace {

// Blocks from this size on are mapped by themselves on a huge page's boundary (2 MiB on
// x86-64 and arm64), where a system that always uses transparent huge pages can give them.
constexpr std::size_t paginaGrande = std::size_t{2} << 20;
constexpr std::size_t soglia = 2 * paginaGrande;

// Whether the system's free lists hold twice `quante` free blocks of a huge page's size. Only
// then are huge pages asked for: a system that gives them on request compacts memory first
// when it has none free, and on a machine whose memory was cut up by a day of work that cost
// more time than the pages saved. With them free, a page fault takes 2 MiB at once, and a
// walk of the text in list order misses the address cache far less.
bool pagineGrandiLibere(std::size_t quante) {
    const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char testo[16384];
    std::size_t letti = 0;
    for (ssize_t n; letti < sizeof testo && (n = ::read(fd, testo + letti, sizeof testo - letti)) > 0;)
        letti += static_cast<std::size_t>(n);
    ::close(fd);
    const long pagina = ::sysconf(_SC_PAGESIZE);
    if (pagina <= 0 || paginaGrande % static_cast<std::size_t>(pagina) != 0) return false;
    const auto ordine = static_cast<unsigned>(
        std::countr_zero(paginaGrande / static_cast<std::size_t>(pagina)));
    return blocchiLiberi(std::string_view(testo, letti), ordine) >= 2 * quante;
}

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
    if (pagineGrandiLibere(arrotondata / paginaGrande)) ::madvise(dati, arrotondata, MADV_HUGEPAGE);
}

Tampone::~Tampone() {
    // Mapped blocks, and only they, have `mappati` set; the others came from new[].
    if (mappati != 0)
        ::munmap(dati, mappati);  // cppcheck-suppress mismatchAllocDealloc
    else
        delete[] dati;
}
