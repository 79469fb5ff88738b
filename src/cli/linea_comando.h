#pragma once

// The command line: with no arguments, or only a book's name, it asks for the interactive
// program; the options run one command on a book without the menu, never reading the
// keyboard, never clearing the screen, and report on standard error.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contact/elenco.h"

/// What the command line asks for.
struct Richiesta {
    enum class Modo {
        Menu, Aiuto, Versione, Importa, Esporta, Cerca, Mutt, Sincronizza, AggiungiMittente
    };
    Modo modo = Modo::Menu;
    std::string valore;             // the format of --esporta, the text of --cerca and --mutt
    std::vector<std::string> file;  // the operands, in order: the book is the last but for
                                    // --esporta, where it is the first
    bool prova = false;             // --prova: a sync that only says what it would do
    bool forza = false;             // --forza: a sync allowed mass deletions
    bool silenzioso = false;        // -q, --silenzioso: a sync that succeeds prints nothing
    bool crea = false;              // --crea: the address book at the URL made first
    bool tutti = false;             // --tutti: a message's Reply-To, To and Cc beside From
    bool ignora = false;            // -i, --ignora: --cerca forgiving case, accents, order
};

/// Parses the arguments (without the program's name) into `richiesta`. False on wrong
/// usage, with `errore` set to one line naming the problem; throws std::bad_alloc when memory
/// runs out.
bool leggiArgomenti(const std::vector<std::string>& argomenti, Richiesta& richiesta,
                    std::string& errore);

/// Adds to the ordered list `elenco` each of `contatti` that is not the same contact as one
/// already there or earlier in `contatti` (the same first name and surname, the same numbers
/// and the same addresses in any order, with any separator: insiemeNumeri, insiemeIndirizzi),
/// leaving the list exactly as sorted insertion of those contacts one after another would,
/// in one pass over the list. Returns how many were added. Throws std::bad_alloc when memory runs out, the list then unchanged.
std::size_t unisciContatti(VetC& elenco, const std::vector<Contatto>& contatti);

/// The tail of every form that adds contacts to a book: reads the book `nome` (made when it
/// is not there, as a new file: 0666 less the umask), adds `contatti` as unisciContatti does
/// and writes it back when anything was added, all under the book's write lock, so that no
/// other writer's change falls between the read and the rename. 0 with `aggiunti` set to how
/// many were added; 1 when the book cannot be read or written, or another program that keeps
/// no lock changed it meanwhile, said on standard error with the book untouched. Throws
/// std::bad_alloc when memory runs out, the book untouched.
int aggiungiARubrica(const std::string& nome, const std::vector<Contatto>& contatti,
                     std::size_t& aggiunti);

/// aggiungiARubrica for contacts that depend on what the book holds: `cambia` is given the
/// book's list as read under the lock, adds to it and returns how many it added; `nonFatto`
/// ends the line that says another program changed the book ("nessun contatto importato").
/// Returns and fails as aggiungiARubrica; passes on what `cambia` throws, the book untouched.
int aggiornaRubrica(const std::string& nome, const std::function<std::size_t(VetC&)>& cambia,
                    std::string_view nonFatto);

/// The text --help prints; throws std::bad_alloc when memory runs out.
std::string testoAiuto();

/// Reads the program's arguments (without its name) into `richiesta`. Returns 0 when they
/// are right; otherwise the status the program ends with, said in one line on standard
/// error: 2 on wrong usage, 1 when memory ran out. Throws nothing.
int leggiRichiesta(const std::vector<std::string>& argomenti, Richiesta& richiesta);

/// Runs the command `richiesta` asks for (any mode but Menu, which is the interactive
/// program's) and returns the exit status: 0 when done (a search: something matched), 1 when
/// the command failed (reported on standard error, the book untouched; memory that runs out
/// too, every file left as it was) or found nothing; 2 for a sync's wrong usage, and for an
/// --importa whose last operand is a file to import (nothing written).
int rigaDiComando(const Richiesta& richiesta);

/// The program's arguments, without its name, as names typed at the console would arrive:
/// bytes in the console's code page on Windows (read as UTF-16 there), as given elsewhere.
/// Throws std::bad_alloc when memory runs out.
std::vector<std::string> argomentiProgramma(int argc, char** argv);
