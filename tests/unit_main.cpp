// Test entry point. The console layer decides from the real standard input and output
// whether it talks to a terminal; the tests redirect std::cin and std::cout, so the file
// descriptors underneath must not be a terminal either: input comes from /dev/null and, when
// run by hand from a terminal, the output is passed through a pipe. HOME and TMPDIR point
// into a fresh folder of the run's own, so the emergency copies that the tests make or look
// for never meet the user's files.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void staccaDalTerminale() {
    const int nulla = open("/dev/null", O_RDONLY);
    dup2(nulla, STDIN_FILENO);
    close(nulla);
    if (isatty(STDOUT_FILENO) != 1) return;
    int tubo[2];
    if (pipe(tubo) != 0) return;
    const pid_t copia = fork();
    if (copia == 0) {
        close(tubo[1]);
        char blocco[4096];
        ssize_t n = 0;
        while ((n = read(tubo[0], blocco, sizeof blocco)) > 0)
            if (write(STDOUT_FILENO, blocco, static_cast<std::size_t>(n)) != n) break;
        _exit(0);
    }
    close(tubo[0]);
    dup2(tubo[1], STDOUT_FILENO);
    close(tubo[1]);
}

// A folder of the run's own as HOME and TMPDIR; returns it, to be removed at the end.
std::string casaDiProva() {
    const char* temp = std::getenv("TMPDIR");
    std::string modello = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                          "/rubrica-unit-XXXXXX";
    if (mkdtemp(modello.data()) == nullptr) return {};
    setenv("HOME", modello.c_str(), 1);
    setenv("TMPDIR", modello.c_str(), 1);
    return modello;
}

}  // namespace

int main(int argc, char** argv) {
    staccaDalTerminale();
    const std::string casa = casaDiProva();
    testing::InitGoogleTest(&argc, argv);
    const int esito = RUN_ALL_TESTS();
    if (!casa.empty()) {
        std::error_code ignorato;
        std::filesystem::remove_all(casa, ignorato);
    }
    fflush(stdout);
    close(STDOUT_FILENO);
    while (wait(nullptr) > 0) {
    }
    return esito;
}
