#pragma once

// What every fuzz target of a contact reader checks, and how it stops on a fault.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "contact/contatto.h"
#include "testo/utf8.h"

// Prints the fault and the input that made it, and stops the fuzzer with a crash report.
[[noreturn]] inline void guasto(const char* lettore, const char* cosa, const std::string& testo) {
    // Written whole: the input may hold a NUL.
    std::fprintf(stderr, "%s fault: %s\n", lettore, cosa);
    std::fwrite(testo.data(), 1, testo.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// True when `valore` is a field the book can hold: valid UTF-8 with no ";" and no control byte.
inline bool campoDellaRubrica(std::string_view valore) {
    if (!utf8Valido(valore)) return false;
    for (const char c : valore)
        if (c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Stops, naming `lettore`, on a contact read from `testo` that the book could not hold: a
// field that is no book field, or four empty ones.
inline void controllaContatti(const char* lettore, const std::vector<Contatto>& contatti,
                              const std::string& testo) {
    for (const Contatto& c : contatti) {
        const std::string campi[] = {c.getNome(), c.getCognome(), c.getTelefono(), c.getEmail()};
        for (const std::string& campo : campi)
            if (!campoDellaRubrica(campo)) guasto(lettore, "a field the book cannot hold", testo);
        if (campi[0].empty() && campi[1].empty() && campi[2].empty() && campi[3].empty())
            guasto(lettore, "a contact with no data", testo);
    }
}
