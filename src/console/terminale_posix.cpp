// The POSIX terminal. The only escape sequence this program emits is the screen clear,
// ESC [ H (cursor home) followed by ESC [ 2 J (erase the whole screen), and only when
// standard output is a terminal. Keys are read in non-canonical, no-echo mode for exactly
// one key, and the terminal's own mode is put back after it, on Ctrl-Z, and before the
// program ends for a signal.
//
// Termination signals (SIGINT, SIGTERM, SIGHUP) are kept blocked except while the program
// waits for input, so they never cut a save or an export short: a waiting read sees them
// and throws FineSessione, and the main loop saves what must not be lost.

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "console/tasti.h"
#include "console/terminale.h"

namespace {

// The one piece of static state: the terminal mode to put back from a signal handler, and
// the termination signal that arrived.
termios modoOriginale{};
termios modoTasto{};
volatile sig_atomic_t tastoInCorso = 0;
volatile sig_atomic_t segnaleArrivato = 0;

constexpr int segnaliFine[] = {SIGINT, SIGTERM, SIGHUP};

void allaFine(int segnale) { segnaleArrivato = segnale; }

void allaSospensione(int) {
    const int errnoSalvato = errno;
    // A handler can do nothing about a mode that cannot be set; the read goes on regardless.
    if (tastoInCorso) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modoOriginale);
    (void)raise(SIGSTOP);  // stops here; `fg` continues from this line
    // cppcheck-suppress unreachableCode ; raise(SIGSTOP) returns when the process continues
    if (tastoInCorso) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modoTasto);
    errno = errnoSalvato;
}

int segnalePendente() {
    sigset_t pendenti;
    sigemptyset(&pendenti);
    sigpending(&pendenti);
    for (int s : segnaliFine)
        if (sigismember(&pendenti, s) == 1) return s;
    return 0;
}

sigset_t insiemeFine() {
    sigset_t insieme;
    sigemptyset(&insieme);
    for (int s : segnaliFine) sigaddset(&insieme, s);
    return insieme;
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
        tcsetattr(STDIN_FILENO, TCSANOW, &modoOriginale);
        tastoInCorso = 0;
    }
    ModoTasto(const ModoTasto&) = delete;
    ModoTasto& operator=(const ModoTasto&) = delete;

private:
    bool attivo = false;
};

}  // namespace

void preparaTerminale() {
    struct sigaction azione {};
    sigemptyset(&azione.sa_mask);
    azione.sa_handler = allaFine;
    for (int s : segnaliFine) sigaction(s, &azione, nullptr);
    const sigset_t fine = insiemeFine();
    sigprocmask(SIG_BLOCK, &fine, nullptr);

    struct sigaction sospendi {};
    sigemptyset(&sospendi.sa_mask);
    sospendi.sa_handler = allaSospensione;
    sospendi.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sospendi, nullptr);
}

bool ingressoInterattivo() { return isatty(STDIN_FILENO) == 1; }

bool uscitaInterattiva() { return isatty(STDOUT_FILENO) == 1; }

void pulisciSchermo() { std::cout << "\x1b[H\x1b[2J"; }

bool attendiIngresso(int millisecondi) {
    std::cout.flush();
    sigset_t durante;
    sigprocmask(SIG_SETMASK, nullptr, &durante);
    for (int s : segnaliFine) sigdelset(&durante, s);
    for (;;) {
        if (segnaleArrivato != 0) throw FineSessione{128 + segnaleArrivato};
        // With bytes already buffered the wait still runs, without waiting, so that a pending
        // termination signal is taken here rather than after those bytes.
        const bool bufferizzato = std::cin.rdbuf()->in_avail() > 0;
        const int attesa = bufferizzato ? 0 : millisecondi;
        fd_set pronti;
        FD_ZERO(&pronti);
        FD_SET(STDIN_FILENO, &pronti);
        timespec limite{attesa / 1000, (attesa % 1000) * 1000000L};
        const int esito = pselect(STDIN_FILENO + 1, &pronti, nullptr, nullptr,
                                  attesa < 0 ? nullptr : &limite, &durante);
        // A signal that arrives together with input stays pending (pselect puts the blocking
        // mask back when it returns ready); it still wins over the input.
        if (const int pendente = segnalePendente(); pendente != 0) throw FineSessione{128 + pendente};
        if (segnaleArrivato != 0) throw FineSessione{128 + segnaleArrivato};
        if (esito < 0 && errno == EINTR) {
            if (segnaleArrivato == 0 && attesa >= 0 && !bufferizzato) return false;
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
