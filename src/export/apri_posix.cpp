// Handing a file to the desktop on POSIX systems: the opener (xdg-open on the free desktops,
// open on macOS; chosen in CMake) is started directly with posix_spawnp, the file name as its
// one argument, its input and output on /dev/null, in a session of its own, and no shell in
// between. The program does not wait for it; children are reaped by the system (SIGCHLD
// ignored), so none is left as a zombie.

#include "export/apri.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#ifndef RUBRICA_APRITORE
#define RUBRICA_APRITORE "xdg-open"
#endif

extern char** environ;

void apriConApplicazione(const std::string& nome) {
    // A name starting with "-" must not be read as an option of the opener.
    std::string argomento = nome.starts_with('-') ? "./" + nome : nome;
    std::string programma = RUBRICA_APRITORE;
    char* argomenti[] = {programma.data(), argomento.data(), nullptr};

    struct sigaction ignora {};
    ignora.sa_handler = SIG_IGN;
    sigemptyset(&ignora.sa_mask);
    sigaction(SIGCHLD, &ignora, nullptr);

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

    pid_t figlio = 0;
    posix_spawnp(&figlio, programma.c_str(), &azioni, &attributi, argomenti, environ);
    posix_spawnattr_destroy(&attributi);
    posix_spawn_file_actions_destroy(&azioni);
}
