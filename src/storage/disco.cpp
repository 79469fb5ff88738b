#include "storage/disco.h"

// The forms for a text held whole: one piece.

bool sostituisciFile(const std::string& nome, std::string_view contenuto) {
    return sostituisciFile(nome, [contenuto](const Pezzo& pezzo) { return pezzo(contenuto); });
}

EsitoNuovo scriviFileNuovo(const std::string& nome, std::string_view contenuto, Accesso accesso) {
    return scriviFileNuovo(
        nome, [contenuto](const Pezzo& pezzo) { return pezzo(contenuto); }, accesso);
}
