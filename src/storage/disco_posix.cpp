#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "console/segnali_posix.h"
#include "storage/disco.h"

namespace {

// Closes a descriptor when it goes out of scope, unless it was closed (and checked) before.
class Descrittore {
public:
    explicit Descrittore(int fd) : fd(fd) {}
    ~Descrittore() {
        if (fd >= 0) ::close(fd);
    }
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    int get() const { return fd; }
    bool chiudi() {
        const int esito = ::close(fd);
        fd = -1;
        return esito == 0;
    }

private:
    int fd;
};

bool scriviTutto(int fd, std::string_view contenuto) {
    while (!contenuto.empty()) {
        const ssize_t scritti = ::write(fd, contenuto.data(), contenuto.size());
        if (scritti < 0 && errno == EINTR) continue;
        if (scritti <= 0) return false;
        contenuto.remove_prefix(static_cast<std::size_t>(scritti));
    }
    return true;
}

// Text written through a fixed buffer in large blocks. A CR just before a line feed is
// written twice, since the address-book reader drops one CR there (the line end of a file
// written on Windows); the pair may straddle two pieces.
class ScritturaTesto {
public:
    explicit ScritturaTesto(int fd) : fd(fd), blocco(new char[dimensione]) {}

    bool aggiungi(std::string_view testo) {
        if (testo.empty()) return true;
        if (crInFondo && testo.front() == '\n' && !metti("\r")) return false;
        crInFondo = testo.back() == '\r';
        for (auto crlf = testo.find("\r\n"); crlf != std::string_view::npos;
             crlf = testo.find("\r\n")) {
            if (!metti(testo.substr(0, crlf + 1)) || !metti("\r")) return false;
            testo.remove_prefix(crlf + 1);
        }
        return metti(testo);
    }

    // Writes what the buffer still holds.
    bool svuota() {
        const bool riuscito = scriviTutto(fd, std::string_view(blocco.get(), usati));
        usati = 0;
        return riuscito;
    }

private:
    static constexpr std::size_t dimensione = std::size_t{1} << 18;

    bool metti(std::string_view testo) {
        // A piece as large as the buffer goes out uncopied when nothing waits before it.
        if (usati == 0 && testo.size() >= dimensione) return scriviTutto(fd, testo);
        while (!testo.empty()) {
            const std::size_t n = std::min(testo.size(), dimensione - usati);
            std::memcpy(blocco.get() + usati, testo.data(), n);
            usati += n;
            testo.remove_prefix(n);
            if (usati == dimensione && !svuota()) return false;
        }
        return true;
    }

    int fd;
    std::unique_ptr<char[]> blocco;
    std::size_t usati = 0;
    bool crInFondo = false;
};

bool scriviTesto(int fd, const Produttore& produttore) {
    ScritturaTesto scrittura(fd);
    return produttore([&](std::string_view pezzo) { return scrittura.aggiungi(pezzo); }) &&
           scrittura.svuota();
}

// The folder part of a path, "." when it has none.
std::string cartellaDi(const std::string& percorso) {
    const auto barra = percorso.find_last_of('/');
    if (barra == std::string::npos) return ".";
    if (barra == 0) return "/";
    return percorso.substr(0, barra);
}

// The file a name finally stands for: symbolic links followed, so that replacing it keeps
// the links. A name that does not resolve (not there yet) stands for itself.
std::string destinazioneReale(const std::string& nome) {
    char* reale = ::realpath(nome.c_str(), nullptr);
    if (reale == nullptr) return nome;
    std::string risultato(reale);
    std::free(reale);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    return risultato;
}

mode_t permessiNuovi() {
    const mode_t maschera = ::umask(0);
    ::umask(maschera);
    return 0666 & ~maschera;
}

void sincronizzaCartella(const std::string& cartella) {
    const int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename is already done
    ::close(fd);
}

}  // namespace

std::string_view separatoriCartella() { return "/"; }

bool leggiTutto(const std::string& nome, std::string& contenuto) {
    Descrittore fd(::open(nome.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    contenuto.clear();
    std::size_t usati = 0;
    contenuto.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
    for (;;) {
        if (usati == contenuto.size()) contenuto.resize(contenuto.size() * 2);
        const ssize_t letti = ::read(fd.get(), contenuto.data() + usati, contenuto.size() - usati);
        if (letti < 0 && errno == EINTR) continue;
        if (letti < 0) return false;
        if (letti == 0) break;
        usati += static_cast<std::size_t>(letti);
    }
    contenuto.resize(usati);
    return fd.chiudi();
}

bool fileLeggibile(const std::string& nome) {
    struct stat info {};
    if (::stat(nome.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    Descrittore fd(::open(nome.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0;
}

bool creaFileVuoto(const std::string& nome) {
    Descrittore fd(::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd.get() >= 0 && fd.chiudi();
}

bool sostituisciFile(const std::string& nome, const Produttore& produttore) {
    const SegnaliRinviati rinvio;  // a signal waits until the book is whole again
    const std::string destinazione = destinazioneReale(nome);
    const std::string cartella = cartellaDi(destinazione);
    struct stat vecchio {};
    const bool esiste = ::stat(destinazione.c_str(), &vecchio) == 0;
    // Only a regular file is replaced: renaming over a device or a pipe would swap the
    // device itself for a file.
    if (esiste && !S_ISREG(vecchio.st_mode)) return false;
    std::string temporaneo = cartella + "/.rubrica-XXXXXX";
    Descrittore fd(::mkstemp(temporaneo.data()));
    if (fd.get() < 0) return false;
    bool riuscito = true;
    if (esiste) {
        // Same owner where allowed (an administrator saving someone's book; elsewhere the
        // call fails and the file stays ours), and the same mode.
        [[maybe_unused]] const int proprietario = ::fchown(fd.get(), vecchio.st_uid, vecchio.st_gid);
        riuscito = ::fchmod(fd.get(), vecchio.st_mode & 07777) == 0;
    } else {
        riuscito = ::fchmod(fd.get(), permessiNuovi()) == 0;
    }
    riuscito = riuscito && scriviTesto(fd.get(), produttore) && ::fsync(fd.get()) == 0;
    riuscito = fd.chiudi() && riuscito;
    riuscito = riuscito && ::rename(temporaneo.c_str(), destinazione.c_str()) == 0;
    if (!riuscito) {
        ::unlink(temporaneo.c_str());
        return false;
    }
    sincronizzaCartella(cartella);
    return true;
}

EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore) {
    const SegnaliRinviati rinvio;  // a signal waits until the file is whole or gone
    Descrittore fd(::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return errno == EEXIST ? EsitoNuovo::Esiste : EsitoNuovo::Errore;
    bool riuscito = scriviTesto(fd.get(), produttore) && ::fsync(fd.get()) == 0;
    riuscito = fd.chiudi() && riuscito;
    if (riuscito) return EsitoNuovo::Scritto;
    ::unlink(nome.c_str());
    return EsitoNuovo::Errore;
}

bool stessoFile(const std::string& primo, const std::string& secondo) {
    struct stat a {};
    struct stat b {};
    return ::stat(primo.c_str(), &a) == 0 && ::stat(secondo.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
