// The POSIX terminal. The only escape sequence this program emits is the screen clear,
// ESC [ H (cursor home) followed by ESC [ 2 J (erase the whole screen), and only when
// standard output is a terminal. Keys are read in non-canonical, no-echo mode for exactly
// one key, and the terminal's own mode is put back after it, on Ctrl-Z, and before the
// program ends for a signal.
//
// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) only note their arrival; they do
// not restart the call they interrupt. The session ends, with FineSessione thrown, at the
// next wait for input or the next write to standard output, and a write blocked by a reader
// that takes nothing gives way at once. Only the steps that replace a file hold them back
// (SegnaliRinviati, segnali_posix.h), so those are never cut short. SIGPIPE is ignored: a
// write to standard output that fails ends the session with status 141, as the signal would
// have, but through the same path as the end of input.

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

#include "console/segnali_posix.h"
#include "console/tasti.h"
#include "console/terminale.h"

namespace {

// The one piece of static state: the terminal mode to put back from a signal handler, and
// the termination signal that arrived.
termios modoOriginale{};
termios modoTasto{};
volatile sig_atomic_t tastoInCorso = 0;
volatile sig_atomic_t segnaleArrivato = 0;

constexpr int statoUscitaPersa = 128 + SIGPIPE;

void allaFine(int segnale) {
    if (segnaleArrivato == 0) segnaleArrivato = segnale;
}

void allaSospensione(int) {
    const int errnoSalvato = errno;
    // A handler can do nothing about a mode that cannot be set; the read goes on regardless.
    if (tastoInCorso) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modoOriginale);
    (void)raise(SIGSTOP);  // stops here; `fg` continues from this line
    // cppcheck-suppress unreachableCode ; raise(SIGSTOP) returns when the process continues
    if (tastoInCorso) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modoTasto);
    errno = errnoSalvato;
}

// Throws FineSessione when a termination signal has arrived.
void controllaSegnale() {
    if (segnaleArrivato != 0) throw FineSessione{128 + segnaleArrivato};
}

int segnalePendente() {
    sigset_t pendenti;
    sigemptyset(&pendenti);
    sigpending(&pendenti);
    for (int s : segnaliFine)
        if (sigismember(&pendenti, s) == 1) return s;
    return 0;
}

// Non-canonical, no-echo mode for the duration of one key read; Ctrl-C still signals.
class ModoTasto {
public:
    ModoTasto() {
        attivo = tcgetattr(STDIN_FILENO, &modoOriginale) == 0;
        if (!attivo) return;
        modoTasto = modoOriginale;
        modoTasto.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        modoTasto.c_cc[VMIN] = 1;
        modoTasto.c_cc[VTIME] = 0;
        tastoInCorso = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &modoTasto);
    }
    ~ModoTasto() {
        if (!attivo) return;
        // A Ctrl-Z between putting the mode back and clearing the mark would find the mark
        // still set and, on `fg`, bring the key mode back for good: it waits until both are done.
        sigset_t sospensione;
        sigemptyset(&sospensione);
        sigaddset(&sospensione, SIGTSTP);
        sigset_t prima;
        sigprocmask(SIG_BLOCK, &sospensione, &prima);
        tcsetattr(STDIN_FILENO, TCSANOW, &modoOriginale);
        tastoInCorso = 0;
        sigprocmask(SIG_SETMASK, &prima, nullptr);
    }
    ModoTasto(const ModoTasto&) = delete;
    ModoTasto& operator=(const ModoTasto&) = delete;

private:
    bool attivo = false;
};

// Standard output written with write(2) itself, which the stream library would retry for
// ever when a signal interrupts it. Every block written is followed by a look at the
// termination flag, so that a long listing or load gives way to a signal at once, even when
// the reader is fast. Once it has ended the session it writes nothing more.
class UscitaDiretta : public std::streambuf {
public:
    UscitaDiretta() : prima(std::cout.rdbuf()) { setp(blocco, blocco + sizeof blocco); }
    // Destroyed with the other statics, before the stream library's own last flush: that
    // flush goes to the buffer the stream had before.
    ~UscitaDiretta() override {
        if (std::cout.rdbuf() == this) std::cout.rdbuf(prima);
    }
    UscitaDiretta(const UscitaDiretta&) = delete;
    UscitaDiretta& operator=(const UscitaDiretta&) = delete;

protected:
    int_type overflow(int_type c) override {
        scrivi();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        scrivi();
        return 0;
    }

private:
    void scrivi() {
        const char* da = pbase();
        const char* const fine = pptr();
        setp(blocco, blocco + sizeof blocco);
        if (finita || da == fine) return;
        while (da != fine) {
            if (segnaleArrivato != 0) termina(128 + segnaleArrivato);
            const ssize_t scritti = ::write(STDOUT_FILENO, da, static_cast<std::size_t>(fine - da));
            if (scritti > 0) {
                da += scritti;
            } else if (scritti < 0 && errno == EAGAIN) {
                pollfd uscita{STDOUT_FILENO, POLLOUT, 0};
                (void)poll(&uscita, 1, -1);  // an interruption is seen at the top of the loop
            } else if (!(scritti < 0 && errno == EINTR)) {
                termina(statoUscitaPersa);
            }
        }
        if (segnaleArrivato != 0) termina(128 + segnaleArrivato);
    }
    [[noreturn]] void termina(int stato) {
        finita = true;
        throw FineSessione{stato};
    }

