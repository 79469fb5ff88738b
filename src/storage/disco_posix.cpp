#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "console/segnali_posix.h"
#include "storage/disco.h"
#include "storage/scrittura.h"
#include "testo/filo.h"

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

// A temporary file that is removed when it goes out of scope, however that happens (a failed
// call, an exception such as std::bad_alloc), unless it was given its final name.
class Temporaneo {
public:
    explicit Temporaneo(std::string nome) : nome(std::move(nome)) {}
    ~Temporaneo() {
        if (!nome.empty()) ::unlink(nome.c_str());
    }
    Temporaneo(const Temporaneo&) = delete;
    Temporaneo& operator=(const Temporaneo&) = delete;
    const std::string& get() const { return nome; }
    void tieni() { nome.clear(); }

private:
    std::string nome;
};

// A name holding a zero byte would reach the system cut at that byte, naming another file.
bool nomeValido(const std::string& nome) { return nome.find('\0') == std::string::npos; }

IdentitaFile identitaDa(const struct stat& info) {
    IdentitaFile identita;
    identita.dispositivo = static_cast<std::uint64_t>(info.st_dev);
    identita.numero = static_cast<std::uint64_t>(info.st_ino);
    identita.dimensione = static_cast<std::uint64_t>(info.st_size);
    identita.modificato = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return identita;
}

