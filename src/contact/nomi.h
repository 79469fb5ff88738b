#pragma once

// A person's name as mail programs and address files write it in one piece (the display
// name of a message's address, the name of an alias or of an LDIF record), split into the
// book's two fields.

#include <string>
#include <string_view>

/// A name in the book's two fields.
struct NomeDiviso {
    std::string nome;
    std::string cognome;
};

/// Splits a display name: "Cognome, Nome" (at the first comma) gives the surname before the
/// comma and the first name after it; otherwise the last word is the surname and the words
/// before it the first name; a single word is the first name. Blanks (space, tab, line
/// breaks) around each part are dropped and a run of them between words becomes one space;
/// nothing else is changed (the caller cleans the bytes). Never fails but for std::bad_alloc
/// when memory runs out.
NomeDiviso dividiNomeVisualizzato(std::string_view nomeVisualizzato);