    std::streambuf* prima;
    char blocco[65536];
    bool finita = false;
};

}  // namespace

void preparaTerminale() {
    struct sigaction azione {};
    sigemptyset(&azione.sa_mask);
    azione.sa_handler = allaFine;
    for (int s : segnaliFine) sigaction(s, &azione, nullptr);

    struct sigaction ignora {};
    sigemptyset(&ignora.sa_mask);
    ignora.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignora, nullptr);

    struct sigaction sospendi {};
    sigemptyset(&sospendi.sa_mask);
    sospendi.sa_handler = allaSospensione;
    sospendi.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sospendi, nullptr);
}

void usaUscitaDiretta() {
    static UscitaDiretta uscita;
    std::cout.rdbuf(&uscita);
    // The stream rethrows what its buffer throws only for the states named here.
    std::cout.exceptions(std::ios::badbit);
}

bool ingressoInterattivo() { return isatty(STDIN_FILENO) == 1; }

bool uscitaInterattiva() { return isatty(STDOUT_FILENO) == 1; }

void pulisciSchermo() { std::cout << "\x1b[H\x1b[2J"; }

void scartaDigitati() {
    if (!ingressoInterattivo()) return;
    (void)tcflush(STDIN_FILENO, TCIFLUSH);
    // And what the stream had already taken from it: only its buffer, never a read that could
    // wait (ignore() would peek past the end).
    for (std::streamsize n = std::cin.rdbuf()->in_avail(); n > 0; --n) std::cin.rdbuf()->sbumpc();
}

bool attendiIngresso(int millisecondi) {
    std::cout.flush();
    // From the look at the flag until pselect lets the signals through, they are held back:
    // one arriving in between interrupts the wait instead of being missed by it.
    const SegnaliRinviati rinvio;
    for (;;) {
        controllaSegnale();
        // With bytes already buffered the wait still runs, without waiting, so that a pending
        // termination signal is taken here rather than after those bytes.
        const bool bufferizzato = std::cin.rdbuf()->in_avail() > 0;
        const int attesa = bufferizzato ? 0 : millisecondi;
        fd_set pronti;
        FD_ZERO(&pronti);
        FD_SET(STDIN_FILENO, &pronti);
        timespec limite{attesa / 1000, (attesa % 1000) * 1000000L};
        const int esito = pselect(STDIN_FILENO + 1, &pronti, nullptr, nullptr,
                                  attesa < 0 ? nullptr : &limite, &rinvio.maschera());
        // A signal that arrives together with input stays pending (pselect puts the blocking
        // mask back when it returns ready); it still wins over the input.
        if (const int pendente = segnalePendente(); pendente != 0) throw FineSessione{128 + pendente};
        controllaSegnale();
        if (esito < 0 && errno == EINTR) {
            if (attesa >= 0 && !bufferizzato) return false;
            continue;
        }
        if (bufferizzato || esito != 0) return true;  // an error is left to the read itself
        return false;
    }
}

std::string leggiTastoInterattivo() {
    ModoTasto modo;
    attendiIngresso(-1);
    const int primo = std::cin.get();
    if (primo == std::char_traits<char>::eof()) throw FineSessione{1};
    std::string tasto(1, static_cast<char>(primo));
    while (tastoIncompleto(Tastiera::Posix, tasto)) {
        // A lone ESC is told from the start of a sequence by the pause after it.
        const int attesa = tasto.size() == 1 && tasto[0] == '\x1b' ? 150 : 50;
        if (!attendiIngresso(attesa)) break;
        const int prossimo = std::cin.peek();
        if (prossimo == std::char_traits<char>::eof() ||
            !continuaTasto(Tastiera::Posix, tasto, static_cast<unsigned char>(prossimo)))
            break;
        tasto += static_cast<char>(std::cin.get());
    }
    std::cin.clear(std::cin.rdstate() & ~std::ios::eofbit & ~std::ios::failbit);
    return tasto;
}
