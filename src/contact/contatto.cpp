#include "contact/contatto.h"

#include <cstring>
#include <utility>

Contatto::Contatto(std::string nome, std::string cognome, std::string telefono, std::string email)
    : nome(std::move(nome)),
      cognome(std::move(cognome)),
      telefono(std::move(telefono)),
      email(std::move(email)) {}

std::string Contatto::toString() const {
    std::string testo;
    testo.reserve(48 + nome.size() + cognome.size() + telefono.size() + email.size());
    aggiungiTestoContatto(testo, nome, cognome, telefono, email);
    return testo;
}

namespace {

// Copies the text `parte` to `p` and returns where it ends.
char* copia(char* p, std::string_view parte) {
    std::memcpy(p, parte.data(), parte.size());
    return p + parte.size();
}

}  // namespace

void aggiungiTestoContatto(std::string& testo, std::string_view nome, std::string_view cognome,
                           std::string_view telefono, std::string_view email) {
    // One growth of the text, then plain copies, rather than eight appends that each check
    // for room.
    const std::string_view campi[4] = {cognome, nome, telefono, email};
    std::size_t lunghezza = 0;
    for (int i = 0; i < 4; ++i) lunghezza += etichetteContatto[i].size() + campi[i].size();
    const std::size_t prima = testo.size();
    testo.resize(prima + lunghezza);
    char* p = testo.data() + prima;
    for (int i = 0; i < 4; ++i) p = copia(copia(p, etichetteContatto[i]), campi[i]);
}
