#include "contact/elenco.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// The first three fields of the address-book line at the start of `riga` as views, and the
// e-mail up to the line feed (or the end of `riga`), one CR before the line feed dropped.
// The line has its three ";".
void divideRiga(std::string_view riga, std::string_view (&campo)[4]) {
    for (int i = 0; i < 3; ++i) {
        const auto separatore = riga.find(';');
        campo[i] = riga.substr(0, separatore);
        riga.remove_prefix(separatore + 1);
    }
    const auto* fine = static_cast<const char*>(std::memchr(riga.data(), '\n', riga.size()));
    std::size_t lunghezza = fine == nullptr ? riga.size() : static_cast<std::size_t>(fine - riga.data());
    if (fine != nullptr && lunghezza > 0 && riga[lunghezza - 1] == '\r') --lunghezza;
    campo[3] = riga.substr(0, lunghezza);
}

// The line at the start of `riga` without its line end, one CR before the line feed dropped.
std::string_view rigaSenzaFine(std::string_view riga) {
    const auto* fine = static_cast<const char*>(std::memchr(riga.data(), '\n', riga.size()));
    std::size_t lunghezza = fine == nullptr ? riga.size() : static_cast<std::size_t>(fine - riga.data());
    if (fine != nullptr && lunghezza > 0 && riga[lunghezza - 1] == '\r') --lunghezza;
    return riga.substr(0, lunghezza);
}

// The order key of a record: surname, then first name.
struct ChiaveVista {
    std::string_view cognome;
    std::string_view nome;
};

int confrontaChiavi(const ChiaveVista& a, const ChiaveVista& b) {
    // string_view::compare compares bytes as unsigned values, a proper prefix first.
    const int cognomi = a.cognome.compare(b.cognome);
    return cognomi != 0 ? cognomi : a.nome.compare(b.nome);
}

// The key of the address-book line at the start of `riga`, which has its three ";".
ChiaveVista chiaveRiga(std::string_view riga) {
    const std::size_t primo = riga.find(';');
    const std::size_t secondo = riga.find(';', primo + 1);
    return {riga.substr(primo + 1, secondo - primo - 1), riga.substr(0, primo)};
}

// The first place from `p` on, before `fine`, where `cercato` (not empty) starts, or `fine`.
// Sixteen places are tried at once: the byte there and the one `cercato.size() - 1` further
// on are compared with the first and the last byte of `cercato`, and only where both agree
// are the bytes between compared.
const char* trova(const char* p, const char* fine, std::string_view cercato) {
    const std::size_t m = cercato.size();
    if (static_cast<std::size_t>(fine - p) < m) return fine;
    if (m == 1) {
        const void* trovato = std::memchr(p, cercato[0], static_cast<std::size_t>(fine - p));
        return trovato == nullptr ? fine : static_cast<const char*>(trovato);
    }
    using Blocco = unsigned char __attribute__((vector_size(16)));
    Blocco primo{};
    Blocco ultimo{};
    for (int k = 0; k < 16; ++k) {
        primo[k] = static_cast<unsigned char>(cercato.front());
        ultimo[k] = static_cast<unsigned char>(cercato.back());
    }
    const char* const ultimoInizio = fine - m;
    for (; ultimoInizio - p >= 15; p += 16) {
        Blocco a;
        Blocco b;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + m - 1, sizeof b);
        const auto uguali = (a == primo) & (b == ultimo);
        std::uint64_t meta[2];
        std::memcpy(meta, &uguali, sizeof meta);
        if ((meta[0] | meta[1]) == 0) continue;
        for (int k = 0; k < 16; ++k)
            if (uguali[k] != 0 && std::memcmp(p + k + 1, cercato.data() + 1, m - 2) == 0)
                return p + k;
    }
    for (; p <= ultimoInizio; ++p)
        if (std::memcmp(p, cercato.data(), m) == 0) return p;
    return fine;
}


// The first 24 bytes of a record's key written as one byte string, surname, two zero bytes,
// first name, with every zero byte inside a field written as 0x00 0x01. Byte order on such
// strings is the order of the keys: the field end "0x00 0x00" sorts before any byte a field
// can go on with. Two whole keys (`inizio` without the bit `tronca`) with the same bytes are
// equal, since the end of a key is never a run of zero bytes that a longer key could add to.
// The bytes are held as three big-endian numbers, compared in order.
struct Chiave {
    std::uint64_t parte[3];
    std::uint64_t inizio;  // where the line starts; bit `tronca` when the key is longer
};
constexpr std::uint64_t tronca = std::uint64_t{1} << 63;

