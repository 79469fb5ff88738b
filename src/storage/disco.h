#pragma once

// Thin wrappers around the file system: the only code that opens, replaces or creates files.
// Text goes in and out with "\n" line ends; on Windows the files get CR LF. Since the
// address-book reader drops one CR before each line end, elsewhere a CR that comes just
// before a line end is written twice, so that it reads back as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testo/tampone.h"

/// What tells one version of a file from another: the device and file number (on Windows
/// the volume serial and file index), the size and the last modification time in
/// nanoseconds (on Windows in 100 ns steps). All zero when unknown.
struct IdentitaFile {
    std::uint64_t dispositivo = 0;
    std::uint64_t numero = 0;
    std::uint64_t dimensione = 0;
    std::int64_t modificato = 0;
    bool operator==(const IdentitaFile&) const = default;
};

/// Hands one piece of a file's text to the writer, in order; false when writing it failed
/// (the producer then stops).
using Pezzo = std::function<bool(std::string_view)>;

/// Produces a whole text piece by piece through the `Pezzo` it is given; false when a piece
/// failed. The writer keeps only a fixed-size buffer, so no text is ever held whole twice.
using Produttore = std::function<bool(const Pezzo&)>;

/// The characters that separate folders in a file name on this platform; never fails.
std::string_view separatoriCartella();

/// Reads the whole regular file `nome` into `contenuto` and, when `identita` is given, notes
/// the identity of what it read. False when it cannot be opened, is no regular file or a read
/// fails; `contenuto` is then unspecified. Never waits on a pipe or a device. Throws
/// std::bad_alloc when the text does not fit in memory.
bool leggiTutto(const std::string& nome, std::string& contenuto, IdentitaFile* identita = nullptr);

/// Reads the whole of standard input, byte for byte (no line-end or end-of-file translation on
/// Windows), into `contenuto`; waits for its end. False when a read fails. Throws
/// std::bad_alloc when the text does not fit in memory.
bool leggiIngresso(std::string& contenuto);

/// leggiTutto into memory that is not cleared first (see Tampone): for a whole book.
bool leggiTutto(const std::string& nome, Tampone& contenuto, IdentitaFile* identita = nullptr);

/// Told, on the thread that called leggiTutto, how many of its bytes are in
/// `contenuto` so far (they stay as they are; more may be on the way) and whether that is
/// all; false asks for no more.
using ManMano = std::function<bool(std::size_t letti, bool finito)>;

/// leggiTutto into a Tampone that hands the text on as it comes: a large file is read by
/// another thread (where the platform has one to spare) as large as it was when opened,
/// while `avanza` is called here with each stretch; then, or for any other file, `avanza` is
/// called once more with the whole, finito true. False as leggiTutto (`avanza` is then not
/// told the end); when `avanza` asks for no more, true with the bytes read until then, and
/// no further call. Passes on what `avanza` throws, the reading stopped first.
bool leggiTutto(const std::string& nome, Tampone& contenuto, IdentitaFile* identita,
                const ManMano& avanza);

/// Reads the next bytes of an open file into `dove`, at most `quanti` (at least 1): how many
/// it read, 0 at the end, -1 when the read failed.
using Fonte = std::function<std::ptrdiff_t(char* dove, std::size_t quanti)>;

/// Opens the regular file `nome` as leggiTutto does and hands `uso` a Fonte reading it from
/// its start, closing it afterwards. False when it cannot be opened (`uso` is not called);
/// otherwise what `uso` returns. Passes on what `uso` throws, the file closed.
bool leggiAPezzi(const std::string& nome, const std::function<bool(const Fonte&)>& uso);

/// Reads at most `quanti` bytes (at least 1) of an open file from its byte `dove` into `in`:
/// how many it read, 0 at the end, -1 when the read failed. May be called from several
/// threads at once.
using FonteDa = std::function<std::ptrdiff_t(std::uint64_t dove, char* in, std::size_t quanti)>;

/// Opens the regular file `nome` as leggiTutto does and hands `uso` its size when opened and
/// a FonteDa reading it anywhere, closing it afterwards. False when it cannot be opened (`uso`
/// is not called); otherwise what `uso` returns. Passes on what `uso` throws, the file closed.
bool leggiDaOgniParte(const std::string& nome,
                      const std::function<bool(std::uint64_t dimensione, const FonteDa&)>& uso);

/// True when `nome` is a regular file (or a symbolic link to one) that can be opened for
/// reading; the file is closed at once and nothing is read. Pipes, devices, sockets, folders,
/// names holding a zero byte and, on Windows, reserved device names are false. Never waits.
/// Throws std::bad_alloc when memory runs out (on Windows, turning the name into UTF-16).
bool fileLeggibile(const std::string& nome);

/// Creates `nome` as an empty file and, when `identita` is given, notes its identity. False
/// when anything of that name exists already or it cannot be created; nothing existing is
/// touched. Throws std::bad_alloc when memory runs out (on Windows, turning the name into
/// UTF-16).
bool creaFileVuoto(const std::string& nome, IdentitaFile* identita = nullptr);

/// The identity of the regular file `nome` (symbolic links followed). False when there is no
/// such file; `identita` is then unchanged. Throws std::bad_alloc when memory runs out (on
/// Windows, turning the name into UTF-16).
bool identitaFile(const std::string& nome, IdentitaFile& identita);

