#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "contact/contatto.h"
#include "testo/blocchi.h"
#include "testo/tampone.h"

/// The list's order key of a record, viewed: surname, then first name.
struct ChiaveVista {
    std::string_view cognome;
    std::string_view nome;
};

/// The ordering keys of a book's records, noted while its lines are read, for VetC::adotta:
/// each is written while its line is at hand, instead of being fetched again afterwards.
class ChiaviLettura {
public:
    /// No key yet; never fails.
    ChiaviLettura() = default;
    /// Room for about `attesi` keys, more taken as they come; throws std::bad_alloc when
    /// memory runs out.
    explicit ChiaviLettura(std::size_t attesi);
    /// Notes the key of the next record in reading order, whose line starts at `inizio` in the
    /// text; throws std::bad_alloc when memory runs out.
    void aggiungi(const ChiaveVista& chiave, std::uint64_t inizio);
    /// How many keys were noted; never fails.
    std::size_t size() const { return quanti; }

private:
    friend class VetC;
    Tampone memoria;
    std::size_t quanti = 0;
};

/// The contact list: records indexed from 0, kept ordered by (surname, first name) because
/// records only enter it by sorted insertion (or in that order from the loader).
///
/// The records are not held as Contatto objects: their bytes lie in one text, as address-book
/// lines ("nome;cognome;telefono;email", a line feed, one CR before it dropped on reading),
/// and the list is an index of where each record's line starts. A Contatto is made only when
/// one is read with operator[]. Removing a record drops its index entry; its bytes stay in the
/// text until the list is cleared or loaded again.
///
/// So every record must read back as the line it is stored as: its first name, surname and
/// telephone hold no ";" and no field holds a line feed (see registrabile). Typed values
/// refuse ";", a line read holds no line feed, and the vCard reader turns both into other
/// characters; storing any other record is a fault of the caller, caught by an assert in
/// debug builds.
class VetC {
public:
    /// An empty list; never fails.
    VetC() = default;
    /// A list holding copies of `contatti` (each registrabile) in the order given (no ordering
    /// is done); throws std::bad_alloc when memory runs out.
    VetC(std::initializer_list<Contatto> contatti);

    /// The number of records; never fails.
    std::size_t size() const { return voci.size(); }
    /// True when the list holds no record; never fails.
    bool empty() const { return voci.empty(); }
    /// Removes every record and gives their memory back; never fails.
    void clear();

    /// A copy of the record at `i` (i < size()); throws std::bad_alloc when memory runs out.
    Contatto operator[](std::size_t i) const;
    /// Stores a copy of `contatto` before the record at `pos` (pos <= size(); `contatto` is
    /// registrabile); throws std::bad_alloc with the list unchanged when memory runs out.
    void insert(std::size_t pos, const Contatto& contatto);
    /// Stores a copy of `contatto` at the end; as insert.
    void push_back(const Contatto& contatto) { insert(size(), contatto); }
    /// What erase took out, for rimetti.
    struct Tolto {
        std::uint64_t voce;
    };
    /// Removes the record at `pos` (pos < size()) and returns what puts it back; never fails.
    Tolto erase(std::size_t pos);
    /// Removes the records at `posizioni` (ascending, each < size()) in one pass; never fails.
    void togli(const std::vector<std::size_t>& posizioni);
    /// Puts the record that `tolto` stands for back before the record at `pos`, as it was.
    /// Never fails when nothing was stored since it was taken out (its room is still there);
    /// otherwise throws std::bad_alloc, with the list unchanged, when memory runs out.
    void rimetti(std::size_t pos, Tolto tolto);

    /// Takes the checked address-book text `testo` (every line has three ";" at least, the last
    /// one may lack its line end) and `inizi`, where each record's line starts in reading order
    /// (so increasing), and makes them the list, ordered as sorted insertion of each record in reading order
    /// would leave it (equal keys in reverse reading order). The list must be empty; throws
    /// std::bad_alloc with the list empty when memory runs out.
    void adotta(Tampone testo, std::vector<std::uint64_t> inizi);
    /// As above, with `chiavi` the keys of the records in reading order when it holds one for
    /// each of them (otherwise they are made here).
    void adotta(Tampone testo, std::vector<std::uint64_t> inizi, ChiaviLettura chiavi);
    /// As above, for a text held elsewhere, which is copied.
    void adotta(std::string_view testo, std::vector<std::uint64_t> inizi);
    /// A run of records with equal keys: the first one's place in reading order, and how many.
    struct Corsa {
        std::size_t da;
        std::size_t quanti;
    };
    /// As adotta, for records whose keys never decrease in reading order (a book as this
    /// program writes it), `corse` the runs of equal keys among them: nothing is sorted, each
    /// run is turned round. Throws std::bad_alloc with the list empty when memory runs out.
    void adottaInOrdine(Tampone testo, std::vector<std::uint64_t> inizi,
                        const std::vector<Corsa>& corse);

