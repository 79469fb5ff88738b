#include "contact/contatto.h"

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

void aggiungiTestoContatto(std::string& testo, std::string_view nome, std::string_view cognome,
                           std::string_view telefono, std::string_view email) {
    testo += "\n\tCognome : ";
    testo += cognome;
    testo += "\n\tNome : ";
    testo += nome;
    testo += "\n\tTelefono : ";
    testo += telefono;
    testo += "\n\tE-Mail : ";
    testo += email;
}
