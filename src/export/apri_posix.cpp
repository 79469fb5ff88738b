// Handing a file to the desktop on POSIX systems: the opener (xdg-open on the free desktops,
// open on macOS; chosen in CMake) is started directly with posix_spawnp, the file name as its
// one argument, its input and output on /dev/null, in a session of its own, and no shell in
// between. The program does not wait for it: a child of its own starts the opener and ends at
// once, so the opener is an orphan that the system reaps, and the program waits only for that
// short-lived child. What SIGCHLD does is never changed, so that every other child (a pager)
// is waited for with its exit status.

#include "export/apri.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef RUBRICA_APRITORE
#define RUBRICA_APRITORE "xdg-open"
#endif

extern char** environ;

void apriConApplicazione(const std::string& nome) {
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_addopen(&azioni, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&azioni, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&azioni, STDOUT_FILENO, STDERR_FILENO);

    // The opener starts with no signal blocked and every signal this program handles or
    // ignores back at its default.
    posix_spawnattr_t attributi;
    posix_spawnattr_init(&attributi);
    sigset_t vuoto;
    sigemptyset(&vuoto);
    sigset_t predefiniti;
    sigemptyset(&predefiniti);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) sigaddset(&predefiniti, s);
    posix_spawnattr_setsigmask(&attributi, &vuoto);
    posix_spawnattr_setsigdefault(&attributi, &predefiniti);
    // A session of its own: the application the user goes on working in outlives Ctrl-C
    // in this program and the closing of its terminal.
    posix_spawnattr_setflags(&attributi,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // The child only starts the opener and ends, whatever happens: it never returns into
    // the program (the program has a single thread, so the child may allocate).
    const pid_t intermedio = fork();
    if (intermedio == 0) {
        int esito = 127;
        try {
            // A name starting with "-" must not be read as an option of the opener.
            std::string argomento = nome.starts_with('-') ? "./" + nome : nome;
            std::string programma = RUBRICA_APRITORE;
            char* argomenti[] = {programma.data(), argomento.data(), nullptr};
            pid_t apritore = 0;
            if (posix_spawnp(&apritore, programma.c_str(), &azioni, &attributi, argomenti,
                             environ) == 0)
                esito = 0;
        } catch (...) {
        }
        _exit(esito);
    }
    if (intermedio > 0)
        while (waitpid(intermedio, nullptr, 0) < 0 && errno == EINTR) {
        }
    posix_spawnattr_destroy(&attributi);
    posix_spawn_file_actions_destroy(&azioni);
}
