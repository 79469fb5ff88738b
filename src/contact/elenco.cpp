#include "contact/elenco.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include "testo/blocchi.h"
#include "testo/filo.h"
#include "testo/ricerca.h"

namespace {

// The key of the address-book line at the start of `riga`, which has its three ";".
ChiaveVista chiaveRiga(std::string_view riga) {
    // The fields are short: a plain walk beats a call to find each ";".
    std::size_t primo = 0;
    while (riga[primo] != ';') ++primo;
    std::size_t secondo = primo + 1;
    while (riga[secondo] != ';') ++secondo;
    return {riga.substr(primo + 1, secondo - primo - 1), riga.substr(0, primo)};
}

// A record's key written as one byte string, surname, two zero bytes, first name, with every
// zero byte inside a field written as 0x00 0x01: byte order on such strings is the order of
// the keys, since the field end "0x00 0x00" sorts before any byte a field can go on with, and
// a key that ends sorts before any key that goes on from it. Its 20 bytes from byte `da` on
// (zero after its end) go in `byte`; returns its whole length.
std::size_t scriviChiave(const ChiaveVista& vista, std::size_t da, unsigned char (&byte)[24]) {
    const std::string_view cognome = vista.cognome;
    const std::string_view nome = vista.nome;
    constexpr std::size_t usati = 20;
    std::memset(byte, 0, sizeof byte);
    const bool senzaZeri = std::memchr(cognome.data(), 0, cognome.size()) == nullptr &&
                           std::memchr(nome.data(), 0, nome.size()) == nullptr;
    if (senzaZeri) {
        // The usual case: the fields are copied whole, the two zero bytes between them are
        // already there.
        const std::string_view parti[2] = {cognome, nome};
        const std::size_t inizi[2] = {0, cognome.size() + 2};
        for (int p = 0; p < 2; ++p) {
            const std::size_t primo = std::max(da, inizi[p]);
            const std::size_t ultimo = std::min(da + usati, inizi[p] + parti[p].size());
            if (primo < ultimo)
                std::memcpy(byte + (primo - da), parti[p].data() + (primo - inizi[p]), ultimo - primo);
        }
        return cognome.size() + 2 + nome.size();
    }
    std::size_t n = 0;
    auto aggiungi = [&](unsigned char b) {
        if (n >= da && n < da + usati) byte[n - da] = b;
        ++n;
    };
    for (const char ch : cognome) {
        aggiungi(static_cast<unsigned char>(ch));
        if (ch == '\0') aggiungi(1);
    }
    aggiungi(0);
    aggiungi(0);
    for (const char ch : nome) {
        aggiungi(static_cast<unsigned char>(ch));
        if (ch == '\0') aggiungi(1);
    }
    return n;
}

// What the ordering moves about for each record, 24 bytes: 20 bytes of its key, then a bit
// set when the key goes on past them, then where its line starts in the text counted down
// from the largest such place, so that equal keys come out in reverse reading order (a line
// read later starts further on). Compared as three numbers, these order the records by key
// wherever those bytes differ or the keys end within them. The line start is held, rather
// than the place in reading order, so that neither fetching more of a key nor the list made
// at the end looks anything up in the line starts, which a sorted walk visits at random.
struct Corto {
    std::uint64_t parte[3];
};
constexpr std::uint64_t lunga = std::uint64_t{1} << 31;
constexpr std::uint64_t ultimoInizio = lunga - 1;

bool minore(const Corto& a, const Corto& b) {
    if (a.parte[0] != b.parte[0]) return a.parte[0] < b.parte[0];
    return a.parte[1] != b.parte[1] ? a.parte[1] < b.parte[1] : a.parte[2] < b.parte[2];
}

// True when the key bytes of `a` and `b` are the same.
bool stessiByte(const Corto& a, const Corto& b) {
    return a.parte[0] == b.parte[0] && a.parte[1] == b.parte[1] &&
           (a.parte[2] >> 32) == (b.parte[2] >> 32);
}

// The record whose line starts at `inizio` (at most ultimoInizio) and whose key bytes are
// `byte`, `oltre` when it goes on past them.
Corto corto(const unsigned char (&byte)[24], bool oltre, std::uint64_t inizio) {
    return {{numeroDaByte(byte), numeroDaByte(byte + 8),
             (numeroDaByte(byte + 16) & ~std::uint64_t{0xFFFFFFFF}) | (oltre ? lunga : 0) |
                 (ultimoInizio - inizio)}};
}

// Where the line of the record `c` stands for starts.
std::uint64_t inizioDi(const Corto& c) { return ultimoInizio - (c.parte[2] & ultimoInizio); }

// Byte `i` (0 to 23) of `c`, most significant first.
unsigned cifra(const Corto& c, int i) {
    return static_cast<unsigned>(c.parte[i / 8] >> (56 - 8 * (i % 8))) & 0xFFu;
}

// Orders the `n` records at `a`, whose first `i` bytes agree, by minore: a radix sort from the
// most significant byte, the records moved in place among 256 buckets (each goes to the head
// of its bucket, and the record there takes its turn), each bucket then ordered by the next
// byte; small buckets by comparison. With `insiemeAUnAltro`, a large sort shares its buckets
// with a second thread at the first byte that tells records apart.
void ordinaCorti(Corto* a, std::size_t n, int i, bool insiemeAUnAltro = false) {
    for (;;) {
        if (n <= 64 || i == 24) {
            std::sort(a, a + n, minore);
            return;
        }
        // Four tables of counts, so that runs of equal bytes do not wait on one counter.
        std::size_t conti[4][256] = {};
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
            for (int j = 0; j < 4; ++j) ++conti[j][cifra(a[k + j], i)];
        for (; k < n; ++k) ++conti[0][cifra(a[k], i)];
        std::size_t conta[256];
        for (unsigned b = 0; b < 256; ++b) conta[b] = conti[0][b] + conti[1][b] + conti[2][b] + conti[3][b];
        if (conta[cifra(a[0], i)] == n) {  // one bucket: nothing moves at this byte
            ++i;
            continue;
        }
        std::size_t testa[256];
        std::size_t coda[256];
        std::size_t somma = 0;
        for (unsigned b = 0; b < 256; ++b) {
            testa[b] = somma;
            somma += conta[b];
            coda[b] = somma;
        }
        // Each step puts one record at the head of its bucket, swapping out the record there.
        // The steps over a bucket's records do not wait on one another, as following each
        // record around its cycle would: the record swapped in is left for the next round.
        unsigned aperti[256];
        unsigned quantiAperti = 0;
        for (unsigned b = 0; b < 256; ++b)
            if (testa[b] < coda[b]) aperti[quantiAperti++] = b;
        while (quantiAperti > 0) {
            unsigned restano = 0;
            for (unsigned j = 0; j < quantiAperti; ++j) {
                const unsigned b = aperti[j];
                const std::size_t fine = coda[b];
                for (std::size_t p = testa[b]; p < fine; ++p) std::swap(a[p], a[testa[cifra(a[p], i)]++]);
                if (testa[b] < coda[b]) aperti[restano++] = b;
            }
            quantiAperti = restano;
        }
        // The buckets from `primo` on, up to the one before `fine`, each by the next byte.
        struct Secchi {
            unsigned primo;
            unsigned fine;
            std::size_t da;  // the first record of the first
        };
        const auto ordinaSecchi = [&](Secchi s) {
            for (unsigned b = s.primo; b < s.fine; ++b) {
                if (conta[b] > 1) ordinaCorti(a + s.da, conta[b], i + 1);
                s.da += conta[b];
            }
        };
        // The buckets do not touch one another: a large sort gives those after the middle
        // record to a second thread.
        constexpr std::size_t grande = std::size_t{1} << 17;
        if (insiemeAUnAltro && n >= grande) {
            unsigned meta = 0;
            std::size_t prima = 0;
            while (meta < 256 && prima + conta[meta] <= n / 2) prima += conta[meta++];
            insieme([&] { ordinaSecchi({0, meta, 0}); },
                    [&] { ordinaSecchi({meta, 256, prima}); });
        } else {
            ordinaSecchi({0, 256, 0});
        }
        return;
    }
}

// Orders the `n` records at `a` by their whole keys, equal keys in reverse reading order:
// `a` holds their keys from byte `da` on, their lines are in `testo`. Where the 20 bytes held
// agree and keys go on past them, the next 20 bytes are fetched and those records ordered by
// them, and so on.
void ordinaPerChiave(Corto* a, std::size_t n, std::string_view testo, std::size_t da) {
    ordinaCorti(a, n, 0, da == 0);
    for (Corto* primo = a; primo != a + n;) {
        Corto* fine = primo + 1;
        while (fine != a + n && stessiByte(*fine, *primo)) ++fine;
        // The keys that end within these bytes come first and are equal; the rest go on.
        Corto* lunghe =
            std::find_if(primo, fine, [](const Corto& c) { return (c.parte[2] & lunga) != 0; });
        if (fine - lunghe > 1) {
            unsigned char byte[24];
            for (Corto* c = lunghe; c != fine; ++c) {
                const std::uint64_t inizio = inizioDi(*c);
                const std::size_t lunghezza =
                    scriviChiave(chiaveRiga(testo.substr(inizio)), da + 20, byte);
                *c = corto(byte, lunghezza > da + 40, inizio);
            }
            ordinaPerChiave(lunghe, static_cast<std::size_t>(fine - lunghe), testo, da + 20);
        }
        primo = fine;
    }
}

}  // namespace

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

