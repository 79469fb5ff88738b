#include <iostream>

#include "console/menu.h"
#include "console/terminale.h"

int main() {
    // The console streams need no sharing with C stdio; unsynchronised they get their own
    // buffers, which a listing of a large address book needs.
    std::ios::sync_with_stdio(false);
    usaUscitaDiretta();
    return cicloPrincipale();
}