// Opens `nome` for reading only when it is a regular file: O_NONBLOCK keeps the open from
// waiting for a writer on a FIFO or for a device, and fstat then checks what was opened.
int apriRegolare(const std::string& nome, struct stat& info) {
    if (!nomeValido(nome)) return -1;
    const int fd = ::open(nome.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The POSIX access control list of `origine`, copied onto the open file `fd`. Best effort,
// as the owner is: a file system without access lists has none to keep.
void copiaAcl(const std::string& origine, int fd) {
    static const char* const attributo = "system.posix_acl_access";
    const ssize_t dimensione = ::getxattr(origine.c_str(), attributo, nullptr, 0);
    if (dimensione <= 0) return;
    std::vector<char> acl(static_cast<std::size_t>(dimensione));
    const ssize_t letti = ::getxattr(origine.c_str(), attributo, acl.data(), acl.size());
    if (letti > 0) (void)::fsetxattr(fd, attributo, acl.data(), static_cast<std::size_t>(letti), 0);
}

// Writes `contenuto` whole into `fd`: where the file stands or, when `dove` is given, from
// the byte `*dove` on (which then moves past it). False when a write fails.
bool scriviTutto(int fd, std::string_view contenuto, std::uint64_t* dove = nullptr) {
    while (!contenuto.empty()) {
        const ssize_t scritti =
            dove == nullptr
                ? ::write(fd, contenuto.data(), contenuto.size())
                : ::pwrite(fd, contenuto.data(), contenuto.size(), static_cast<off_t>(*dove));
        if (scritti < 0 && errno == EINTR) continue;
        if (scritti <= 0) return false;
        contenuto.remove_prefix(static_cast<std::size_t>(scritti));
        if (dove != nullptr) *dove += static_cast<std::uint64_t>(scritti);
    }
    return true;
}

bool scriviTesto(int fd, const Produttore& produttore, Righe righe = Righe::Testo) {
    ScritturaTesto scrittura([fd](std::string_view blocco) { return scriviTutto(fd, blocco); },
                             righe);
    return scrittura.scriviTutto(produttore);
}

// What a helper thread shares with the thread that owns it: a lock over their common state,
// a signal that it changed, and the owner's request to stop. Each helper class holds one,
// and its thread after it (so that the thread starts once everything it uses is there).
struct Intesa {
    std::mutex stato;
    std::condition_variable cambiato;
    bool basta = false;  // the owner asks the helper to stop

    // Asks the helper to stop, wakes it where it waits, and waits for its thread, if any.
    void ferma(std::thread& filo) {
        {
            const std::lock_guard<std::mutex> chiave(stato);
            basta = true;
        }
        cambiato.notify_all();
        if (filo.joinable()) filo.join();
    }
};

// Writes blocks on a thread of its own, so that the next block is made while the system
// copies the last one: a large text takes the time of the slower of the two instead of their
// sum. The thread starts with the second block (a text of one block is written here, as
// it comes), holds every signal back so that they reach the main thread, and is waited for
// before this is destroyed. Where no thread can be started, the blocks are written here.
class ScrittoreParallelo {
public:
    explicit ScrittoreParallelo(std::function<bool(std::string_view)> scrivi)
        : scriviBlocco(std::move(scrivi)) {}
    ~ScrittoreParallelo() { intesa.ferma(filo); }
    ScrittoreParallelo(const ScrittoreParallelo&) = delete;
    ScrittoreParallelo& operator=(const ScrittoreParallelo&) = delete;

    // ScritturaTesto's writer with Consegna::Differita: hands `blocco` over and returns at
    // once; no bytes waits for the block in hand. False once any block failed.
    bool operator()(std::string_view blocco) {
        if (!filo.joinable()) {
            if (blocco.empty()) return riuscito;
            if (!primo && !provato) {
                provato = true;
                if (avvia()) return consegna(blocco);
            }
            primo = false;
            riuscito = riuscito && scriviBlocco(blocco);
            return riuscito;
        }
        return consegna(blocco);
    }

private:
    bool avvia() {
        try {
            filo = avviaFilo([this] { lavora(); });
        } catch (const std::system_error&) {
        }
        return filo.joinable();
    }

    bool consegna(std::string_view blocco) {
        std::unique_lock<std::mutex> chiave(intesa.stato);
        intesa.cambiato.wait(chiave, [this] { return lavoro.data() == nullptr; });
        if (riuscito && !blocco.empty()) {
            lavoro = blocco;
            chiave.unlock();
            intesa.cambiato.notify_all();
            return true;
        }
        return riuscito;
    }

    void lavora() {
        std::unique_lock<std::mutex> chiave(intesa.stato);
        for (;;) {
            intesa.cambiato.wait(chiave,
                                 [this] { return intesa.basta || lavoro.data() != nullptr; });
            if (lavoro.data() == nullptr) return;
            const std::string_view blocco = lavoro;
            chiave.unlock();
            const bool scritto = scriviBlocco(blocco);
            chiave.lock();
            riuscito = riuscito && scritto;
            lavoro = std::string_view();
            intesa.cambiato.notify_all();
        }
    }

    std::function<bool(std::string_view)> scriviBlocco;
    Intesa intesa;
    std::string_view lavoro;  // the block being written, no data when there is none
    bool riuscito = true;
    bool primo = true;     // no block has come yet
    bool provato = false;  // the thread was asked for
    std::thread filo;      // started with the second block
};

// Counts the bytes written into the file `fd`, from any thread, and every 8 MB asks the
// system to start writing what the file holds to disk, without waiting: the flush at the
// end then waits for little more than the last of them.
class Riversamento {
public:
    explicit Riversamento(int fd) : fd(fd) {}

    void scritti(std::uint64_t n) {
        constexpr std::uint64_t passo = std::uint64_t{8} << 20;
        const std::uint64_t prima = contati.fetch_add(n);
        if ((prima + n) / passo == prima / passo) return;
#ifdef SYNC_FILE_RANGE_WRITE
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }

private:
    int fd;
    std::atomic<std::uint64_t> contati{0};
};

// scriviTesto for a file that is flushed to disk at the end, writing on a thread of its own
// (ScrittoreParallelo) and handing what is written to the disk as it goes (Riversamento).
bool scriviTestoPerDisco(int fd, const Produttore& produttore, Righe righe = Righe::Testo) {
    Riversamento riversamento(fd);
    ScrittoreParallelo parallelo([&](std::string_view blocco) {
        if (!scriviTutto(fd, blocco)) return false;
        riversamento.scritti(blocco.size());
        return true;
    });
    ScritturaTesto scrittura([&](std::string_view blocco) { return parallelo(blocco); }, righe,
                             ScritturaTesto::Consegna::Differita);
    return scrittura.scriviTutto(produttore);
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

// A CR just before a line feed is written twice, since the address-book reader drops one CR
// there (the line end of a file written on Windows); the pair may straddle two pieces.
bool ScritturaTesto::aggiungiRighe(std::string_view testo) {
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

std::string_view separatoriCartella() { return "/"; }

namespace {

// Reads from `fd` to its end into `contenuto`, in memory never cleared, starting with room
// for `attesi` bytes: one more than a file's size, so that the read that finds the end finds
// it at once; a file that grew meanwhile is read whole into a larger block, one that shrank
// ends early. False when a read fails.
bool leggiFinoInFondo(int fd, Tampone& contenuto, std::size_t attesi) {
    Tampone letto(attesi > 0 ? attesi : 65536);
    std::size_t usati = 0;
    for (;;) {
        if (usati == letto.capacity()) {
            Tampone piu(letto.capacity() * 2);
            std::memcpy(piu.data(), letto.data(), usati);
            letto = std::move(piu);
        }
        const ssize_t letti = ::read(fd, letto.data() + usati, letto.capacity() - usati);
        if (letti < 0 && errno == EINTR) continue;
        if (letti < 0) return false;
        if (letti == 0) break;
        usati += static_cast<std::size_t>(letti);
    }
    letto.ridimensiona(usati);
    contenuto = std::move(letto);
    return true;
}

bool leggiFinoInFondo(int fd, std::string& contenuto, std::size_t attesi) {
    Tampone letto;
    if (!leggiFinoInFondo(fd, letto, attesi)) return false;
    contenuto.assign(letto.data(), letto.size());
    return true;
}

// A file read from its start to a size known beforehand by a thread of its own, into memory
// that another thread reads as it fills: how far the read has come is published under a
// lock, and the reading stops early when asked to. Destroying it stops the reading and waits
// for the thread.
class LetturaParallela {
public:
    // Starts reading `quanti` bytes of `fd` into `dove`; throws std::system_error when no
    // thread can be started.
    LetturaParallela(int fd, char* dove, std::size_t quanti)
        : filo(avviaFilo([this, fd, dove, quanti] { leggi(fd, dove, quanti); })) {}
    ~LetturaParallela() { intesa.ferma(filo); }
    LetturaParallela(const LetturaParallela&) = delete;
    LetturaParallela& operator=(const LetturaParallela&) = delete;

    // How far the reading has come.
    struct Punto {
        std::size_t letti;  // the bytes read
        bool finita;        // no more will be
        bool riuscita;      // no read failed
    };

    // Waits until more than `visti` bytes are read or the reading is over.
    Punto attendi(std::size_t visti) {
        std::unique_lock<std::mutex> chiave(intesa.stato);
        intesa.cambiato.wait(chiave, [&] { return finito || letti > visti; });
        return {letti, finito, !fallito};
    }

private:
    // Large reads, so that the thread that follows is woken a few dozen times for a book.
    static constexpr std::size_t passo = std::size_t{2} << 20;

    void leggi(int fd, char* dove, std::size_t quanti) {
        std::size_t fatti = 0;
        bool errore = false;
        while (fatti < quanti) {
            {
                const std::lock_guard<std::mutex> chiave(intesa.stato);
                if (intesa.basta) break;
            }
            const ssize_t n = ::pread(fd, dove + fatti, std::min(passo, quanti - fatti),
                                      static_cast<off_t>(fatti));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                errore = n < 0;
                break;
            }
            fatti += static_cast<std::size_t>(n);
            {
                const std::lock_guard<std::mutex> chiave(intesa.stato);
                letti = fatti;
            }
            intesa.cambiato.notify_all();
        }
        {
            const std::lock_guard<std::mutex> chiave(intesa.stato);
            finito = true;
            fallito = errore;
        }
        intesa.cambiato.notify_all();
    }

    Intesa intesa;
    std::size_t letti = 0;
    bool finito = false;
    bool fallito = false;
    std::thread filo;
};

// Files this large are read by a thread of their own while the text is walked.
constexpr std::size_t sogliaParallela = std::size_t{8} << 20;

}  // namespace

bool leggiTutto(const std::string& nome, Tampone& contenuto, IdentitaFile* identita,
                const ManMano& avanza) {
    struct stat info {};
    Descrittore fd(apriRegolare(nome, info));
    if (fd.get() < 0) return false;
    if (identita != nullptr) *identita = identitaDa(info);
    const std::size_t dimensione = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (dimensione >= sogliaParallela) {
        // One byte more than the text, as leggiFinoInFondo leaves, for readers that look a
        // byte past a field.
        Tampone letto(dimensione + 1);
        std::optional<LetturaParallela> lettura;
        try {
            lettura.emplace(fd.get(), letto.data(), dimensione);
        } catch (const std::system_error&) {
        }
        if (lettura) {
            contenuto = std::move(letto);
            LetturaParallela::Punto punto{0, false, true};
            while (!punto.finita) {
                punto = lettura->attendi(punto.letti);
                if (!punto.riuscita) return false;
                contenuto.ridimensiona(punto.letti);
                if (!punto.finita && !avanza(punto.letti, false)) {
                    lettura.reset();
                    return fd.chiudi();
                }
            }
            lettura.reset();
            if (!fd.chiudi()) return false;
            (void)avanza(punto.letti, true);
            return true;
        }
    }
    if (!leggiFinoInFondo(fd.get(), contenuto, dimensione > 0 ? dimensione + 1 : 0) ||
        !fd.chiudi())
        return false;
    (void)avanza(contenuto.size(), true);
    return true;
}

namespace {

// A file read ahead, from where it stands to its end, by a thread of its own into a ring of
// blocks, while this thread takes its bytes from the blocks already read: the system's copy
// of the next blocks is made while the last are used. Destroying it stops the reading and
// waits for the thread.
class LetturaAnticipata {
public:
    // Starts reading `fd`; throws std::system_error when no thread can be started, and
    // std::bad_alloc when there is no memory for the blocks.
    explicit LetturaAnticipata(int fd)
        : memoria(new char[quanti * dimensione]),
          filo(avviaFilo([this, fd] { leggi(fd); })) {}
    ~LetturaAnticipata() { intesa.ferma(filo); }
    LetturaAnticipata(const LetturaAnticipata&) = delete;
    LetturaAnticipata& operator=(const LetturaAnticipata&) = delete;

    // A Fonte: the next bytes, at most `massimo`, into `dove`; 0 at the end, -1 once a read
    // failed (after the bytes read before it).
    std::ptrdiff_t prendi(char* dove, std::size_t massimo) {
        {
            std::unique_lock<std::mutex> chiave(intesa.stato);
            intesa.cambiato.wait(chiave, [this] { return pieni > 0 || finito; });
            if (pieni == 0) return fallito ? -1 : 0;
        }
        // A full block is this thread's until it is given back.
        const std::size_t n = std::min(massimo, usati[primo] - presi);
        std::memcpy(dove, memoria.get() + primo * dimensione + presi, n);
        presi += n;
        if (presi == usati[primo]) {
            presi = 0;
            {
                const std::lock_guard<std::mutex> chiave(intesa.stato);
                primo = (primo + 1) % quanti;
                --pieni;
            }
            intesa.cambiato.notify_all();
        }
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    static constexpr std::size_t quanti = 4;
    static constexpr std::size_t dimensione = std::size_t{512} << 10;

    void leggi(int fd) {
        for (;;) {
            std::size_t libero = 0;
            {
                std::unique_lock<std::mutex> chiave(intesa.stato);
                intesa.cambiato.wait(chiave, [this] { return pieni < quanti || intesa.basta; });
                if (intesa.basta) return;
                libero = (primo + pieni) % quanti;
            }
            char* const blocco = memoria.get() + libero * dimensione;
            std::size_t letti = 0;
            bool errore = false;
            while (letti < dimensione) {
                const ssize_t n = ::read(fd, blocco + letti, dimensione - letti);
                if (n < 0 && errno == EINTR) continue;
                errore = n < 0;
                if (n <= 0) break;
                letti += static_cast<std::size_t>(n);
            }
            {
                const std::lock_guard<std::mutex> chiave(intesa.stato);
                if (letti > 0) {
                    usati[libero] = letti;
                    ++pieni;
                }
                finito = letti < dimensione;
                fallito = errore;
            }
            intesa.cambiato.notify_all();
            if (letti < dimensione) return;
        }
    }

    std::unique_ptr<char[]> memoria;  // the blocks, one after the other
    std::size_t usati[quanti] = {};   // the bytes of each full block
    std::size_t primo = 0;            // the next full block to take from
    std::size_t pieni = 0;            // how many blocks are full, from `primo` on
    std::size_t presi = 0;            // the bytes of the first full block already taken
    Intesa intesa;
    bool finito = false;
    bool fallito = false;
    std::thread filo;
};

}  // namespace

bool leggiAPezzi(const std::string& nome, const std::function<bool(const Fonte&)>& uso) {
    struct stat info {};
    Descrittore fd(apriRegolare(nome, info));
    if (fd.get() < 0) return false;
    if (static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) >= sogliaParallela) {
        std::optional<LetturaAnticipata> anticipata;
        try {
            anticipata.emplace(fd.get());
        } catch (const std::system_error&) {
        }
        if (anticipata)
            return uso([&anticipata](char* dove, std::size_t quanti) {
                return anticipata->prendi(dove, quanti);
            });
    }
    return uso([&fd](char* dove, std::size_t quanti) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t letti = ::read(fd.get(), dove, quanti);
            if (letti < 0 && errno == EINTR) continue;
            return letti;
        }
    });
}

bool leggiDaOgniParte(const std::string& nome,
                      const std::function<bool(std::uint64_t dimensione, const FonteDa&)>& uso) {
    struct stat info {};
    Descrittore fd(apriRegolare(nome, info));
    if (fd.get() < 0) return false;
    return uso(static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
               [&fd](std::uint64_t dove, char* in, std::size_t quanti) -> std::ptrdiff_t {
                   for (;;) {
                       const ssize_t letti = ::pread(fd.get(), in, quanti, static_cast<off_t>(dove));
                       if (letti < 0 && errno == EINTR) continue;
                       return letti;
                   }
               });
}

bool leggiIngresso(std::string& contenuto) { return leggiFinoInFondo(STDIN_FILENO, contenuto, 0); }

bool fileLeggibile(const std::string& nome) {
    // Checked by name first, so that not even an open reaches a device.
    struct stat info {};
    if (!nomeValido(nome) || ::stat(nome.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const Descrittore fd(apriRegolare(nome, info));
    return fd.get() >= 0;
}

bool creaFileVuoto(const std::string& nome, IdentitaFile* identita) {
    if (!nomeValido(nome)) {
        errno = EINVAL;
        return false;
    }
    Descrittore fd(::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (identita != nullptr && ::fstat(fd.get(), &info) == 0) *identita = identitaDa(info);
    return fd.chiudi();
}

bool identitaFile(const std::string& nome, IdentitaFile& identita) {
    struct stat info {};
    if (!nomeValido(nome) || ::stat(nome.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identita = identitaDa(info);
    return true;
}

std::vector<std::string> cartelleDiRiserva() {
    std::vector<std::string> cartelle;
    auto aggiungi = [&cartelle](const char* valore) {
        if (valore == nullptr || *valore == '\0') return;
        std::string cartella(valore);
        while (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
        cartelle.push_back(cartella + '/');
    };
    aggiungi(std::getenv("HOME"));  // NOLINT(concurrency-mt-unsafe): no thread changes it
    const char* temporanea = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    aggiungi(temporanea != nullptr && *temporanea != '\0' ? temporanea : "/tmp");
    return cartelle;
}

namespace {

// sostituisciFile, the text written into the open temporary file by `scrivi`.
// The permission bits outside `limite` are taken off the new file.
bool sostituisci(const std::string& nome, const std::function<bool(int fd)>& scrivi,
                 IdentitaFile* identita, mode_t limite = 07777) {
    const SegnaliRinviati rinvio;  // a signal waits until the book is whole again
    if (!nomeValido(nome)) return false;
    const std::string destinazione = destinazioneReale(nome);
    const std::string cartella = cartellaDi(destinazione);
    struct stat vecchio {};
    const bool esiste = ::stat(destinazione.c_str(), &vecchio) == 0;
    // Only a regular file is replaced: renaming over a device or a pipe would swap the
    // device itself for a file.
    if (esiste && !S_ISREG(vecchio.st_mode)) return false;
    // Nor a file the user could not open for writing: a plain write would have been refused.
    if (esiste && ::faccessat(AT_FDCWD, destinazione.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    std::string modello = cartella + "/.rubrica-XXXXXX";
    Descrittore fd(::mkstemp(modello.data()));
    if (fd.get() < 0) return false;
    Temporaneo temporaneo(modello);
    bool riuscito = true;
    if (esiste) {
        // Same owner where allowed (an administrator saving someone's book); otherwise at
        // least the same group, which a member of it may keep, so that the colleagues who
        // share the book through its group keep their access. Then the same mode and list.
        if (::fchown(fd.get(), vecchio.st_uid, vecchio.st_gid) != 0)
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), vecchio.st_gid);
        riuscito = ::fchmod(fd.get(), vecchio.st_mode & 07777 & limite) == 0;
        copiaAcl(destinazione, fd.get());
    } else {
        riuscito = ::fchmod(fd.get(), permessiNuovi() & limite) == 0;
    }
    riuscito = riuscito && scrivi(fd.get()) && ::fsync(fd.get()) == 0;
    struct stat scritto {};
    riuscito = riuscito && (identita == nullptr || ::fstat(fd.get(), &scritto) == 0);
    riuscito = fd.chiudi() && riuscito;
    riuscito = riuscito && ::rename(temporaneo.get().c_str(), destinazione.c_str()) == 0;
    if (!riuscito) return false;
    temporaneo.tieni();
    if (identita != nullptr) *identita = identitaDa(scritto);
    sincronizzaCartella(cartella);
    return true;
}

}  // namespace

bool sostituisciFile(const std::string& nome, const Produttore& produttore, Righe righe,
                     IdentitaFile* identita) {
    return sostituisci(
        nome, [&](int fd) { return scriviTestoPerDisco(fd, produttore, righe); }, identita);
}

bool sostituisciFileRiservato(const std::string& nome, std::string_view contenuto,
                              const std::string& riferimento) {
    struct stat info {};
    const mode_t limite = nomeValido(riferimento) && ::stat(riferimento.c_str(), &info) == 0
                              ? info.st_mode & 0666
                              : 0600;
    return sostituisci(
        nome,
        [&](int fd) {
            return scriviTestoPerDisco(fd, [contenuto](const Pezzo& pezzo) {
                return pezzo(contenuto);
            });
        },
        nullptr, limite);
}

bool righeComeScritte() { return true; }

bool sostituisciFileAParti(const std::string& nome,
                           const std::function<bool(const ScriviDa&)>& produttore) {
    return sostituisci(
        nome,
        [&](int fd) {
            Riversamento riversamento(fd);
            return produttore([&](std::uint64_t dove, std::string_view testo) {
                if (!scriviTutto(fd, testo, &dove)) return false;
                riversamento.scritti(testo.size());
                return true;
            });
        },
        nullptr);
}

EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore,
                           Accesso accesso) {
    const SegnaliRinviati rinvio;  // a signal waits until the file is whole or gone
    if (!nomeValido(nome)) return EsitoNuovo::Errore;
    // A taken name is skipped before anything is written.
    struct stat info {};
    if (::lstat(nome.c_str(), &info) == 0) return EsitoNuovo::Esiste;
    const std::string cartella = cartellaDi(nome);
    std::string modello = cartella + "/.rubrica-XXXXXX";
    Descrittore fd(::mkstemp(modello.data()));
    if (fd.get() < 0) return EsitoNuovo::Errore;
    Temporaneo temporaneo(modello);
    bool riuscito = accesso == Accesso::Privato || ::fchmod(fd.get(), permessiNuovi()) == 0;
    riuscito = riuscito && scriviTestoPerDisco(fd.get(), produttore) && ::fsync(fd.get()) == 0;
    riuscito = fd.chiudi() && riuscito;
    if (!riuscito) return EsitoNuovo::Errore;
    // link(2) gives the finished file its name only when the name is free; where the file
    // system has no hard links, a rename that refuses to replace does the same.
    if (::link(temporaneo.get().c_str(), nome.c_str()) != 0) {
        if (errno == EEXIST) return EsitoNuovo::Esiste;
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, temporaneo.get().c_str(), AT_FDCWD, nome.c_str(),
                        RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? EsitoNuovo::Esiste : EsitoNuovo::Errore;
        temporaneo.tieni();  // it is the file now
#else
        return EsitoNuovo::Errore;
#endif
    }
    sincronizzaCartella(cartella);
    return EsitoNuovo::Scritto;
}

bool stessoFile(const std::string& primo, const std::string& secondo) {
    struct stat a {};
    struct stat b {};
    return ::stat(primo.c_str(), &a) == 0 && ::stat(secondo.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stessoNome(const std::string& primo, const std::string& secondo) {
    return primo == secondo || (nomeValido(primo) && nomeValido(secondo) &&
                                destinazioneReale(primo) == destinazioneReale(secondo));
}

bool scriviUscita(const Produttore& produttore, Righe righe) {
    return scriviTesto(STDOUT_FILENO, produttore, righe);
}

std::string motivoErrore(const std::string& nome) {
    const int errore = errno;
    switch (errore) {
        case ENOENT: return "la cartella non esiste";
        case ENOTDIR: return "una parte del percorso non e' una cartella";
        case EACCES:
        case EPERM: return "permesso negato";
        case ENOSPC:
        case EDQUOT: return "disco pieno";
        case EROFS: return "file system di sola lettura";
        case ENAMETOOLONG: return "nome troppo lungo";
        case EISDIR: return "e' una cartella";
        case EINVAL: return "nome non valido";
        case EEXIST: {
            struct stat info {};
            if (::stat(nome.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "e' una cartella";
            return "esiste gia' qualcosa con questo nome";
        }
        default: return std::strerror(errore);  // NOLINT(concurrency-mt-unsafe): main thread only
    }
}