std::string_view rigaSenzaFine(std::string_view riga) {
    const auto* fine = static_cast<const char*>(std::memchr(riga.data(), '\n', riga.size()));
    std::size_t lunghezza = fine == nullptr ? riga.size() : static_cast<std::size_t>(fine - riga.data());
    if (fine != nullptr && lunghezza > 0 && riga[lunghezza - 1] == '\r') --lunghezza;
    return riga.substr(0, lunghezza);
}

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
    letto = Tampone();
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

void VetC::togli(const std::vector<std::size_t>& posizioni) {
    if (posizioni.empty()) return;
    std::size_t scritti = posizioni.front();
    std::size_t p = 0;
    for (std::size_t i = posizioni.front(); i < voci.size(); ++i) {
        if (p < posizioni.size() && posizioni[p] == i) {
            ++p;
            continue;
        }
        voci[scritti++] = voci[i];
    }
    voci.resize(scritti);
    invalida();
}

void VetC::rimetti(std::size_t pos, Tolto tolto) {
    // The record's bytes stay in the text until the list is cleared or loaded again.
    voci.insert(voci.begin() + static_cast<std::ptrdiff_t>(pos), tolto.voce);
    invalida();
}

ChiaviLettura::ChiaviLettura(std::size_t attesi) : memoria(attesi * sizeof(Corto)) {}

