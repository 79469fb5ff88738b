// The vCard reader and writer on any bytes. What the reader gives must be book fields (valid
// UTF-8, no ";", no control byte, never four empty ones) that the writer and the reader carry
// through unchanged; what the writer makes from any four values must be CR LF lines of at
// most 75 bytes in UTF-8, which the reader turns back into the values, where they are fields
// the book can hold.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testo/utf8.h"
#include "vcard/vcard.h"

namespace {

[[noreturn]] void guasto(const char* cosa, const std::string& testo) {
    std::fprintf(stderr, "vCard fault: %s\n%s\n", cosa, testo.c_str());
    std::abort();
}

bool campoDellaRubrica(std::string_view valore) {
    if (!utf8Valido(valore)) return false;
    for (const char c : valore)
        if (c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool uguali(const Contatto& a, const Contatto& b) {
    return a.getNome() == b.getNome() && a.getCognome() == b.getCognome() &&
           a.getTelefono() == b.getTelefono() && a.getEmail() == b.getEmail();
}

// Writes `contatto`, checks the lines, and reads the card back.
SchedeVCard scriviERileggi(const Contatto& contatto) {
    std::string testo;
    aggiungiVCard(testo, contatto, uidVCard(contatto));
    if (!utf8Valido(testo)) guasto("the card is not UTF-8", testo);
    for (std::size_t inizio = 0; inizio < testo.size();) {
        const std::size_t fine = testo.find("\r\n", inizio);
        if (fine == std::string::npos) guasto("a line without CR LF", testo);
        const std::string_view riga(testo.data() + inizio, fine - inizio);
        if (riga.size() > 75) guasto("a line longer than 75 bytes", testo);
        if (riga.find_first_of("\r\n") != std::string_view::npos) guasto("a bare CR or LF", testo);
        inizio = fine + 2;
    }
    SchedeVCard schede;
    if (!leggiVCard(testo, schede)) guasto("the card written is not found", testo);
    if (schede.contatti.size() + schede.senzaDati != 1 || schede.inPiu != 0)
        guasto("the card written does not read as one card", testo);
    return schede;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string testo(reinterpret_cast<const char*>(dati), dimensione);

    SchedeVCard schede;
    leggiVCard(testo, schede);
    for (const Contatto& c : schede.contatti) {
        const std::string campi[] = {c.getNome(), c.getCognome(), c.getTelefono(), c.getEmail()};
        for (const std::string& campo : campi)
            if (!campoDellaRubrica(campo)) guasto("a field the book cannot hold", testo);
        if (campi[0].empty() && campi[1].empty() && campi[2].empty() && campi[3].empty())
            guasto("a contact with no data", testo);
        const SchedeVCard riletti = scriviERileggi(c);
        if (riletti.contatti.size() != 1 || !uguali(riletti.contatti[0], c))
            guasto("a contact read does not survive writing and reading", testo);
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
        guasto("book fields do not survive writing and reading", nome + "|" + cognome + "|" + telefono + "|" + email);
    return 0;
}
