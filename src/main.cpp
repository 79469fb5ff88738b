#include <iostream>

#include "cli/linea_comando.h"

int main(int argc, char** argv) {
    // The console streams need no sharing with C stdio; unsynchronised they get their own
    // buffers, which a listing of a large address book needs.
    std::ios::sync_with_stdio(false);
    return rigaDiComando(argomentiProgramma(argc, argv));
}
