/*
 * These overloads open no file themselves; they wrap their arguments and forward to the piecewise
 * and callback forms.
 */
#include "storage/disco.h"

// The forms for a text held whole: one piece; the read into a string.

bool sostituisciFile(const std::string& nome, std::string_view contenuto) {
    return sostituisciFile(nome, [contenuto](const Pezzo& pezzo) { return pezzo(contenuto); });
}

EsitoNuovo scriviFileNuovo(const std::string& nome, std::string_view contenuto, Accesso accesso) {
    return scriviFileNuovo(
        nome, [contenuto](const Pezzo& pezzo) { return pezzo(contenuto); }, accesso);
}

bool leggiTutto(const std::string& nome, Tampone& contenuto, IdentitaFile* identita) {
    // Never answering false keeps the read from stopping early, so success means the whole file.
    return leggiTutto(nome, contenuto, identita, [](std::size_t, bool) { return true; });
}

bool leggiTutto(const std::string& nome, std::string& contenuto, IdentitaFile* identita) {
    Tampone letto;
    // A failed read leaves `contenuto` as it was, though `identita` may already be filled in.
    if (!leggiTutto(nome, letto, identita)) return false;
    contenuto.assign(letto.vista());
    return true;
}
