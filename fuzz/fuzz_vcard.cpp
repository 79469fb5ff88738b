// The vCard reader and writer on any bytes. What the reader gives must be book fields (valid
// UTF-8, no ";", no control byte, never four empty ones) that the writer and the reader carry
// through unchanged; what the writer makes from any four values must be CR LF lines of at
// most 75 bytes in UTF-8, which the reader turns back into the values, where they are fields
// the book can hold.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "campi.h"
#include "testo/utf8.h"
#include "vcard/vcard.h"

namespace {

bool uguali(const Contatto& a, const Contatto& b) {
    return a.getNome() == b.getNome() && a.getCognome() == b.getCognome() &&
           a.getTelefono() == b.getTelefono() && a.getEmail() == b.getEmail();
}

// Writes `contatto`, checks the lines, and reads the card back.
SchedeVCard scriviERileggi(const Contatto& contatto) {
    std::string testo;
    aggiungiVCard(testo, contatto, uidVCard(contatto));
    if (!utf8Valido(testo)) guasto("vCard", "the card is not UTF-8", testo);
    for (std::size_t inizio = 0; inizio < testo.size();) {
        const std::size_t fine = testo.find("\r\n", inizio);
        if (fine == std::string::npos) guasto("vCard", "a line without CR LF", testo);
        const std::string_view riga(testo.data() + inizio, fine - inizio);
        if (riga.size() > 75) guasto("vCard", "a line longer than 75 bytes", testo);
        if (riga.find_first_of("\r\n") != std::string_view::npos) guasto("vCard", "a bare CR or LF", testo);
        inizio = fine + 2;
    }
    SchedeVCard schede;
    if (!leggiVCard(testo, schede)) guasto("vCard", "the card written is not found", testo);
    if (schede.contatti.size() + schede.senzaDati != 1 || schede.inPiu != 0)
        guasto("vCard", "the card written does not read as one card", testo);
    return schede;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string testo(reinterpret_cast<const char*>(dati), dimensione);

    SchedeVCard schede;
    leggiVCard(testo, schede);
    controllaContatti("vCard", schede.contatti, testo);
    for (const Contatto& c : schede.contatti) {
        const SchedeVCard riletti = scriviERileggi(c);
        if (riletti.contatti.size() != 1 || !uguali(riletti.contatti[0], c))
            guasto("vCard", "a contact read does not survive writing and reading", testo);
    }

    FuzzedDataProvider fornitore(dati, dimensione);
    const std::string nome = fornitore.ConsumeRandomLengthString(200);
    const std::string cognome = fornitore.ConsumeRandomLengthString(200);
    const std::string telefono = fornitore.ConsumeRandomLengthString(200);
    const std::string email = fornitore.ConsumeRemainingBytesAsString();
    const Contatto contatto(nome, cognome, telefono, email);
    const SchedeVCard riletti = scriviERileggi(contatto);
    const bool campiDellaRubrica = campoDellaRubrica(nome) && campoDellaRubrica(cognome) &&
                                   campoDellaRubrica(telefono) && campoDellaRubrica(email) &&
                                   !telefono.starts_with("tel:") && !telefono.starts_with("TEL:");
    const bool vuoto = nome.empty() && cognome.empty() && telefono.empty() && email.empty();
    if (campiDellaRubrica && !vuoto && (riletti.contatti.size() != 1 || !uguali(riletti.contatti[0], contatto)))
        guasto("vCard", "book fields do not survive writing and reading", nome + "|" + cognome + "|" + telefono + "|" + email);
    return 0;
}