void ChiaviLettura::aggiungi(const ChiaveVista& chiave, std::uint64_t inizio) {
    if (inizio > ultimoInizio) return;  // past what a Corto holds: adotta orders otherwise
    if ((quanti + 1) * sizeof(Corto) > memoria.capacity()) {
        Tampone piu(std::max<std::size_t>(memoria.capacity() * 2, 4096 * sizeof(Corto)));
        if (quanti > 0) std::memcpy(piu.data(), memoria.data(), quanti * sizeof(Corto));
        memoria = std::move(piu);
    }
    unsigned char byte[24];
    const bool oltre = scriviChiave(chiave, 0, byte) > 20;
    const Corto c = corto(byte, oltre, inizio);
    std::memcpy(memoria.data() + quanti * sizeof(Corto), &c, sizeof c);
    ++quanti;
}

void VetC::adotta(Tampone testo, std::vector<std::uint64_t> inizi) {
    adotta(std::move(testo), std::move(inizi), ChiaviLettura());
}

void VetC::adotta(Tampone testo, std::vector<std::uint64_t> inizi, ChiaviLettura chiavi) {
    invalida();
    const std::string_view vista = testo.vista();
    const auto chiaveDi = [&](std::uint64_t inizio) { return chiaveRiga(vista.substr(inizio)); };
    // Later records go before earlier ones with an equal key. The first 20 bytes of the keys
    // order almost everything; only where they are the same are more bytes looked at.
    const std::size_t n = inizi.size();
    if (n > 0 && inizi.back() > ultimoInizio) {
        // Line starts further on than a Corto holds: the plain comparison of whole keys.
        std::vector<std::uint64_t> ordine(inizi.rbegin(), inizi.rend());
        std::stable_sort(ordine.begin(), ordine.end(), [&](std::uint64_t a, std::uint64_t b) {
            return confrontaChiavi(chiaveDi(a), chiaveDi(b)) < 0;
        });
        inizi = std::move(ordine);
    } else {
        // Every record is written before it is read, so the memory is not cleared first; it
        // lies on huge pages where the system gives them, since the radix sort moves the
        // records about all of it.
        const bool fatte = chiavi.size() == n;
        Tampone memoria = fatte ? std::move(chiavi.memoria) : Tampone(n * sizeof(Corto));
        Corto* const corti = reinterpret_cast<Corto*>(memoria.data());
        unsigned char byte[24];
        for (std::size_t k = 0; k < n && !fatte; ++k)
            corti[k] = corto(byte, scriviChiave(chiaveDi(inizi[k]), 0, byte) > 20, inizi[k]);
        ordinaPerChiave(corti, n, vista, 0);
        // The line starts in list order, over the starts in reading order.
        for (std::size_t k = 0; k < n; ++k) inizi[k] = inizioDi(corti[k]);
    }
    prendi(std::move(testo), std::move(inizi));
}

