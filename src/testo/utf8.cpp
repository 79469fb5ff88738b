/*
 * Converts text of uncertain encoding to UTF-8 and cleans field values. One decoder, which returns
 * 0 for a malformed start, underlies both the validity check and the mixed repair; one encoder
 * writes each converted byte. The functions share no state. The field cleaner works byte by byte
 * and does no conversion of its own.
 */
#include "testo/utf8.h"

#include "testo/codifica.h"

namespace {

// Windows-1252 for the bytes 0x80-0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t cp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t sostituto = 0xFFFD;

char32_t daByte1252(unsigned char byte) {
    // Outside 0x80-0x9F, Windows-1252 agrees with Latin-1, so the byte value is already the code
    // point.
    if (byte >= 0x80 && byte <= 0x9F) return cp1252[byte - 0x80] != 0 ? cp1252[byte - 0x80] : sostituto;
    return byte;
}

}  // namespace

void aggiungiUtf8(std::string& uscita, char32_t punto) {
    if (punto < 0x80) {
        uscita += static_cast<char>(punto);
    } else if (punto < 0x800) {
        uscita += static_cast<char>(0xC0 | (punto >> 6));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else if (punto < 0x10000) {
        // U+20AC takes this branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
        uscita += static_cast<char>(0xE0 | (punto >> 12));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else {
        uscita += static_cast<char>(0xF0 | (punto >> 18));
        uscita += static_cast<char>(0x80 | ((punto >> 12) & 0x3F));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    }
}

// On failure `punto` may already hold a partial value, so callers must test the returned length
// first.
std::size_t decodificaUtf8(std::string_view testo, char32_t& punto) {
    if (testo.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(testo[0]);
    std::size_t lunghezza = 0;
    char32_t minimo = 0;
    if (b0 < 0x80) {
        punto = b0;
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0xF5 up would pass U+10FFFF, so
    // neither is accepted as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) lunghezza = 2, punto = b0 & 0x1F, minimo = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) lunghezza = 3, punto = b0 & 0x0F, minimo = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) lunghezza = 4, punto = b0 & 0x07, minimo = 0x10000;
    else return 0;
    if (testo.size() < lunghezza) return 0;
    for (std::size_t i = 1; i < lunghezza; ++i) {
        const auto b = static_cast<unsigned char>(testo[i]);
        if ((b & 0xC0) != 0x80) return 0;
        punto = (punto << 6) | (b & 0x3F);
    }
    // Lead bytes alone don't exclude every bad form: E0 9F BF decodes to 0x7FF, below the minimum
    // 0x800, and ED A0 80 to the surrogate 0xD800.
    if (punto < minimo || punto > 0x10FFFF || (punto >= 0xD800 && punto <= 0xDFFF)) return 0;
    return lunghezza;
}

bool utf8Valido(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(testo.substr(i), punto);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8DaWindows1252(std::string_view valore) {
    std::string uscita;
    uscita.reserve(valore.size());
    for (std::size_t i = 0; i < valore.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(valore.substr(i), punto);
        // Only one byte is consumed, so decoding resumes at the next: in E9 74, E9 becomes C3 A9
        // and the "t" is kept.
        if (n == 0) {
            const auto byte = static_cast<unsigned char>(valore[i]);
            aggiungiUtf8(uscita, daByte1252(byte));
            ++i;
        } else {
            uscita.append(valore.substr(i, n));
            i += n;
        }
    }
    return uscita;
}

std::string daWindows1252(std::string_view testo) {
    std::string uscita;
    uscita.reserve(testo.size());
    for (const char c : testo) aggiungiUtf8(uscita, daByte1252(static_cast<unsigned char>(c)));
    return uscita;
}

std::string campoRubrica(std::string_view valore) {
    std::string uscita;
    uscita.reserve(valore.size());
    for (std::size_t i = 0; i < valore.size(); ++i) {
        const char c = valore[i];
        // Line breaks are tested before the control-character range, which would otherwise drop
        // them and join the words on either side.
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < valore.size() && valore[i + 1] == '\n') ++i;
            uscita += ' ';
        } else if (c == ';') {
            uscita += ',';
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            // Without the cast, bytes of multi-byte characters would be negative where char is
            // signed, and be dropped. Tabs are dropped here too.
            uscita += c;
        }
    }
    return uscita;
}

std::string inUtf8(std::string_view valore) {
    // Validity comes first, so text already in UTF-8 is never converted a second time.
    if (utf8Valido(valore)) return std::string(valore);
    std::string convertito;
    if (daCodificaConsole(valore, convertito)) return convertito;
    return utf8DaWindows1252(valore);
}
