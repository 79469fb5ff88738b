/*
 * Splits the text of a telephone or e-mail field into values, reduces values to comparison keys,
 * and joins lists back into one text. The splitters return views into the text they are given,
 * which must outlive them. Merging and set building are templates that take a splitter and a key
 * function, so numbers and addresses follow the same path: split, key, drop repeats.
 */
#include "contact/valori.h"

#include <algorithm>
#include <set>

#include "testo/maiuscole.h"
#include "testo/utf8.h"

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
    // The bound i + 1 < size keeps campo[i + 1] in range and cannot wrap on an empty field. A
    // comma at the very end is thus no separator: "02 1," stays one value.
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

std::string chiaveNumero(std::string_view numero) {
    std::string cifre;
    for (const char c : numero)
        if (c >= '0' && c <= '9') cifre += c;
    // Without this fallback all values that have no digits would share the empty key, and "n/d"
    // would count as a repeat of any other.
    return cifre.empty() ? std::string(numero) : cifre;
}

std::string chiaveIndirizzo(std::string_view indirizzo) {
    std::string chiave;
    chiave.reserve(indirizzo.size());
    for (std::size_t i = 0; i < indirizzo.size();) {
        char32_t punto = 0;
        const std::size_t n = decodificaUtf8(indirizzo.substr(i), punto);
        if (n == 0) {
            // Where nothing can be decoded one byte is copied and i moves past it, so the loop
            // still advances.
            chiave += indirizzo[i++];
            continue;
        }
        aggiungiUtf8(chiave, piegaMaiuscole(punto));
        i += n;
    }
    return chiave;
}

namespace {

// The values of `campi` as `valori` splits each, in their order, each whose `chiave` came
// before left out.
template <typename Valori, typename Chiave>
std::string unisciUnaVolta(const std::vector<std::string>& campi, Valori valori, Chiave chiave) {
    std::vector<std::string_view> tenuti;
    // Shared by all the fields, so repeats are caught across them too. For {"333 1", "06 1,
    // 333-1"} the keys are 3331, 061, 3331, and the third insertion fails.
    std::set<std::string> viste;
    for (const std::string& campo : campi)
        for (const std::string_view valore : valori(campo))
            if (viste.insert(chiave(valore)).second) tenuti.push_back(valore);
    return unisciValori(tenuti);
}

template <typename Valori, typename Chiave>
std::vector<std::string> insieme(std::string_view campo, Valori valori, Chiave chiave) {
    std::vector<std::string> chiavi;
    for (const std::string_view valore : valori(campo)) chiavi.push_back(chiave(valore));
    // std::unique drops only equal neighbours, so the sort must come first: 3331, 061, 061 becomes
    // 061, 061, 3331, then 061, 3331.
    std::sort(chiavi.begin(), chiavi.end());
    chiavi.erase(std::unique(chiavi.begin(), chiavi.end()), chiavi.end());
    return chiavi;
}

}  // namespace

std::string unisciNumeri(const std::vector<std::string>& campi) {
    return unisciUnaVolta(campi, numeriDelCampo, chiaveNumero);
}

std::string unisciIndirizzi(const std::vector<std::string>& campi) {
    return unisciUnaVolta(campi, indirizziDelCampo, chiaveIndirizzo);
}

std::vector<std::string> insiemeNumeri(std::string_view campo) {
    return insieme(campo, numeriDelCampo, chiaveNumero);
}

std::vector<std::string> insiemeIndirizzi(std::string_view campo) {
    return insieme(campo, indirizziDelCampo, chiaveIndirizzo);
}

bool ripeteUnValore(std::string_view nome, std::string_view telefono, std::string_view email) {
    // A field with several values equals none of its pieces, hence this separate test. An empty
    // nome matches an empty field here. Texts are compared exactly, not by key: "061" does not
    // match "06 1".
    if (nome == telefono || nome == email) return true;
    const std::vector<std::string_view> numeri = numeriDelCampo(telefono);
    const std::vector<std::string_view> indirizzi = indirizziDelCampo(email);
    return std::find(numeri.begin(), numeri.end(), nome) != numeri.end() ||
           std::find(indirizzi.begin(), indirizzi.end(), nome) != indirizzi.end();
}
