// Lines at the Windows console come through its own editing (cooked input): it moves the
// cursor, keeps its history and never hands over the codes of arrows and function keys.

#include <iostream>

#include "console/riga.h"
#include "console/terminale.h"

std::string leggiRigaInterattiva(std::string_view, TipoRiga, std::string) {
    attendiIngresso(-1);
    std::string riga;
    if (!std::getline(std::cin, riga)) throw FineSessione{1};
    return riga;
}