/// The folders an emergency copy may fall back to, in order: the user's home folder (HOME;
/// USERPROFILE on Windows) and the temporary folder (TMPDIR or /tmp; GetTempPathW). Those
/// not set are left out; each ends with a folder separator. Throws std::bad_alloc when memory
/// runs out.
std::vector<std::string> cartelleDiRiserva();

/// How a text reaches the file: with this platform's line ends (see above), or byte for byte
/// (a text that carries line ends of its own, such as vCard's CR LF).
enum class Righe { Testo, ComeSono };

/// Replaces the contents of `nome` with the text `produttore` gives, as one step: a temporary
/// file in the same folder is written, flushed to disk and renamed over it, keeping its
/// permissions, its owner or at least its group where allowed, its access control list (and,
/// for a symbolic link, the link). A file that the user could not open for writing (POSIX
/// access rules; on Windows the read-only attribute) is not replaced. When `identita` is
/// given, it receives the identity of the file written, taken before it has its name (on
/// POSIX; on Windows, whose replace may carry the old file's identity over, right after), so
/// that a change by another program right after is not mistaken for this one. False on any
/// failure (the producer's included), with `nome` and `identita` as they were and no
/// temporary file left; throws std::bad_alloc when memory runs out, and passes on what the
/// producer throws, leaving the same.
bool sostituisciFile(const std::string& nome, const Produttore& produttore,
                     Righe righe = Righe::Testo, IdentitaFile* identita = nullptr);

/// sostituisciFile for a text already held whole; fails as it does.
bool sostituisciFile(const std::string& nome, std::string_view contenuto);

/// sostituisciFile for a text held whole that tells as much as the file `riferimento` does (a
/// book's sync state, which holds every contact): on POSIX the file written never allows
/// anyone what `riferimento` does not (0600 when `riferimento` is not there), and keeps no
/// more of its own old permissions than that; on Windows, as sostituisciFile (the folder's
/// access list applies to both). Fails as sostituisciFile does.
bool sostituisciFileRiservato(const std::string& nome, std::string_view contenuto,
                              const std::string& riferimento);

/// Puts `testo` at the byte `dove` of the file being written, byte for byte; false when the
/// write failed. May be called from several threads at once, for parts that do not overlap.
using ScriviDa = std::function<bool(std::uint64_t dove, std::string_view testo)>;

/// True when a text written with Righe::Testo reaches a file byte for byte as long as it
/// holds no CR, as one written through a ScriviDa does (POSIX); false where its line feeds
/// become CR LF (Windows). Never fails.
bool righeComeScritte();

/// sostituisciFile for a text written in parts, in any order and from several threads at
/// once, through the ScriviDa that `produttore` is given: the file holds what was written,
/// as long as the furthest byte. Fails as sostituisciFile does.
bool sostituisciFileAParti(const std::string& nome,
                           const std::function<bool(const ScriviDa&)>& produttore);

/// What writing a file that must be new came to.
enum class EsitoNuovo { Scritto, Esiste, Errore };

/// Who may read a new file on POSIX: its owner alone (an emergency copy, which may land in a
/// shared temporary folder), or whom any new file allows (0666 less the umask), as a book.
enum class Accesso { Privato, ComeNuovo };

/// Writes the text `produttore` gives to `nome`, which must not exist yet, flushed to disk:
/// first to a temporary file in the same folder, which then takes the name without ever
/// replacing anything, so that `nome` never holds part of the text. Esiste when the name is
/// taken (nothing touched); Errore on a failure (the producer's included), leaving no file
/// behind. Throws std::bad_alloc when memory runs out, and passes on what the producer
/// throws, leaving no file behind either.
EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore,
                           Accesso accesso = Accesso::Privato);

/// scriviFileNuovo for a text already held whole; fails as it does.
EsitoNuovo scriviFileNuovo(const std::string& nome, std::string_view contenuto,
                           Accesso accesso = Accesso::Privato);

/// True when both names lead to the same existing file on disk, however they are spelled.
/// Throws std::bad_alloc when memory runs out (on Windows, turning the names into UTF-16).
bool stessoFile(const std::string& primo, const std::string& secondo);

/// True when both names, symbolic links followed, end at the same name in the same folder, so
/// that replacing the file of one replaces the other's; two hard links of one file are two
/// names. Names that cannot be resolved (no such file) only when they are spelled alike.
/// Throws std::bad_alloc when memory runs out.
bool stessoNome(const std::string& primo, const std::string& secondo);

/// Writes the text `produttore` gives to standard output as a file would get it, for an
/// export that goes there instead of to a file. False when a write (or the producer) failed;
/// throws std::bad_alloc when memory runs out, and passes on what the producer throws.
bool scriviUscita(const Produttore& produttore, Righe righe = Righe::Testo);

/// Why creaFileVuoto(`nome`) has just failed, in Italian, from the error the system gave (so
/// call it next, before anything else touches the files): "la cartella non esiste",
/// "permesso negato", "disco pieno", ... and the system's own text for the rest. Throws
/// std::bad_alloc when memory runs out.
std::string motivoErrore(const std::string& nome);
