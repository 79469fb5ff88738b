// The book's locks on POSIX: flock(2) on the lock file. A flock lock belongs to the open
// file, so that two owners in one program exclude each other as two programs do, and the
// system drops it when the file is closed, by the holder or by its end. The holder removes
// the file as it gives the lock back; one left by a holder that was killed is taken and
// then removed by the next.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>

#include "storage/blocco.h"

namespace {

// The book's name with its symbolic links followed, so that every name of one book finds
// the same lock; the name itself for a book not there yet (or any name that cannot be
// resolved).
std::string nomeRisolto(const std::string& nome) {
    char* reale = ::realpath(nome.c_str(), nullptr);
    if (reale == nullptr) return nome;
    std::string risultato;
    try {
        risultato = reale;
    } catch (const std::bad_alloc&) {
        std::free(reale);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
        throw;
    }
    std::free(reale);  // NOLINT(cppcoreguidelines-no-malloc)
    return risultato;
}

// Opens the lock file, making it when it is not there (as a new file is made: 0666 less
// the umask; it holds nothing). A lock file another user made and the user may only read
// locks as well. -1 when it can be neither opened nor made.
int apriFileBlocco(const std::string& nome) {
    if (nome.find('\0') != std::string::npos) return -1;
    int fd = ::open(nome.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

BloccoRubrica::BloccoRubrica(const std::string& nomeRubrica, TipoBlocco tipo)
    : file(nomeFileBlocco(nomeRisolto(nomeRubrica), tipo)) {}

BloccoRubrica::~BloccoRubrica() { rilascia(); }

EsitoBlocco BloccoRubrica::prendi(std::chrono::milliseconds attesa) {
    if (maniglia >= 0) return EsitoBlocco::Preso;
    const bool senzaLimite = attesa.count() < 0;
    const auto fine = std::chrono::steady_clock::now() + attesa;
    for (;;) {
        const int fd = apriFileBlocco(file);
        if (fd < 0) return EsitoBlocco::Impossibile;
        // Without a limit the wait is the system's, in the order the writers came; with one,
        // the lock is tried again every few milliseconds until the limit.
        bool preso = false;
        for (;;) {
            if (::flock(fd, LOCK_EX | (senzaLimite ? 0 : LOCK_NB)) == 0) {
                preso = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= fine) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!preso) {
            const bool occupato = errno == EWOULDBLOCK;
            ::close(fd);
            return occupato ? EsitoBlocco::Occupato : EsitoBlocco::Impossibile;
        }
        // The holder before removed the file before it gave the lock back: a lock on a file
        // no longer at the name keeps nobody out, so the one there now is taken instead.
        struct stat aperto {};
        struct stat suDisco {};
        if (::fstat(fd, &aperto) == 0 && ::lstat(file.c_str(), &suDisco) == 0 &&
            aperto.st_dev == suDisco.st_dev && aperto.st_ino == suDisco.st_ino) {
            maniglia = fd;
            return EsitoBlocco::Preso;
        }
        ::close(fd);
    }
}

void BloccoRubrica::rilascia() {
    if (maniglia < 0) return;
    // Removed while still held, so that no lock file stays beside the book; a writer that
    // waits on it finds it gone and makes another. Closing the only descriptor releases the
    // lock.
    (void)::unlink(file.c_str());
    ::close(static_cast<int>(maniglia));
    maniglia = -1;
}
