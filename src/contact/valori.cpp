#include "contact/valori.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view senzaBlank(std::string_view testo) {
    std::size_t inizio = 0;
    std::size_t fine = testo.size();
    while (inizio < fine && blank(testo[inizio])) ++inizio;
    while (fine > inizio && blank(testo[fine - 1])) --fine;
    return testo.substr(inizio, fine - inizio);
}

void aggiungiSeValore(std::vector<std::string_view>& valori, std::string_view pezzo) {
    const std::string_view valore = senzaBlank(pezzo);
    if (!valore.empty()) valori.push_back(valore);
}

}  // namespace

std::vector<std::string_view> indirizziDelCampo(std::string_view campo) {
    std::vector<std::string_view> indirizzi;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i < campo.size(); ++i) {
        if (campo[i] != ';' && campo[i] != ',') continue;
        aggiungiSeValore(indirizzi, campo.substr(inizio, i - inizio));
        inizio = i + 1;
    }
    aggiungiSeValore(indirizzi, campo.substr(inizio));
    return indirizzi;
}

std::vector<std::string_view> numeriDelCampo(std::string_view campo) {
    std::vector<std::string_view> numeri;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i + 1 < campo.size(); ++i) {
        if (campo[i] != ',' || !blank(campo[i + 1])) continue;
        aggiungiSeValore(numeri, campo.substr(inizio, i - inizio));
        inizio = i + 1;
    }
    aggiungiSeValore(numeri, campo.substr(inizio));
    return numeri;
}

namespace {

template <typename Valore>
std::string unisci(const std::vector<Valore>& valori) {
    std::string campo;
    for (std::size_t i = 0; i < valori.size(); ++i) {
        if (i > 0) campo += ", ";
        campo.append(valori[i]);
    }
    return campo;
}

}  // namespace

std::string unisciValori(const std::vector<std::string_view>& valori) { return unisci(valori); }

std::string unisciValori(const std::vector<std::string>& valori) { return unisci(valori); }
