#include "console/paginatore.h"

// The Windows console scrolls back through its own buffer; texts are printed as they are.
bool mostraConPaginatore(std::string_view) {
    return false;
}