Chiave chiaveDi(const ChiaveVista& vista, std::uint64_t inizio) {
    const std::string_view cognome = vista.cognome;
    const std::string_view nome = vista.nome;
    unsigned char byte[24] = {};
    std::size_t n = 0;
    const bool senzaZeri = std::memchr(cognome.data(), 0, cognome.size()) == nullptr &&
                           std::memchr(nome.data(), 0, nome.size()) == nullptr;
    if (senzaZeri) {
        // The usual case: the fields are copied whole, the two zero bytes between them are
        // already there.
        const std::size_t c = std::min(cognome.size(), sizeof byte);
        std::memcpy(byte, cognome.data(), c);
        if (c + 2 < sizeof byte)
            std::memcpy(byte + c + 2, nome.data(), std::min(nome.size(), sizeof byte - c - 2));
        n = cognome.size() + 2 + nome.size();
    } else {
        auto aggiungi = [&](unsigned char b) {
            if (n < sizeof byte) byte[n] = b;
            ++n;
        };
        for (const char ch : cognome) {
            if (n > sizeof byte) break;
            aggiungi(static_cast<unsigned char>(ch));
            if (ch == '\0') aggiungi(1);
        }
        aggiungi(0);
        aggiungi(0);
        for (const char ch : nome) {
            if (n > sizeof byte) break;
            aggiungi(static_cast<unsigned char>(ch));
            if (ch == '\0') aggiungi(1);
        }
    }
    Chiave chiave{{0, 0, 0}, inizio | (n <= sizeof byte ? 0 : tronca)};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            chiave.parte[i] = (chiave.parte[i] << 8) | byte[8 * i + j];
    return chiave;
}

}  // namespace

bool registrabile(const Contatto& c) {
    const std::string campi[] = {c.getNome(), c.getCognome(), c.getTelefono()};
    for (const std::string& campo : campi)
        if (campo.find_first_of(";\n") != std::string::npos) return false;
    return c.getEmail().find('\n') == std::string::npos;
}

VetC::VetC(std::initializer_list<Contatto> contatti) {
    for (const Contatto& c : contatti) push_back(c);
}

void VetC::clear() {
    std::string().swap(letto);
    std::string().swap(aggiunto);
    std::vector<Voce>().swap(voci);
    invalida();
}

std::string_view VetC::riga(std::size_t i) const {
    const Voce voce = voci[i];
    return rigaSenzaFine(testoDi(voce).substr(voce & ~inAggiunto));
}

void VetC::campi(std::size_t i, std::string_view (&campo)[4]) const {
    const Voce voce = voci[i];
    divideRiga(testoDi(voce).substr(voce & ~inAggiunto), campo);
}

void VetC::anticipa(std::size_t i) const {
    const Voce voce = voci[i];
    __builtin_prefetch(testoDi(voce).data() + (voce & ~inAggiunto));
}

Contatto VetC::operator[](std::size_t i) const {
    std::string_view campo[4];
    campi(i, campo);
    return Contatto(std::string(campo[0]), std::string(campo[1]), std::string(campo[2]),
                    std::string(campo[3]));
}

void VetC::insert(std::size_t pos, const Contatto& contatto) {
    assert(registrabile(contatto));
    // The index grows first, so that nothing can fail once the record's bytes are stored.
    if (voci.size() == voci.capacity()) voci.reserve(voci.size() + voci.size() / 2 + 16);
    std::string linea = contatto.getNome() + ';' + contatto.getCognome() + ';' +
                        contatto.getTelefono() + ';' + contatto.getEmail();
    // The reader drops one CR before a line feed, so an e-mail ending in CR gets one more.
    if (!linea.empty() && linea.back() == '\r') linea += '\r';
    linea += '\n';
    const Voce voce = inAggiunto | aggiunto.size();
    aggiunto += linea;
    voci.insert(voci.begin() + static_cast<std::ptrdiff_t>(pos), voce);
    invalida();
}

VetC::Tolto VetC::erase(std::size_t pos) {
    const Tolto tolto{voci[pos]};
    voci.erase(voci.begin() + static_cast<std::ptrdiff_t>(pos));
    invalida();
    return tolto;
}

void VetC::rimetti(std::size_t pos, Tolto tolto) {
    // The record's bytes stay in the text until the list is cleared or loaded again.
    voci.insert(voci.begin() + static_cast<std::ptrdiff_t>(pos), tolto.voce);
    invalida();
}

