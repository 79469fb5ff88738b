#include "testo/ricerca.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "testo/blocchi.h"
#include "testo/maiuscole.h"
#include "testo/utf8.h"

namespace {

// Each byte all ones where the bytes compared are equal, else zero.
using Esito = decltype(std::declval<Blocco>() == std::declval<Blocco>());

bool nessuno(Esito b) {
    std::uint64_t meta[2];
    std::memcpy(meta, &b, sizeof meta);
    return (meta[0] | meta[1]) == 0;
}

constexpr char32_t nonUtf8 = 0x110000;

// The folded character at `p` (before `fine`) and its length in bytes.
std::size_t unitaIn(const char* p, const char* fine, char32_t& unita) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
        unita = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
        return 1;
    }
    char32_t punto = 0;
    const std::size_t n =
        decodificaUtf8(std::string_view(p, static_cast<std::size_t>(fine - p)), punto);
    if (n == 0) {
        unita = nonUtf8 + byte;
        return 1;
    }
    unita = piegaMaiuscole(punto);
    return n;
}

// Where the text folding to `cercato` that starts at `p` ends, or nullptr when none does.
const char* confronta(const char* p, const char* fine, const TestoPiegato& cercato) {
    for (const char32_t atteso : cercato.unita) {
        if (p == fine) return nullptr;
        char32_t unita = 0;
        p += unitaIn(p, fine, unita);
        if (unita != atteso) return nullptr;
    }
    return p;
}

// The first bytes of the forms of `unita`, none twice, and their common length (0 when the
// forms differ in length).
std::vector<unsigned char> primiByte(char32_t unita, std::size_t& lunghezza) {
    std::vector<unsigned char> primi;
    if (unita >= nonUtf8) {
        lunghezza = 1;
        primi.push_back(static_cast<unsigned char>(unita - nonUtf8));
        return primi;
    }
    lunghezza = SIZE_MAX;
    for (const char32_t forma : formeMaiuscole(unita)) {
        std::string utf8;
        aggiungiUtf8(utf8, forma);
        lunghezza = lunghezza == SIZE_MAX || lunghezza == utf8.size() ? utf8.size() : 0;
        primi.push_back(static_cast<unsigned char>(utf8[0]));
    }
    std::sort(primi.begin(), primi.end());
    primi.erase(std::unique(primi.begin(), primi.end()), primi.end());
    return primi;
}

char minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

char maiuscola(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Whether the `n` bytes at `p` are `parola`'s, A-Z read as a-z.
bool ugualeAscii(const char* p, const char* parola, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (minuscola(p[i]) != parola[i]) return false;
    return true;
}

// Whether byte `i` of `testo` (0x80 or more) is one a walk that `fermate` guides stops at:
// all but the two bytes of a character it lets the walk pass over.
bool fermata(std::string_view testo, std::size_t i, const Fermate& fermate) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(testo[k]); };
    const auto seguito = [&](std::size_t k) { return k < testo.size() && (byte(k) & 0xC0) == 0x80; };
    const auto capo = [&](std::size_t k) { return byte(k) >= 0xC2 && byte(k) <= 0xDF; };
    const auto passa = [&](std::size_t k) {
        const char32_t punto = (char32_t{byte(k)} & 0x1F) << 6 | (byte(k + 1) & 0x3F);
        return !fermate[punto - 0x80];
    };
    if (capo(i) && seguito(i + 1)) return !passa(i);
    if ((byte(i) & 0xC0) == 0x80 && i > 0 && capo(i - 1)) return !passa(i - 1);
    return true;
}

// trovaAscii, and with `fermate` trovaAsciiOAlto (trovaAlto when `parola` is empty).
// Sixteen places are sifted at once by their byte and the next against the two cases of the
// word's first two letters; with `fermate`, every byte of 0x80 or more is kept too.
const char* trovaAsciiDa(const char* p, const char* fine, std::string_view parola,
                         const Fermate* fermate) {
    const char* const da = p;
    const std::size_t m = parola.size();
    const std::size_t secondo = m > 1 ? 1 : 0;
    const char iniziale = m > 0 ? parola[0] : '\0';
    const char seconda = m > 0 ? parola[secondo] : '\0';
    const Blocco primo[2] = {ripetuto(static_cast<unsigned char>(iniziale)),
                             ripetuto(static_cast<unsigned char>(maiuscola(iniziale)))};
    const Blocco dopo[2] = {ripetuto(static_cast<unsigned char>(seconda)),
                            ripetuto(static_cast<unsigned char>(maiuscola(seconda)))};
    const Blocco soglia = ripetuto(0x7F);
    const auto accetta = [&](const char* q) {
        if (static_cast<unsigned char>(*q) >= 0x80)
            return fermate != nullptr &&
                   fermata(std::string_view(da, static_cast<std::size_t>(fine - da)),
                           static_cast<std::size_t>(q - da), *fermate);
        return m > 0 && static_cast<std::size_t>(fine - q) >= m && ugualeAscii(q, parola.data(), m);
    };
    for (; fine - p >= 17; p += 16) {
        const Blocco a = carica(p);
        Esito uguali{};
        if (m > 0) {
            const Blocco b = carica(p + secondo);
            uguali = ((a == primo[0]) | (a == primo[1])) & ((b == dopo[0]) | (b == dopo[1]));
        }
        if (fermate != nullptr) uguali |= a > soglia;
        if (nessuno(uguali)) continue;
        for (int k = 0; k < 16; ++k)
            if (uguali[k] != 0 && accetta(p + k)) return p + k;
    }
    for (; p < fine; ++p)
        if (accetta(p)) return p;
    return fine;
}

}  // namespace

