#pragma once

// The address-book file: one contact per line, "nome;cognome;telefono;email" and a line
// end; the writer, the reader and the command that opens or creates a book.

#include <string>
#include <string_view>
#include <vector>

#include "contact/elenco.h"
#include "storage/blocco.h"
#include "storage/cambi.h"
#include "storage/disco.h"
#include "storage/unione.h"

/// Hands the address-book lines of every record, in list order, to `pezzo` in blocks. False
/// as soon as `pezzo` does (nothing more is handed then); throws std::bad_alloc when memory
/// runs out.
bool scriviRubrica(const VetC& elenco, const Pezzo& pezzo);

/// The byte-order mark a book must begin with when its first line is `primaRiga`: one when
/// that line itself begins with U+FEFF (a reader drops the first), otherwise nothing. Never fails.
std::string_view marcaPerPrimaRiga(std::string_view primaRiga);

/// Hands `righe`, whole address-book lines as a Tratto receives them (sequenza.h), to `pezzo`
/// as scriviRubrica writes those records: each line as the list reads it back, then a line
/// feed. False when `pezzo` does; throws std::bad_alloc when memory runs out.
bool scriviRigheRubrica(std::string_view righe, const Pezzo& pezzo);

/// The address-book lines of every record, in list order, as one text; throws
/// std::bad_alloc when memory runs out.
std::string righeRubrica(const VetC& elenco);

/// Parses one line, `riga`, ending in a line feed (a CR before it is dropped), shows the
/// contact on standard output and inserts it in `elenco` by sorted insertion, as caricaTesto
/// does for each line of a whole text. Throws
/// std::runtime_error("file non compatibile!!") for fewer than three ";", std::bad_alloc when
/// memory runs out (the list then unchanged), and FineSessione as a write does (console.h).
void caricaContatto(std::string_view riga, VetC& elenco);

/// Loads the address-book text `contenuto` into the empty list `elenco`, ordered, showing
/// every contact as it is read unless `elenca` is false (at a terminal all at the end, through
/// the pager when taller than the window). False for an incompatible line: reported on
/// standard error (only when `elenca`; at a terminal with the line's number; otherwise the
/// caller reports it), list left empty. Throws std::bad_alloc when memory runs out, and FineSessione as a write does
/// (console.h), the list left empty.
bool caricaTesto(Tampone contenuto, VetC& elenco, bool elenca = true);
/// caricaTesto for a text held elsewhere, which is copied.
bool caricaTesto(std::string_view contenuto, VetC& elenco, bool elenca = true);

/// The text the loader reports an incompatible book with.
inline constexpr const char* testoNonCompatibile = "file non compatibile!!";

/// What reading a book came to.
enum class Lettura { Letta, NonLetta, NonCompatibile };

/// Reads the file `nomeFile` into the empty list `elenco`, a UTF-8 byte-order mark at its
/// start dropped, showing it when `elenca` (see caricaTesto), and notes in `identita` the
/// version read. NonLetta when the file cannot be opened or read or memory runs out (nothing
/// said); NonCompatibile as caricaTesto. The list is left empty on failure.
Lettura leggiRubrica(const std::string& nomeFile, VetC& elenco, IdentitaFile& identita,
                     bool elenca);

/// Reads the file `nomeFile` into the empty list `elenco` (see caricaTesto), a UTF-8
/// byte-order mark at its start dropped, and notes in `identita` the version read. False when
/// the file cannot be opened or read or memory runs out (reported, with a pause) or it is
/// incompatible; list left empty. Throws FineSessione when input ends at the pause.
bool leggiFile(const std::string& nomeFile, VetC& elenco, IdentitaFile& identita);

/// What this session knows of the book it has open, beside the list: the version on disk
/// it last read or wrote, that version's lines (as prints, for a merge), and the contacts
/// changed in the menu since (for the next sync).
struct LibroAperto {
    IdentitaFile identita;
    // While the list still holds just the lines of that version (after a read or a save,
    // until the first change), their prints are not made: fissaRighe makes them when needed.
    bool righeNellElenco = false;
    ImpronteRighe righe;
    std::vector<Cambio> cambi;
};

/// Makes the prints of `libro`'s lines from `elenco` when they are still to be made (the list
/// then holds just those lines): called before anything changes the list. Throws
/// std::bad_alloc when memory runs out, `libro` then as it was.
void fissaRighe(const VetC& elenco, LibroAperto& libro);

/// The answer to the question asked before a book that another program changed is replaced.
enum class Sostituzione { Consentita, Unire, Negata };