void VetC::adottaInOrdine(Tampone testo, std::vector<std::uint64_t> inizi,
                          const std::vector<Corsa>& corse) {
    invalida();
    for (const Corsa& c : corse) {
        const auto da = inizi.begin() + static_cast<std::ptrdiff_t>(c.da);
        std::reverse(da, da + static_cast<std::ptrdiff_t>(c.quanti));
    }
    prendi(std::move(testo), std::move(inizi));
}

void VetC::prendi(Tampone testo, std::vector<Voce> inizi) {
    // A last line without its line feed gets one, so that every line ends the same way.
    if (testo.size() > 0 && testo.data()[testo.size() - 1] != '\n') {
        if (testo.size() == testo.capacity()) {
            Tampone piu(testo.size() + 1);
            std::memcpy(piu.data(), testo.data(), testo.size());
            piu.ridimensiona(testo.size());
            testo = std::move(piu);
        }
        testo.data()[testo.size()] = '\n';
        testo.ridimensiona(testo.size() + 1);
    }
    letto = std::move(testo);
    voci = std::move(inizi);
}

void VetC::adotta(std::string_view testo, std::vector<std::uint64_t> inizi) {
    Tampone copia(testo.size() + 1);
    std::memcpy(copia.data(), testo.data(), testo.size());
    copia.ridimensiona(testo.size());
    adotta(std::move(copia), std::move(inizi));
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
            const char* trovato = trovaTesto(p, fine, cercato);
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
    cercaIn(letto.vista(), 0);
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

int confrontaChiavi(const ChiaveVista& a, const ChiaveVista& b) {
    // string_view::compare compares bytes as unsigned values, a proper prefix first.
    const int cognomi = a.cognome.compare(b.cognome);
    return cognomi != 0 ? cognomi : a.nome.compare(b.nome);
}
