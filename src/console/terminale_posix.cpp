// The POSIX terminal. The escape sequences this program emits are the screen clear, ESC [ H
// (cursor home) followed by ESC [ 2 J (erase the whole screen), and the line editor's few
// (listed in editor_posix.cpp), and only when standard output is a terminal. Keys are read in
// non-canonical, no-echo mode for one key or one edited line; output flow control is off
// while the program runs; the user's own modes are put back on Ctrl-Z, while a pager runs and
// when the program ends, for a signal too.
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
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "console/segnali_posix.h"
#include "console/tasti.h"
#include "console/terminale.h"

namespace {

// The terminal's modes and which of them it has. The user's modes are saved once, at the
// start; while the program runs, the terminal has them without output flow control (Ctrl-S
// and Ctrl-Q reach the program as keys rather than freeze the screen); for key reads line
// editing and echo go as well; another program (a pager) gets the user's modes for its run.
// The Ctrl-Z handler goes by which modes are in use: the user's while stopped, then the
// ones the program had again.
class ModiTerminale {
public:
    enum Quali : sig_atomic_t { utente, programma, tasti };

    // What a change of modes replaced, for rimetti.
    struct Precedenti {
        bool validi = false;  // false: the change did nothing, and there is nothing to put back
        termios modi{};
        Quali quali = utente;
    };

    Quali inUso() const { return static_cast<Quali>(quali); }

    // Saves the user's modes and gives the terminal the program's; nothing when standard
    // input is no terminal.
    void avvia() {
        if (tcgetattr(STDIN_FILENO, &modiUtente) != 0) return;
        modiProgramma = modiUtente;
        modiProgramma.c_iflag &= static_cast<tcflag_t>(~IXON);
        applica(modiProgramma, programma);
    }

    // Gives the terminal the user's modes back for good, unless it has them.
    void chiudi() {
        if (quali != utente) applica(modiUtente, utente);
    }

    // The modes in use without line editing and echo (a byte is read as soon as it comes;
    // Ctrl-C still signals). Nothing when they are the key read's already.
    Precedenti entraInTasti() {
        Precedenti prima;
        if (quali == tasti || tcgetattr(STDIN_FILENO, &prima.modi) != 0) return prima;
        prima.validi = true;
        prima.quali = inUso();
        modiTasti = prima.modi;
        modiTasti.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        modiTasti.c_cc[VMIN] = 1;
        modiTasti.c_cc[VTIME] = 0;
        applica(modiTasti, tasti);
        return prima;
    }

    // The user's modes, for another program that uses the terminal. Nothing when the
    // terminal has them already.
    Precedenti prestaAllUtente() {
        Precedenti prima;
        if (quali == utente || tcgetattr(STDIN_FILENO, &prima.modi) != 0) return prima;
        prima.validi = true;
        prima.quali = inUso();
        applica(modiUtente, utente);
        return prima;
    }

    // Puts back what entraInTasti or prestaAllUtente replaced.
    void rimetti(const Precedenti& prima) {
        if (prima.validi) applica(prima.modi, prima.quali);
    }

    // For the Ctrl-Z handler, before the stop: the user's modes while the program is stopped.
    // A handler can do nothing about modes that cannot be set; the read goes on regardless.
    void sospendi() const {
        if (quali != utente) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modiUtente);
    }

    // For the Ctrl-Z handler, after `fg`: the modes the program had. True when those are the
    // key read's, which then has what was on the screen to draw again.
    bool riprendi() const {
        if (quali == tasti) {
            (void)tcsetattr(STDIN_FILENO, TCSANOW, &modiTasti);
            return true;
        }
        if (quali == programma) (void)tcsetattr(STDIN_FILENO, TCSANOW, &modiProgramma);
        return false;
    }

private:
    // Sets the terminal's modes and the mark the Ctrl-Z handler goes by together: a Ctrl-Z
    // between the two would find them apart and, on `fg`, put back the wrong modes.
    void applica(const termios& valori, Quali nuovi) {
        sigset_t sospensione;
        sigemptyset(&sospensione);
        sigaddset(&sospensione, SIGTSTP);
        sigset_t prima;
        sigprocmask(SIG_BLOCK, &sospensione, &prima);
        tcsetattr(STDIN_FILENO, TCSANOW, &valori);
        quali = nuovi;
        sigprocmask(SIG_SETMASK, &prima, nullptr);
    }

