#include "console/tasti.h"

namespace {

constexpr unsigned char ESC = 0x1b;

// How many bytes a UTF-8 character starting with `primo` has, or 1 if it is not a lead byte.
std::size_t lunghezzaUtf8(unsigned char primo) {
    if (primo >= 0xc2 && primo <= 0xdf) return 2;
    if (primo >= 0xe0 && primo <= 0xef) return 3;
    if (primo >= 0xf0 && primo <= 0xf4) return 4;
    return 1;
}

bool incompletoPosix(std::string_view finora) {
    const auto primo = static_cast<unsigned char>(finora[0]);
    const std::size_t n = finora.size();
    if (primo == ESC) {
        if (n == 1) return true;  // a lone ESC, or the start of a sequence
        const auto secondo = static_cast<unsigned char>(finora[1]);
        if (secondo == '[') {
            // CSI: parameter and intermediate bytes until a final byte 0x40-0x7E.
            if (n == 2) return true;
            const auto ultimo = static_cast<unsigned char>(finora[n - 1]);
            return !(ultimo >= 0x40 && ultimo <= 0x7e);
        }
        if (secondo == 'O') return n == 2;  // SS3 takes exactly one more byte
        return n < 1 + lunghezzaUtf8(secondo);  // Alt+key: ESC and one character, UTF-8 too
    }
    return n < lunghezzaUtf8(primo);
}

bool continuaPosix(std::string_view finora, unsigned char prossimo) {
    if (static_cast<unsigned char>(finora[0]) == ESC) {
        if (finora.size() == 1) return prossimo != ESC;  // ESC ESC: two keys
        if (finora[1] == '[' || finora[1] == 'O')
            return prossimo >= 0x20 && prossimo <= 0x7e;  // the rest of a CSI or SS3 sequence
        return prossimo >= 0x80 && prossimo <= 0xbf;      // the rest of Alt+ a UTF-8 character
    }
    return prossimo >= 0x80 && prossimo <= 0xbf;  // UTF-8 continuation byte
}

}  // namespace

bool tastoIncompleto(Tastiera tastiera, std::string_view finora) {
    if (finora.empty()) return true;
    if (tastiera == Tastiera::Windows) {
        const auto primo = static_cast<unsigned char>(finora[0]);
        return finora.size() == 1 && (primo == 0x00 || primo == 0xe0);
    }
    return incompletoPosix(finora);
}

bool continuaTasto(Tastiera tastiera, std::string_view finora, unsigned char prossimo) {
    if (tastiera == Tastiera::Windows) return true;  // the second code always belongs
    return continuaPosix(finora, prossimo);
}

char valoreTasto(std::string_view tasto) { return tasto.size() == 1 ? tasto[0] : '\0'; }

std::vector<std::string> dividiTasti(Tastiera tastiera, std::string_view byte) {
    std::vector<std::string> tasti;
    std::size_t i = 0;
    while (i < byte.size()) {
        std::string tasto(1, byte[i++]);
        while (i < byte.size() && tastoIncompleto(tastiera, tasto) &&
               continuaTasto(tastiera, tasto, static_cast<unsigned char>(byte[i])))
            tasto += byte[i++];
        tasti.push_back(std::move(tasto));
    }
    return tasti;
}