const char* trovaAscii(const char* p, const char* fine, std::string_view parola) {
    return trovaAsciiDa(p, fine, parola, nullptr);
}

const char* trovaAsciiOAlto(const char* p, const char* fine, std::string_view parola,
                            const Fermate& fermate) {
    return trovaAsciiDa(p, fine, parola, &fermate);
}

const char* trovaAlto(const char* p, const char* fine, const Fermate& fermate) {
    return trovaAsciiDa(p, fine, {}, &fermate);
}

const char* trovaTesto(const char* p, const char* fine, std::string_view cercato) {
    // Sixteen places are tried at once: the byte there and the one `cercato.size() - 1`
    // further on are compared with the first and the last byte of `cercato`, and only where
    // both agree are the bytes between compared.
    const std::size_t m = cercato.size();
    if (static_cast<std::size_t>(fine - p) < m) return fine;
    if (m == 1) {
        const void* trovato = std::memchr(p, cercato[0], static_cast<std::size_t>(fine - p));
        return trovato == nullptr ? fine : static_cast<const char*>(trovato);
    }
    const Blocco primo = ripetuto(static_cast<unsigned char>(cercato.front()));
    const Blocco ultimo = ripetuto(static_cast<unsigned char>(cercato.back()));
    const char* const ultimoInizio = fine - m;
    for (; ultimoInizio - p >= 15; p += 16) {
        const auto uguali = (carica(p) == primo) & (carica(p + m - 1) == ultimo);
        if (nessuno(uguali)) continue;
        for (int k = 0; k < 16; ++k)
            if (uguali[k] != 0 && std::memcmp(p + k + 1, cercato.data() + 1, m - 2) == 0)
                return p + k;
    }
    for (; p <= ultimoInizio; ++p)
        if (std::memcmp(p, cercato.data(), m) == 0) return p;
    return fine;
}

TestoPiegato piegaTesto(std::string_view cercato) {
    TestoPiegato piegato;
    const char* p = cercato.data();
    const char* const fine = p + cercato.size();
    while (p < fine) {
        char32_t unita = 0;
        p += unitaIn(p, fine, unita);
        piegato.unita.push_back(unita);
    }
    std::size_t lunghezza = 0;
    piegato.primi = primiByte(piegato.unita[0], lunghezza);
    if (piegato.unita.size() > 1 && lunghezza > 0) {
        std::size_t seconda = 0;
        piegato.secondi = primiByte(piegato.unita[1], seconda);
        piegato.passo = lunghezza;
    }
    return piegato;
}

const char* trovaPiegato(const char* p, const char* fine, const TestoPiegato& cercato,
                         const char*& termine) {
    // Sixteen places at a time are sifted by their first byte, and by the byte where the
    // second character starts, against the bytes any form of those characters starts with;
    // only the places left are compared character by character.
    std::vector<Blocco> primi;
    std::vector<Blocco> secondi;
    for (const unsigned char b : cercato.primi) primi.push_back(ripetuto(b));
    for (const unsigned char b : cercato.secondi) secondi.push_back(ripetuto(b));
    const std::size_t oltre = secondi.empty() ? 16 : cercato.passo + 16;
    for (; static_cast<std::size_t>(fine - p) >= oltre; p += 16) {
        const Blocco a = carica(p);
        Esito uguali{};
        for (const Blocco& b : primi) uguali |= a == b;
        if (!secondi.empty() && !nessuno(uguali)) {
            const Blocco dopo = carica(p + cercato.passo);
            Esito anche{};
            for (const Blocco& b : secondi) anche |= dopo == b;
            uguali &= anche;
        }
        if (nessuno(uguali)) continue;
        for (int k = 0; k < 16; ++k)
            if (uguali[k] != 0 && (termine = confronta(p + k, fine, cercato)) != nullptr)
                return p + k;
    }
    for (; p < fine; ++p)
        if (std::binary_search(cercato.primi.begin(), cercato.primi.end(),
                               static_cast<unsigned char>(*p)) &&
            (termine = confronta(p, fine, cercato)) != nullptr)
            return p;
    return fine;
}