    termios modiUtente{};
    termios modiProgramma{};
    termios modiTasti{};
    volatile sig_atomic_t quali = utente;
};

// The static state, which the signal handlers share: the terminal's modes, the termination
// signal that arrived, and the marks that a key read was interrupted by a stop and `fg` or
// by a change of the window's size (it then gives a pseudo-key, so that what was on the
// screen is drawn again).
ModiTerminale modi;
volatile sig_atomic_t segnaleArrivato = 0;
volatile sig_atomic_t ripreso = 0;
volatile sig_atomic_t finestraCambiata = 0;

constexpr int statoUscitaPersa = 128 + SIGPIPE;

// A change of modes for the length of a scope, undone when it ends, by an exception too.
class CambioModi {
public:
    explicit CambioModi(ModiTerminale::Precedenti prima) : prima(prima) {}
    ~CambioModi() { modi.rimetti(prima); }
    CambioModi(const CambioModi&) = delete;
    CambioModi& operator=(const CambioModi&) = delete;

private:
    ModiTerminale::Precedenti prima;
};

void allaFine(int segnale) {
    if (segnaleArrivato == 0) segnaleArrivato = segnale;
}

void allaSospensione(int) {
    const int errnoSalvato = errno;
    modi.sospendi();
    (void)raise(SIGSTOP);  // stops here; `fg` continues from this line
    // cppcheck-suppress unreachableCode ; raise(SIGSTOP) returns when the process continues
    if (modi.riprendi()) ripreso = 1;
    errno = errnoSalvato;
}

void allaFinestra(int) {
    if (modi.inUso() == ModiTerminale::tasti) finestraCambiata = 1;
}

}  // namespace

int segnaleFineArrivato() { return segnaleArrivato; }

namespace {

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
    sospendi.sa_handler = allaFinestra;
    sigaction(SIGWINCH, &sospendi, nullptr);

    modi.avvia();
}

void ripristinaTerminale() { modi.chiudi(); }

bool terminaleCompleto() {
    const char* tipo = std::getenv("TERM");
    return ingressoInterattivo() && uscitaInterattiva() && tipo != nullptr && *tipo != '\0' &&
           std::strcmp(tipo, "dumb") != 0;
}

Finestra finestra() {
    Finestra dimensioni;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        dimensioni.righe = ws.ws_row;
        dimensioni.colonne = ws.ws_col;
    }
    return dimensioni;
}

bool conModiUtente(const std::function<bool()>& azione) {
    const CambioModi cambio(modi.prestaAllUtente());
    return azione();
}

std::string inModoTasti(const std::function<std::string()>& azione) {
    const CambioModi cambio(modi.entraInTasti());
    return azione();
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

void scriviDiretto(std::string_view testo) {
    while (!testo.empty()) {
        pollfd uscita{STDOUT_FILENO, POLLOUT, 0};
        const int pronta = poll(&uscita, 1, 200);
        if (pronta == 0 || (pronta < 0 && errno != EINTR)) return;
        if (pronta < 0) continue;
        const ssize_t scritti = ::write(STDOUT_FILENO, testo.data(), testo.size());
        if (scritti > 0)
            testo.remove_prefix(static_cast<std::size_t>(scritti));
        else if (!(scritti < 0 && (errno == EINTR || errno == EAGAIN)))
            return;
    }
}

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
        if (ripreso != 0 || finestraCambiata != 0) return false;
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
            if (ripreso != 0 || finestraCambiata != 0) return false;
            if (attesa >= 0 && !bufferizzato) return false;
            continue;
        }
        if (bufferizzato || esito != 0) return true;  // an error is left to the read itself
        return false;
    }
}

std::string leggiTastoInterattivo() {
    const CambioModi cambio(modi.entraInTasti());
    if (!attendiIngresso(-1)) {
        const bool ripresa = ripreso != 0;
        ripreso = 0;
        finestraCambiata = 0;
        return std::string(ripresa ? tastoRipresa : tastoFinestra);
    }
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

void controllaFine() {
    if (const int segnale = segnaleFineArrivato(); segnale != 0) throw FineSessione{128 + segnale};
}
