/*
 * Turns a mailbox into a contact and collects the address keys a contact list already holds. Both
 * functions leave their argument unchanged and rely on the contact helpers for splitting, cleaning
 * and key making.
 */
#include "posta/mittenti.h"

#include <string_view>

#include "contact/nomi.h"
#include "contact/valori.h"
#include "csv/scheda.h"

Contatto contattoDaCasella(const Casella& casella) {
    const NomeDiviso diviso = dividiNomeVisualizzato(casella.nome);
    std::string nome = campoLetto(diviso.nome);
    std::string cognome = campoLetto(diviso.cognome);
    if (nome.empty() && cognome.empty()) {
        std::string_view locale = casella.indirizzo;
        // The last "@" is the one that counts, since a quoted local part may hold another:
        // "a@b"@x.it gives "a@b", quotes included.
        locale = locale.substr(0, locale.rfind('@'));
        // Two characters at least, so that a lone quote is not taken for a pair.
        if (locale.size() >= 2 && locale.front() == '"' && locale.back() == '"')
            locale = locale.substr(1, locale.size() - 2);
        nome = campoLetto(locale);
    }
    return Contatto(std::move(nome), std::move(cognome), "", campoLetto(casella.indirizzo));
}

std::set<std::string> indirizziNoti(const VetC& elenco) {
    std::set<std::string> noti;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const std::string email = elenco[i].getEmail();
        for (std::string_view voce : indirizziDelCampo(email)) {
            // "Nome <indirizzo>": the address is what the brackets hold.
            const std::size_t apre = voce.rfind('<');
            const std::size_t chiude = voce.rfind('>');
            // An entry without a "<" before a ">" is used whole; "<>" leaves nothing and adds no
            // key.
            if (apre != std::string_view::npos && chiude != std::string_view::npos && apre < chiude)
                voce = senzaBlank(voce.substr(apre + 1, chiude - apre - 1));
            if (!voce.empty()) noti.insert(chiaveIndirizzo(voce));
        }
    }
    return noti;
}