void VetC::adotta(std::string testo, std::vector<std::uint64_t> inizi) {
    invalida();
    std::vector<Chiave> chiavi;
    chiavi.reserve(inizi.size());
    for (const std::uint64_t inizio : inizi)
        chiavi.push_back(chiaveDi(chiaveRiga(std::string_view(testo).substr(inizio)), inizio));
    // Later records go before earlier ones with an equal key, hence the tie-break on where
    // the line starts. The prefixes alone order almost everything; the whole keys are looked
    // at only afterwards, within each run of equal prefixes that holds a longer key.
    std::sort(chiavi.begin(), chiavi.end(), [](const Chiave& a, const Chiave& b) {
        for (int i = 0; i < 3; ++i)
            if (a.parte[i] != b.parte[i]) return a.parte[i] < b.parte[i];
        return (a.inizio & ~tronca) > (b.inizio & ~tronca);
    });
    auto stessoPrefisso = [](const Chiave& a, const Chiave& b) {
        return a.parte[0] == b.parte[0] && a.parte[1] == b.parte[1] && a.parte[2] == b.parte[2];
    };
    for (auto primo = chiavi.begin(); primo != chiavi.end();) {
        auto fine = primo + 1;
        bool intere = (primo->inizio & tronca) == 0;
        for (; fine != chiavi.end() && stessoPrefisso(*primo, *fine); ++fine)
            intere = intere && (fine->inizio & tronca) == 0;
        if (!intere)
            std::sort(primo, fine, [&](const Chiave& a, const Chiave& b) {
                const int confronto =
                    confrontaChiavi(chiaveRiga(std::string_view(testo).substr(a.inizio & ~tronca)),
                                    chiaveRiga(std::string_view(testo).substr(b.inizio & ~tronca)));
                if (confronto != 0) return confronto < 0;
                return (a.inizio & ~tronca) > (b.inizio & ~tronca);
            });
        primo = fine;
    }
    // The line starts, now in list order, become the index in the same memory.
    for (std::size_t k = 0; k < chiavi.size(); ++k) inizi[k] = chiavi[k].inizio & ~tronca;
    std::vector<Chiave>().swap(chiavi);
    letto = std::move(testo);
    // A last line without its line feed gets one, so that every line ends the same way.
    if (!letto.empty() && letto.back() != '\n') letto += '\n';
    voci = std::move(inizi);
}

const std::vector<std::size_t>& VetC::posizioniCon(std::string_view cercato) const {
    if (ricercaValida && ricercaTesto == cercato) return ricercaPosizioni;
    ricercaValida = false;
    ricercaTesto.assign(cercato);
    ricercaPosizioni.clear();
    // Where the lines that hold the text start, as index entries. The text holds no ";" and
    // no line feed, so an occurrence lies inside one field of one line; it counts unless it
    // takes in the CR that the reader drops before a line feed.
    std::vector<Voce> trovate;
    auto cercaIn = [&](std::string_view testo, Voce segno) {
        const char* const inizio = testo.data();
        const char* const fine = inizio + testo.size();
        for (const char* p = inizio; p < fine;) {
            const char* trovato = trova(p, fine, cercato);
            if (trovato == fine) break;
            const auto* a = static_cast<const char*>(
                std::memchr(trovato, '\n', static_cast<std::size_t>(fine - trovato)));
            const char* termine = a == nullptr ? fine : a;
            if (a != nullptr && termine > trovato && termine[-1] == '\r') --termine;
            if (trovato + cercato.size() > termine) {
                p = trovato + 1;
                continue;
            }
            const char* linea = trovato;
            while (linea > inizio && linea[-1] != '\n') --linea;
            trovate.push_back(segno | static_cast<Voce>(linea - inizio));
            p = a == nullptr ? fine : a + 1;
        }
    };
    cercaIn(letto, 0);
    cercaIn(aggiunto, inAggiunto);
    // `trovate` is in increasing order: offsets into `letto`, then those into `aggiunto`. Most entries of the index are none of them, which a bit chosen by a
    // hash of the entry, in a table small enough for the fastest cache, mostly tells at once.
    if (!trovate.empty()) {
        constexpr unsigned bitTabella = 15;
        auto hash = [](Voce voce) {
            return static_cast<std::size_t>((voce * 0x9E3779B97F4A7C15ULL) >> (64 - bitTabella));
        };
        std::vector<bool> forse(std::size_t{1} << bitTabella);
        for (const Voce voce : trovate) forse[hash(voce)] = true;
        for (std::size_t i = 0; i < voci.size(); ++i)
            if (forse[hash(voci[i])] && std::binary_search(trovate.begin(), trovate.end(), voci[i]))
                ricercaPosizioni.push_back(i);
    }
    ricercaValida = true;
    return ricercaPosizioni;
}

bool precede(const Contatto& a, const Contatto& b) {
    const std::string cognomeA = a.getCognome();
    const std::string cognomeB = b.getCognome();
    const std::string nomeA = a.getNome();
    const std::string nomeB = b.getNome();
    return confrontaChiavi({cognomeA, nomeA}, {cognomeB, nomeB}) < 0;
}

std::size_t posizioneOrdinata(const VetC& elenco, const Contatto& nuovo) {
    // The first record that is not before `nuovo` is the first stopping point of a scan from
    // the front; the list is ordered, so bisection finds the same place.
    const std::string cognome = nuovo.getCognome();
    const std::string nome = nuovo.getNome();
    std::size_t basso = 0;
    std::size_t alto = elenco.size();
    std::string_view campo[4];
    while (basso < alto) {
        const std::size_t mezzo = basso + (alto - basso) / 2;
        elenco.campi(mezzo, campo);
        if (confrontaChiavi({campo[1], campo[0]}, {cognome, nome}) < 0)
            basso = mezzo + 1;
        else
            alto = mezzo;
    }
    return basso;
}

void inserisciOrdinato(VetC& elenco, const Contatto& nuovo) {
    elenco.insert(posizioneOrdinata(elenco, nuovo), nuovo);
}
