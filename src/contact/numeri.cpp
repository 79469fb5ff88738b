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

bool numeroConCifre(std::string_view campo, std::string_view cifre) {
    // The numbers are the pieces between a "," and the blank after it (numeriDelCampo); the
    // blanks around them hold no digit and change nothing here.
    std::string suo;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i <= campo.size(); ++i) {
        if (i < campo.size() && !(campo[i] == ',' && i + 1 < campo.size() && blank(campo[i + 1])))
            continue;
        metti(campo.substr(inizio, i - inizio), suo);
        if (suo.find(cifre) != std::string::npos) return true;
        inizio = i + 1;
    }
    return false;
}
