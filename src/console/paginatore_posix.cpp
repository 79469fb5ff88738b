// Long texts at a POSIX terminal go through a pager chosen as git chooses its own: PAGER when
// it is set (no pager when it is empty or "cat"), run by `sh -c` with the text on its standard
// input; otherwise `less -FRX`, or `more` where less is not installed. LESS and LV get git's
// defaults when they are unset. While the pager runs it owns the terminal: the user's own modes,
// and Ctrl-C and Ctrl-\ are the pager's keys (the program ignores them meanwhile, as system()
// does), so that leaving the pager with them does not end the program. SIGTERM and SIGHUP
// still end it at once: the pager is stopped (SIGTERM, then SIGKILL if it is still there a
// second later), the terminal gets its modes back, and the session ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/paginatore.h"
#include "console/segnali_posix.h"
#include "console/terminale.h"

namespace {

// In the child: the read end of the pipe becomes standard input, and the pager starts with
// the signal dispositions and mask a program expects.
[[noreturn]] void eseguiPaginatore(const int tubo[2]) {
    dup2(tubo[0], STDIN_FILENO);
    close(tubo[0]);
    close(tubo[1]);
    sigset_t nessuno;
    sigemptyset(&nessuno);
    sigprocmask(SIG_SETMASK, &nessuno, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGPIPE}) (void)signal(s, SIG_DFL);
    setenv("LESS", "FRX", 0);
    setenv("LV", "-c", 0);
    const char* scelto = std::getenv("PAGER");
    if (scelto != nullptr) {
        execl("/bin/sh", "sh", "-c", scelto, static_cast<char*>(nullptr));
    } else {
        execlp("less", "less", "-FRX", static_cast<char*>(nullptr));
        execlp("more", "more", static_cast<char*>(nullptr));
    }
    _exit(127);
}

// Waits until `descrittore` takes more text (or, for -1, `millisecondi` pass), letting the
// termination signals that `rinvio` holds back through meanwhile, so that one that arrives is
// acted on at once.
void attendi(int descrittore, const SegnaliRinviati& rinvio, long millisecondi = -1) {
    fd_set scrivibili;
    FD_ZERO(&scrivibili);
    if (descrittore >= 0) FD_SET(descrittore, &scrivibili);
    timespec limite{millisecondi / 1000, (millisecondi % 1000) * 1000000L};
    (void)pselect(descrittore + 1, nullptr, &scrivibili, nullptr,
                  millisecondi < 0 ? nullptr : &limite, &rinvio.maschera());
}

// Writes all of `testo`; stops early, without a word, when the pager has quit before reading
// it all or a termination signal has arrived.
void scriviTutto(int descrittore, std::string_view testo, const SegnaliRinviati& rinvio) {
    (void)fcntl(descrittore, F_SETFL, fcntl(descrittore, F_GETFL) | O_NONBLOCK);
    while (!testo.empty() && segnaleFineArrivato() == 0) {
        const ssize_t scritti = write(descrittore, testo.data(), testo.size());
        if (scritti > 0) {
            testo.remove_prefix(static_cast<std::size_t>(scritti));
        } else if (scritti < 0 && errno == EAGAIN) {
            attendi(descrittore, rinvio);
        } else if (!(scritti < 0 && errno == EINTR)) {
            return;
        }
    }
}

// Waits for the pager to end, into `stato`; when a termination signal arrives first, stops it
// and returns that signal (else 0).
int attendiPaginatore(pid_t figlio, int& stato, const SegnaliRinviati& rinvio) {
    // The wait looks again every tenth of a second, and at once when a signal arrives.
    while (waitpid(figlio, &stato, WNOHANG) == 0) {
        const int segnale = segnaleFineArrivato();
        if (segnale == 0) {
            attendi(-1, rinvio, 100);
            continue;
        }
        (void)kill(figlio, SIGTERM);
        for (int decimi = 0; decimi < 10; ++decimi) {
            if (waitpid(figlio, &stato, WNOHANG) != 0) return segnale;
            attendi(-1, rinvio, 100);
        }
        (void)kill(figlio, SIGKILL);
        while (waitpid(figlio, &stato, 0) < 0 && errno == EINTR) {
        }
        return segnale;
    }
    return 0;
}

}  // namespace

bool mostraConPaginatore(std::string_view testo) {
    const char* scelto = std::getenv("PAGER");
    if (scelto != nullptr && (*scelto == '\0' || std::strcmp(scelto, "cat") == 0)) return false;
    return conModiUtente([testo] {
        int tubo[2];
        if (pipe(tubo) != 0) return false;
        struct sigaction ignora {};
        sigemptyset(&ignora.sa_mask);
        ignora.sa_handler = SIG_IGN;
        struct sigaction primaInt {
        }, primaQuit{}, primaPipe{};
        sigaction(SIGINT, &ignora, &primaInt);
        sigaction(SIGQUIT, &ignora, &primaQuit);
        sigaction(SIGPIPE, &ignora, &primaPipe);
        const pid_t figlio = fork();
        if (figlio == 0) eseguiPaginatore(tubo);
        close(tubo[0]);
        int stato = 0;
        int segnale = 0;
        if (figlio > 0) {
            const SegnaliRinviati rinvio;
            scriviTutto(tubo[1], testo, rinvio);
            close(tubo[1]);
            segnale = attendiPaginatore(figlio, stato, rinvio);
        } else {
            close(tubo[1]);
        }
        // A Ctrl-C or Ctrl-\ typed in the pager waits, blocked, as pending: ignoring it once
        // more discards it before the program's own handling comes back.
        sigaction(SIGINT, &ignora, nullptr);
        sigaction(SIGQUIT, &ignora, nullptr);
        sigaction(SIGINT, &primaInt, nullptr);
        sigaction(SIGQUIT, &primaQuit, nullptr);
        sigaction(SIGPIPE, &primaPipe, nullptr);
        if (segnale != 0) throw FineSessione{128 + segnale};
        // A pager that could not be started at all (the shell's or exec's 127) showed nothing.
        return figlio > 0 && !(WIFEXITED(stato) && WEXITSTATUS(stato) == 127);
    });
}
