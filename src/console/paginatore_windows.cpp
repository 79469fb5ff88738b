#include <algorithm>
#include <iostream>

#include "console/console.h"
#include "console/paginatore.h"
#include "console/editor.h"
#include "console/terminale.h"

// The Windows console has no pager that every system has and that reads a pipe (more.com is
// missing from some, and under Wine), so the program pages for itself: a windowful at a
// time, each followed by a key read that prints nothing, as the program's pauses do.
bool mostraConPaginatore(std::string_view testo) {
    const Finestra dimensioni = finestra();
    // One row stays for the cursor, so the first row of a page is still on screen at its end.
    const std::size_t pagina = std::max<std::size_t>(dimensioni.righe, 2) - 1;
    std::size_t righe = 0;
    while (!testo.empty()) {
        const std::size_t fine = testo.find('\n');
        const std::string_view riga =
            testo.substr(0, fine == std::string_view::npos ? fine : fine + 1);
        const std::size_t alta = righeSchermo(riga.substr(0, fine), dimensioni.colonne);
        if (righe > 0 && righe + alta > pagina) {
            pausa();
            righe = 0;
        }
        std::cout << riga;
        righe += alta;
        testo.remove_prefix(riga.size());
    }
    return true;
}
