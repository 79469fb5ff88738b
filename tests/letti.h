#pragma once

// What the readers of files to import make of a text, as one text a test compares.

#include <string>
#include <string_view>

#include "csv/csv.h"
#include "schede.h"

// The contacts leggiContatti reads from `testo` as testoSchede shows them; or "errore: "
// and its error.
inline std::string letti(std::string_view testo) {
    SchedeVCard schede;
    std::string errore;
    if (!leggiContatti(testo, schede, errore)) return "errore: " + errore;
    return testoSchede(schede);
}
