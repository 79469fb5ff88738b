#include "posta/mittenti.h"

#include <string_view>

#include "contact/nomi.h"
#include "contact/valori.h"
#include "testo/utf8.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view senzaBlank(std::string_view testo) {
    while (!testo.empty() && blank(testo.front())) testo.remove_prefix(1);
    while (!testo.empty() && blank(testo.back())) testo.remove_suffix(1);
    return testo;
}

std::string pulito(std::string_view valore) {
    return std::string(senzaBlank(campoRubrica(valore)));
}

}  // namespace

Contatto contattoDaCasella(const Casella& casella) {
    const NomeDiviso diviso = dividiNomeVisualizzato(casella.nome);
    std::string nome = pulito(diviso.nome);
    std::string cognome = pulito(diviso.cognome);
    if (nome.empty() && cognome.empty()) {
        std::string_view locale = casella.indirizzo;
        locale = locale.substr(0, locale.rfind('@'));
        if (locale.size() >= 2 && locale.front() == '"' && locale.back() == '"')
            locale = locale.substr(1, locale.size() - 2);
        nome = pulito(locale);
    }
    return Contatto(std::move(nome), std::move(cognome), "", pulito(casella.indirizzo));
}

std::set<std::string> indirizziNoti(const VetC& elenco) {
    std::set<std::string> noti;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const std::string email = elenco[i].getEmail();
        for (std::string_view voce : indirizziDelCampo(email)) {
            // "Nome <indirizzo>": the address is what the brackets hold.
            const std::size_t apre = voce.rfind('<');
            const std::size_t chiude = voce.rfind('>');
            if (apre != std::string_view::npos && chiude != std::string_view::npos && apre < chiude)
                voce = senzaBlank(voce.substr(apre + 1, chiude - apre - 1));
            if (!voce.empty()) noti.insert(chiaveIndirizzo(voce));
        }
    }
    return noti;
}
