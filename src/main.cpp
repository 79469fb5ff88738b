#include <iostream>
#include <string>
#include <vector>

#include "cli/linea_comando.h"
#include "console/terminale.h"
#include "menu/menu.h"

// The program is driven one of two ways: the interactive menu (no arguments, or only a
// book's name) or one command given by the options.
int main(int argc, char** argv) {
    // The console streams need no sharing with C stdio; unsynchronised they get their own
    // buffers, which a listing of a large address book needs.
    std::ios::sync_with_stdio(false);
    Richiesta richiesta;
    if (const int stato = leggiRichiesta(argomentiProgramma(argc, argv), richiesta); stato != 0)
        return stato;
    if (richiesta.modo != Richiesta::Modo::Menu) return rigaDiComando(richiesta);
    usaUscitaDiretta();
    return richiesta.file.empty() ? cicloPrincipale() : cicloPrincipale(richiesta.file[0]);
}
