#pragma once

// Thin wrappers around the file system: the only code that opens, replaces or creates files.
// Text goes in and out with "\n" line ends; on Windows the files get CR LF. Since the
// address-book reader drops one CR before each line end, elsewhere a CR that comes just
// before a line end is written twice, so that it reads back as it was.

#include <functional>
#include <string>
#include <string_view>

/// Hands one piece of a file's text to the writer, in order; false when writing it failed
/// (the producer then stops).
using Pezzo = std::function<bool(std::string_view)>;

/// Produces a whole text piece by piece through the `Pezzo` it is given; false when a piece
/// failed. The writer keeps only a fixed-size buffer, so no text is ever held whole twice.
using Produttore = std::function<bool(const Pezzo&)>;

/// The characters that separate folders in a file name on this platform; never fails.
std::string_view separatoriCartella();

/// Reads the whole file `nome` into `contenuto`. False when it cannot be opened or a read
/// fails (a folder included); `contenuto` is then unspecified.
bool leggiTutto(const std::string& nome, std::string& contenuto);

/// True when `nome` can be opened for reading and is not a folder; the file is closed at
/// once and nothing is read.
bool fileLeggibile(const std::string& nome);

/// Creates `nome` as an empty file. False when anything of that name exists already or it
/// cannot be created; nothing existing is touched.
bool creaFileVuoto(const std::string& nome);

/// Replaces the contents of `nome` with the text `produttore` gives, as one step: a temporary
/// file in the same folder is written, flushed to disk and renamed over it, keeping its
/// permissions (and, for a symbolic link, the link). False on any failure (the producer's
/// included), with `nome` as it was and no temporary file left.
bool sostituisciFile(const std::string& nome, const Produttore& produttore);

/// sostituisciFile for a text already held whole.
bool sostituisciFile(const std::string& nome, std::string_view contenuto);

/// What writing a file that must be new came to.
enum class EsitoNuovo { Scritto, Esiste, Errore };

/// Writes the text `produttore` gives to `nome`, which must not exist yet, flushed to disk.
/// Esiste when the name is taken (nothing touched); Errore on a failure (the producer's
/// included), leaving no file behind.
EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore);

/// scriviFileNuovo for a text already held whole.
EsitoNuovo scriviFileNuovo(const std::string& nome, std::string_view contenuto);

/// True when both names lead to the same existing file on disk, however they are spelled.
bool stessoFile(const std::string& primo, const std::string& secondo);
