#include "contact/elenco.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

bool precede(const Contatto& a, const Contatto& b) {
    // std::string::compare compares bytes as unsigned values, a proper prefix first.
    const int cognomi = a.cognomeRif().compare(b.cognomeRif());
    if (cognomi != 0) return cognomi < 0;
    return a.nomeRif().compare(b.nomeRif()) < 0;
}

std::size_t posizioneOrdinata(const VetC& elenco, const Contatto& nuovo) {
    // The first record that is not before `nuovo` is the first stopping point of a scan
    // from the front; the list is ordered, so bisection finds the same place.
    const auto pos = std::partition_point(elenco.begin(), elenco.end(),
                                          [&](const Contatto& c) { return precede(c, nuovo); });
    return static_cast<std::size_t>(pos - elenco.begin());
}

void inserisciOrdinato(VetC& elenco, const Contatto& nuovo) {
    const auto pos = posizioneOrdinata(elenco, nuovo);
    elenco.insert(elenco.begin() + static_cast<std::ptrdiff_t>(pos), nuovo);
}

namespace {

// The first 24 bytes of a record's key written as one byte string, surname, two zero bytes,
// first name, with every zero byte inside a field written as 0x00 0x01. Byte order on such
// strings is the order of `precede`: the field end "0x00 0x00" sorts before any byte a
// field can go on with. `intera` says whether the whole key fitted; two whole keys with the
// same bytes are equal, since the end of a key is never a run of zero bytes that a longer
// key could add to. The bytes are held as three big-endian numbers, compared in order.
struct Chiave {
    std::uint64_t parte[3];
    std::uint32_t indice;
    bool intera;
};

Chiave chiaveDi(const ChiaveLetta& letta, std::uint32_t indice) {
    unsigned char byte[24] = {};
    std::size_t n = 0;
    const bool senzaZeri = std::memchr(letta.cognome.data(), 0, letta.cognome.size()) == nullptr &&
                           std::memchr(letta.nome.data(), 0, letta.nome.size()) == nullptr;
    if (senzaZeri) {
        // The usual case: the fields are copied whole, the two zero bytes between them are
        // already there.
        const std::size_t c = std::min(letta.cognome.size(), sizeof byte);
        std::memcpy(byte, letta.cognome.data(), c);
        if (c + 2 < sizeof byte)
            std::memcpy(byte + c + 2, letta.nome.data(),
                        std::min(letta.nome.size(), sizeof byte - c - 2));
        n = letta.cognome.size() + 2 + letta.nome.size();
    } else {
        auto aggiungi = [&](unsigned char b) {
            if (n < sizeof byte) byte[n] = b;
            ++n;
        };
        for (const char ch : letta.cognome) {
            if (n > sizeof byte) break;
            aggiungi(static_cast<unsigned char>(ch));
            if (ch == '\0') aggiungi(1);
        }
        aggiungi(0);
        aggiungi(0);
        for (const char ch : letta.nome) {
            if (n > sizeof byte) break;
            aggiungi(static_cast<unsigned char>(ch));
            if (ch == '\0') aggiungi(1);
        }
    }
    Chiave chiave{{0, 0, 0}, indice, n <= sizeof byte};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            chiave.parte[i] = (chiave.parte[i] << 8) | byte[8 * i + j];
    return chiave;
}

}  // namespace

std::vector<std::uint32_t> ordineInserimento(const std::vector<ChiaveLetta>& letti) {
    const std::size_t n = letti.size();
    std::vector<Chiave> chiavi(n);
    for (std::size_t i = 0; i < n; ++i)
        chiavi[i] = chiaveDi(letti[i], static_cast<std::uint32_t>(i));
    // Later records go before earlier ones with an equal key, hence the index tie-break.
    // The prefixes alone order almost everything; the whole keys are looked at only
    // afterwards, within each run of equal prefixes that holds a longer key.
    auto stessoPrefisso = [](const Chiave& a, const Chiave& b) {
        return a.parte[0] == b.parte[0] && a.parte[1] == b.parte[1] && a.parte[2] == b.parte[2];
    };
    std::sort(chiavi.begin(), chiavi.end(), [](const Chiave& a, const Chiave& b) {
        for (int i = 0; i < 3; ++i)
            if (a.parte[i] != b.parte[i]) return a.parte[i] < b.parte[i];
        return a.indice > b.indice;
    });
    for (auto inizio = chiavi.begin(); inizio != chiavi.end();) {
        auto fine = inizio + 1;
        bool intere = inizio->intera;
        for (; fine != chiavi.end() && stessoPrefisso(*inizio, *fine); ++fine)
            intere = intere && fine->intera;
        if (!intere)
            std::sort(inizio, fine, [&](const Chiave& a, const Chiave& b) {
                // string_view::compare compares bytes as unsigned values, a prefix first.
                const ChiaveLetta& x = letti[a.indice];
                const ChiaveLetta& y = letti[b.indice];
                int confronto = x.cognome.compare(y.cognome);
                if (confronto == 0) confronto = x.nome.compare(y.nome);
                if (confronto != 0) return confronto < 0;
                return a.indice > b.indice;
            });
        inizio = fine;
    }
    std::vector<std::uint32_t> ordine(n);
    for (std::size_t k = 0; k < n; ++k) ordine[k] = chiavi[k].indice;
    return ordine;
}
