#pragma once

// What a reader of contacts gave, as one text a test compares.

#include <string>

#include "vcard/vcard.h"

// The four fields of each contact, one contact a line, then how many had no data.
inline std::string testoSchede(const SchedeVCard& schede) {
    std::string uscita;
    for (const Contatto& c : schede.contatti)
        uscita += c.getNome() + "|" + c.getCognome() + "|" + c.getTelefono() + "|" + c.getEmail() + "\n";
    return uscita + "senza dati " + std::to_string(schede.senzaDati);
}
