// The key decoder on any byte stream, for both keyboards. The keys joined must give back the
// stream, none empty (nothing lost, nothing left over); a key starting with ESC holds no other
// ESC; a whole escape sequence (CSI: ESC [ parameters and a final byte; SS3: ESC O and one
// byte) is exactly one key, and so is a whole UTF-8 character, alone or after ESC (Alt);
// only one-byte keys have a value. Reads past the input are left to AddressSanitizer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/tasti.h"

namespace {

constexpr unsigned char ESC = 0x1b;

[[noreturn]] void guasto(const char* cosa, std::size_t dove) {
    std::fprintf(stderr, "key decoder fault at key %zu: %s\n", dove, cosa);
    std::abort();
}

unsigned char byte(std::string_view testo, std::size_t i) { return static_cast<unsigned char>(testo[i]); }

// The length of the whole UTF-8 character starting at `resto`, or 0 when there is none.
std::size_t carattereUtf8(std::string_view resto) {
    if (resto.empty()) return 0;
    const unsigned char b0 = byte(resto, 0);
    const std::size_t n = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                        : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    if (n == 0 || resto.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(resto, k) & 0xC0) != 0x80) return 0;
    return n;
}

// The length of the whole escape sequence starting at `resto` (which starts with ESC), or 0
// when the bytes there are not one.
std::size_t sequenza(std::string_view resto) {
    if (resto.size() >= 3 && resto[1] == '[') {
        std::size_t i = 2;
        while (i < resto.size() && byte(resto, i) >= 0x20 && byte(resto, i) <= 0x3F) ++i;
        return i < resto.size() && byte(resto, i) >= 0x40 && byte(resto, i) <= 0x7E ? i + 1 : 0;
    }
    if (resto.size() >= 3 && resto[1] == 'O' && byte(resto, 2) >= 0x20 && byte(resto, 2) <= 0x7E)
        return 3;
    if (resto.size() >= 2 && resto[1] != '[' && resto[1] != 'O') {
        if (const std::size_t n = carattereUtf8(resto.substr(1)); n != 0) return n + 1;
    }
    return 0;
}

void controllaPosix(std::string_view flusso) {
    const std::vector<std::string> tasti = dividiTasti(Tastiera::Posix, flusso);
    std::size_t pos = 0;
    for (std::size_t k = 0; k < tasti.size(); ++k) {
        const std::string& tasto = tasti[k];
        if (tasto.empty()) guasto("an empty key", k);
        if (flusso.substr(pos, tasto.size()) != tasto) guasto("the keys do not give back the stream", k);
        const std::string_view resto = flusso.substr(pos);
        if (byte(tasto, 0) == ESC) {
            if (tasto.find('\x1b', 1) != std::string::npos) guasto("two ESC in one key", k);
            if (const std::size_t n = sequenza(resto); n != 0 && tasto.size() != n)
                guasto("an escape sequence is not exactly one key", k);
        } else if (byte(tasto, 0) < 0x80) {
            if (tasto.size() != 1) guasto("an ASCII byte took others with it", k);
        } else if (const std::size_t n = carattereUtf8(resto); n != 0 && tasto.size() != n) {
            guasto("a UTF-8 character is not exactly one key", k);
        }
        if ((valoreTasto(tasto) != '\0') != (tasto.size() == 1 && tasto[0] != '\0'))
            guasto("a key of several bytes has a value, or one byte has none", k);
        pos += tasto.size();
    }
    if (pos != flusso.size()) guasto("bytes left over after the last key", tasti.size());
}

void controllaWindows(std::string_view flusso) {
    const std::vector<std::string> tasti = dividiTasti(Tastiera::Windows, flusso);
    std::size_t pos = 0;
    for (std::size_t k = 0; k < tasti.size(); ++k) {
        const std::string& tasto = tasti[k];
        if (flusso.substr(pos, tasto.size()) != tasto) guasto("the keys do not give back the stream", k);
        const bool prefisso = flusso[pos] == '\0' || byte(flusso, pos) == 0xE0;
        const std::size_t atteso = prefisso && pos + 1 < flusso.size() ? 2 : 1;
        if (tasto.size() != atteso) guasto("a Windows key is not its prefix and one code", k);
        pos += tasto.size();
    }
    if (pos != flusso.size()) guasto("bytes left over after the last key", tasti.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string_view flusso(reinterpret_cast<const char*>(dati), dimensione);
    controllaPosix(flusso);
    controllaWindows(flusso);
    return 0;
}
