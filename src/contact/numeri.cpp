#include "contact/numeri.h"

#include <algorithm>

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The digits of `numero` in `cifre` (cleared first), as cifreNumero gives them.
void metti(std::string_view numero, std::string& cifre) {
    cifre.clear();
    bool piu = false;
    for (const char c : numero) {
        if (cifra(c))
            cifre += c;
        else if (c == '+' && cifre.empty())
            piu = true;
    }
    std::size_t prefisso = 0;
    if (!piu) {
        if (!cifre.starts_with("00")) return;  // a national number, as it is
        prefisso = 2;
    }
    if (cifre.compare(prefisso, 2, "39") == 0) prefisso += 2;
    cifre.erase(0, prefisso);
}

}  // namespace

std::string cifreNumero(std::string_view numero) {
    std::string cifre;
    metti(numero, cifre);
    return cifre;
}

std::string cifreCercate(std::string_view testo) {
    const bool numero = std::all_of(testo.begin(), testo.end(), [](char c) {
        return cifra(c) || blank(c) || c == '+' || c == '-' || c == '/' || c == '.' || c == '(' ||
               c == ')';
    });
    if (!numero || std::none_of(testo.begin(), testo.end(), cifra)) return {};
    return cifreNumero(testo);
}

namespace {

// Whether `testo` holds `cercato` (not empty): for the few digits of a number, a plain walk.
bool tiene(std::string_view testo, std::string_view cercato) {
    if (cercato.size() > testo.size()) return false;
    const std::size_t ultimo = testo.size() - cercato.size();
    for (std::size_t i = 0; i <= ultimo; ++i)
        if (testo[i] == cercato[0] && testo.compare(i, cercato.size(), cercato) == 0) return true;
    return false;
}

// Whether the digits of `numero` (cifreNumero) hold `cifre`. Most numbers are short: their
// digits are gathered on the stack, and only a longer one is made a string.
bool numeroTiene(std::string_view numero, std::string_view cifre) {
    char breve[32];
    std::size_t n = 0;
    bool piu = false;
    for (const char c : numero) {
        if (cifra(c)) {
            if (n == sizeof breve) return tiene(cifreNumero(numero), cifre);
            breve[n++] = c;
        } else if (c == '+' && n == 0) {
            piu = true;
        }
    }
    std::string_view suo(breve, n);
    if (piu || suo.starts_with("00")) {
        suo.remove_prefix(piu ? 0 : 2);
        if (suo.starts_with("39")) suo.remove_prefix(2);
    }
    return tiene(suo, cifre);
}

}  // namespace

bool numeroConCifre(std::string_view campo, std::string_view cifre) {
    // The numbers are the pieces between a "," and the blank after it (numeriDelCampo); the
    // blanks around them hold no digit and change nothing here.
    std::size_t inizio = 0;
    for (std::size_t i = 0; i + 1 < campo.size(); ++i) {
        if (campo[i] != ',' || !blank(campo[i + 1])) continue;
        if (numeroTiene(campo.substr(inizio, i - inizio), cifre)) return true;
        inizio = i + 1;
    }
    return numeroTiene(campo.substr(inizio), cifre);
}
