/*
 * Turns UTF-16 text into UTF-8 in one pass, once its first two bytes have settled the byte order
 * or shown that it is other text.
 */
#include "testo/decodifica.h"

#include <utility>

#include "testo/utf8.h"

namespace {

constexpr char32_t sostituto = 0xFFFD;

bool altoSurrogato(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool bassoSurrogato(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool decodificaUtf16(std::string_view byte, std::string& utf8) {
    if (byte.size() < 2) return false;
    const auto primo = static_cast<unsigned char>(byte[0]);
    const auto secondo = static_cast<unsigned char>(byte[1]);
    bool bigEndian = false;
    if (primo == 0xFF && secondo == 0xFE) {
        byte.remove_prefix(2);
    } else if (primo == 0xFE && secondo == 0xFF) {
        bigEndian = true;
        byte.remove_prefix(2);
    } else if (primo != 0 && secondo == 0) {
        // An ASCII character first, little-endian: no 8-bit text has a zero byte there.
    } else if (primo == 0 && secondo != 0) {
        bigEndian = true;
    } else {
        return false;
    }
    auto unita = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(byte[i]);
        const auto b = static_cast<unsigned char>(byte[i + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    // Built apart from `utf8`, which is replaced only at the end, so running out of memory midway
    // leaves it as it was.
    std::string uscita;
    uscita.reserve(byte.size() / 2 + byte.size() / 4);
    std::size_t i = 0;
    for (; i + 1 < byte.size(); i += 2) {
        char32_t punto = unita(i);
        // A high surrogate with no low one after it is replaced alone, and the next unit is read
        // afresh.
        if (altoSurrogato(punto) && i + 3 < byte.size() && bassoSurrogato(unita(i + 2))) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step skips the
            // second unit.
            punto = 0x10000 + ((punto - 0xD800) << 10) + (unita(i + 2) - 0xDC00);
            i += 2;
        } else if (altoSurrogato(punto) || bassoSurrogato(punto)) {
            punto = sostituto;
        }
        aggiungiUtf8(uscita, punto);
    }
    // `i` stops short of the end only when the byte count is odd.
    if (i < byte.size()) aggiungiUtf8(uscita, sostituto);
    utf8 = std::move(uscita);
    return true;
}
