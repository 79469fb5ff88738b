// The reader of files to import (CSV, the book's lines, vCard, LDIF, mutt aliases, abook, in
// any of their encodings) on any bytes: what it gives must be book fields (valid UTF-8, no
// ";", no control byte, never four empty ones), and nothing may crash. And four book fields
// written as a quoted CSV row, under a header, with any of the three separators, must read
// back as they were, but for the telephone and e-mail lists, which come back as their values
// joined, each once; so must a contact with both names and one address written as LDIF.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "campi.h"
#include "contact/valori.h"
#include "csv/csv.h"
#include "csv/ldif.h"
#include "testo/utf8.h"

namespace {

// A field that the reader must carry through as it is: a book field without blanks around it,
// without a spreadsheet's formula guard and, for a telephone or an e-mail, without the
// " ::: " that joins several values.
bool intatto(std::string_view valore, bool multiplo) {
    if (!campoDellaRubrica(valore)) return false;
    if (!valore.empty() && (valore.front() == ' ' || valore.back() == ' ')) return false;
    if (valore.size() >= 2 && valore[0] == '\'' && std::string_view("=+-@").find(valore[1]) != std::string_view::npos)
        return false;
    return !multiplo || valore.find(" ::: ") == std::string_view::npos;
}

std::string virgolettato(std::string_view valore) {
    std::string uscita = "\"";
    for (const char c : valore) {
        if (c == '"') uscita += '"';
        uscita += c;
    }
    return uscita + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string testo(reinterpret_cast<const char*>(dati), dimensione);

    SchedeVCard schede;
    std::string errore;
    if (leggiContatti(testo, schede, errore)) {
        controllaContatti("CSV", schede.contatti, testo);
    } else if (!errore.starts_with("riga ") || !schede.contatti.empty() || schede.senzaDati != 0) {
        guasto("CSV", "a refusal that names no line or keeps contacts", testo);
    }

    FuzzedDataProvider fornitore(dati, dimensione);
    const char separatore = fornitore.PickValueInArray({',', ';', '\t'});
    const std::string nome = fornitore.ConsumeRandomLengthString(100);
    const std::string cognome = fornitore.ConsumeRandomLengthString(100);
    const std::string telefono = fornitore.ConsumeRandomLengthString(100);
    const std::string email = fornitore.ConsumeRemainingBytesAsString();
    // What the lists read back as.
    const std::string numeri = unisciNumeri({telefono});
    const std::string indirizzi = unisciIndirizzi({email});
    if (!intatto(nome, false) || !intatto(cognome, false) || !intatto(telefono, true) ||
        !intatto(email, true) || (nome.empty() && cognome.empty() && numeri.empty() && indirizzi.empty()))
        return 0;
    std::string riga;
    for (const std::string* campo : {&nome, &cognome, &telefono, &email})
        riga += (riga.empty() ? "" : std::string(1, separatore)) + virgolettato(*campo);
    const std::string file = std::string("Nome") + separatore + "Cognome" + separatore + "Telefono" +
                             separatore + "Email\r\n" + riga + "\r\n";
    SchedeVCard lette;
    if (!leggiContatti(file, lette, errore)) guasto("CSV", "a quoted row is refused", file);
    if (lette.contatti.size() != 1 || lette.contatti[0].getNome() != nome ||
        lette.contatti[0].getCognome() != cognome || lette.contatti[0].getTelefono() != numeri ||
        lette.contatti[0].getEmail() != indirizzi)
        guasto("CSV", "a quoted row does not read back as written", file);

    if (nome.empty() || cognome.empty() || email.find_first_of(",;") != std::string::npos) return 0;
    const std::string_view campi[4] = {nome, cognome, telefono, email};
    std::string ldif;
    aggiungiLDIF(ldif, campi);
    SchedeVCard daLdif;
    if (!leggiContatti(ldif, daLdif, errore) || daLdif.contatti.size() != 1 ||
        daLdif.contatti[0].getNome() != nome || daLdif.contatti[0].getCognome() != cognome ||
        daLdif.contatti[0].getTelefono() != numeri || daLdif.contatti[0].getEmail() != indirizzi)
        guasto("LDIF", "an entry does not read back as written", ldif);
    return 0;
}