    // Read-only views of one record for the hot paths (save, export, sorted insertion); they
    // stay valid until the list changes.

    /// The record's address-book line, four fields joined by ";", without its line end; never
    /// fails.
    std::string_view riga(std::size_t i) const;
    /// The record's fields: first name, surname, telephone, e-mail; never fails.
    void campi(std::size_t i, std::string_view (&campo)[4]) const;
    /// Asks the processor to fetch record `i`'s bytes, to be read a little later (a walk in
    /// list order jumps about the text); changes nothing and never fails.
    void anticipa(std::size_t i) const;

    /// The positions, in increasing order, of the records that hold `cercato` (not empty,
    /// without ";" or line feed) in a field; the answer is kept until the list changes or
    /// another text is asked for. Throws std::bad_alloc when memory runs out.
    const std::vector<std::size_t>& posizioniCon(std::string_view cercato) const;

private:
    // A record's place: an offset into `letto`, or into `aggiunto` (bit `inAggiunto`).
    using Voce = std::uint64_t;
    static constexpr Voce inAggiunto = Voce{1} << 63;

    std::string_view testoDi(Voce voce) const {
        return (voce & inAggiunto) ? std::string_view(aggiunto) : letto.vista();
    }
    void invalida() { ricercaValida = false; }
    // Makes `testo` and the line starts `inizi`, in list order, the list.
    void prendi(Tampone testo, std::vector<Voce> inizi);

    Tampone letto;                    // the text as loaded
    std::string aggiunto;             // the lines of the records stored since
    std::vector<Voce> voci;           // in list order

    mutable bool ricercaValida = false;
    mutable std::string ricercaTesto;
    mutable std::vector<std::size_t> ricercaPosizioni;
};

/// True when the list can hold `contatto`: no ";" in its first name, surname or telephone and
/// no line feed in any field; throws std::bad_alloc when memory runs out.
bool registrabile(const Contatto& contatto);

/// The fields of the address-book line at the start of `riga`, which has its three ";": the
/// first three up to each ";", the e-mail up to the line feed (or the end of `riga`), one CR
/// before the line feed dropped; never fails.
void divideRiga(std::string_view riga, std::string_view (&campo)[4]);

/// The address-book line at the start of `riga` without its line end, one CR before the line
/// feed dropped; never fails.
std::string_view rigaSenzaFine(std::string_view riga);

/// Negative, zero or positive as `a` comes before, with or after `b` in the list's order
/// (bytes as unsigned values, a proper prefix first); never fails.
int confrontaChiavi(const ChiaveVista& a, const ChiaveVista& b);

namespace elenco_dettaglio {
// As string_view::compare, eight bytes at a time, for texts in memory that can be read up to
// `limite`: a loader compares every key with the one before, and a call of memcmp for each
// field costs more than the short fields of real books.
inline int confrontaCampo(std::string_view a, std::string_view b, const char* limite) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto* fine = reinterpret_cast<const unsigned char*>(limite);
    for (std::size_t i = 0; i < n; i += 8) {
        if (fine - (pa + i) < 8 || fine - (pb + i) < 8) {
            const int c = std::memcmp(pa + i, pb + i, n - i);
            if (c != 0) return c;
            break;
        }
        std::uint64_t x = numeroDaByte(pa + i);
        std::uint64_t y = numeroDaByte(pb + i);
        if (n - i < 8) {  // only the bytes of both fields
            const auto fuori = static_cast<unsigned>(8 * (8 - (n - i)));
            x >>= fuori;
            y >>= fuori;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
}  // namespace elenco_dettaglio

/// As confrontaChiavi, for keys whose bytes lie in memory that can be read up to `limite`
/// (the end of the block that holds them); never fails.
inline int confrontaChiaviEntro(const ChiaveVista& a, const ChiaveVista& b, const char* limite) {
    const int cognomi = elenco_dettaglio::confrontaCampo(a.cognome, b.cognome, limite);
    return cognomi != 0 ? cognomi : elenco_dettaglio::confrontaCampo(a.nome, b.nome, limite);
}


/// True when `a` sorts strictly before `b`: surname first, then first name, each compared
/// byte by byte as unsigned values with a proper prefix first; throws std::bad_alloc when
/// memory runs out.
bool precede(const Contatto& a, const Contatto& b);

/// The index where sorted insertion puts `nuovo`: before every record whose key is greater
/// than or equal to its own (so before records with an equal key), or the size to append;
/// throws std::bad_alloc when memory runs out.
std::size_t posizioneOrdinata(const VetC& elenco, const Contatto& nuovo);

/// Sorted insertion: stores a copy of `nuovo` (registrabile) at `posizioneOrdinata`; the list
/// grows by one.
/// Throws std::bad_alloc with the list unchanged when memory runs out.
void inserisciOrdinato(VetC& elenco, const Contatto& nuovo);
