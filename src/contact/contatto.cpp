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

// Copies the text `parte` to `p` and returns where it ends; the size of a literal is known
// when the copy is compiled, so it becomes a few moves.
template <std::size_t N>
char* copia(char* p, const char (&parte)[N]) {
    std::memcpy(p, parte, N - 1);
    return p + N - 1;
}

char* copia(char* p, std::string_view parte) {
    std::memcpy(p, parte.data(), parte.size());
    return p + parte.size();
}

}  // namespace

void aggiungiTestoContatto(std::string& testo, std::string_view nome, std::string_view cognome,
                           std::string_view telefono, std::string_view email) {
    // The listing of a whole book goes through here: one growth of the text per record, then
    // plain copies, rather than eight appends that each check for room.
    constexpr char cognomeEtichetta[] = "\n\tCognome : ";
    constexpr char nomeEtichetta[] = "\n\tNome : ";
    constexpr char telefonoEtichetta[] = "\n\tTelefono : ";
    constexpr char emailEtichetta[] = "\n\tE-Mail : ";
    constexpr std::size_t etichette = sizeof cognomeEtichetta + sizeof nomeEtichetta +
                                      sizeof telefonoEtichetta + sizeof emailEtichetta - 4;
    const std::size_t prima = testo.size();
    testo.resize(prima + etichette + nome.size() + cognome.size() + telefono.size() + email.size());
    char* p = testo.data() + prima;
    p = copia(p, cognomeEtichetta);
    p = copia(p, cognome);
    p = copia(p, nomeEtichetta);
    p = copia(p, nome);
    p = copia(p, telefonoEtichetta);
    p = copia(p, telefono);
    p = copia(p, emailEtichetta);
    copia(p, email);
}