/// Before the book `nomeFile` is replaced: takes `blocco` (the book's write lock) and
/// returns Consentita holding it when the book is still the version `identita` this program
/// last read or wrote, or it is gone, or the user answers 's' to the question that another
/// program changed it (asked with the lock given back, then taken again; a book changed once
/// more meanwhile is asked about again). Unire after 'u', the lock not held; Negata after 'n'
/// (or Escape at a terminal), said and paused on, the lock not held. Throws FineSessione, the
/// lock not held.
Sostituzione sovrascritturaConsentita(const std::string& nomeFile, const IdentitaFile& identita,
                                      BloccoRubrica& blocco);

/// Takes `blocco` (the book's write lock) and merges into `elenco` what another program
/// changed in the book `nomeFile` since `libro` was read or written (see unisci), read under
/// the lock; sets `modificato` as soon as the list changes, makes the version on disk
/// `libro`'s, and says how many contacts came and went, the lock still held. False when the
/// book cannot be read as one (the lock given back, then said and paused on; the list, the
/// flag and `libro` left as they were). Throws FineSessione at the pause, std::bad_alloc when
/// memory runs out (the list may then hold part of the merge, and `modificato` is set).
bool unisciLibro(const std::string& nomeFile, VetC& elenco, bool& modificato,
                 LibroAperto& libro, BloccoRubrica& blocco);

/// Before the list replaces the book `nomeFile`: asks sovrascritturaConsentita's question
/// until the book is as `libro` has it or the user lets it be replaced, merging after each
/// 'u' (unisciLibro); true holding `blocco`, the book's write lock. False after 'n' or a
/// merge that could not be made (said and paused on), the lock not held. Throws
/// FineSessione, and std::bad_alloc as unisciLibro.
bool sostituzionePreparata(const std::string& nomeFile, VetC& elenco, bool& modificato,
                           LibroAperto& libro, BloccoRubrica& blocco);

/// Replaces the book `nomeFile` with the lines of `elenco`, only once everything is on disk,
/// as every save of the list does (its caller holding the book's write lock): the changes in `libro` are noted first for the next sync
/// when the book has been synced (its sync state exists), and taken back if the book cannot
/// be written. On success `libro` holds the new version and its lines and no changes. False
/// on failure (memory included), `libro` then as it was; throws nothing else.
bool sostituisciLibro(const std::string& nomeFile, const VetC& elenco, LibroAperto& libro);

/// Writes the whole list to `nomeFile` after sostituzionePreparata, replacing it with
/// sostituisciLibro, the book's write lock held from the check to the rename; on success clears `modificato`, then tells the user the outcome and
/// pauses. False on failure (memory included), with the file and `modificato` as they were
/// (but for what a merge put in the list). Throws FineSessione when input ends at a pause.
bool salvaFile(const std::string& nomeFile, VetC& elenco, bool& modificato, LibroAperto& libro);

/// True when `temp` names a regular file (or a link to one) that can be opened for reading;
/// throws std::bad_alloc when memory runs out.
bool controllaEsistente(std::string temp);

/// Loads the book `nomeFile` when it exists, or else offers to create it, and says how it
/// went; when a newer emergency copy of it exists, says so and offers to load the copy's
/// contacts instead (then `modificato` is set: they are not in the book yet), then pauses.
/// `aperto` tells whether a book is open afterwards, `libro` its version and lines. Throws
/// FineSessione, and std::bad_alloc when memory runs out; Escape at a terminal throws
/// Annullato, leaving no book open and the list empty.
void apriOCreaFile(const std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco,
                   LibroAperto& libro);

/// The 'n' command: closes the open book (offering to save unsaved changes), asks for a
/// name, then loads that file or offers to create it. Throws FineSessione when input ends,
/// std::bad_alloc when memory runs out; Escape at a terminal throws Annullato with the book
/// open before back as it was (a save already answered stays done).
void creaApriFile(std::string& nomeFile, bool& aperto, bool& modificato, VetC& elenco,
                  LibroAperto& libro);

/// The highest number an emergency copy's name takes: ".save.1000".
constexpr int ultimaCopia = 1000;

/// Where emergency copies of `nomeFile` go, in the order they are tried: the book's own name
/// (its folder), then its base name in each of cartelleDiRiserva. A base name too long for a
/// copy's suffix to fit in a name is cut short at a character's start; an empty one (a name
/// ending in a folder separator) is "rubrica". Throws std::bad_alloc when memory runs out.
std::vector<std::string> radiciCopiaEmergenza(const std::string& nomeFile);

/// The name of copy `numero` (0 to ultimaCopia) of `radice`: radice + ".save" for 0, else
/// radice + ".save." + numero. Throws std::bad_alloc when memory runs out.
std::string nomeCopiaEmergenza(const std::string& radice, int numero);

/// Writes `elenco` to the first free name of the first place that works (nothing existing is
/// overwritten; the copy appears whole or not at all) and says on standard error where it
/// went, or that it could not be written anywhere. False in that case, memory that runs out
/// included; throws nothing.
bool salvaCopiaEmergenza(const std::string& nomeFile, const VetC& elenco);
