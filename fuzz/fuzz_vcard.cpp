// The vCard reader and writer on any bytes, in both of their ways with a field's lists. What
// the reader gives must be book fields (valid UTF-8, no ";", no control byte, never four
// empty ones) that the writer and the reader carry through unchanged; what the writer makes
// from any four values must be CR LF lines of at most 75 bytes in UTF-8, which the reader
// turns back into the values, where they are fields the book can hold (with a property per
// value, the lists as their values joined, each once). A card in UTF-8 that reads as one
// card, patched with four book fields (as a sync sends a changed contact on the server's
// card), must still read as one card that gives back every field that is not empty.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "campi.h"
#include "contact/valori.h"
#include "testo/utf8.h"
#include "vcard/vcard.h"

namespace {

bool uguali(const Contatto& a, const Contatto& b) {
    return a.getNome() == b.getNome() && a.getCognome() == b.getCognome() &&
           a.getTelefono() == b.getTelefono() && a.getEmail() == b.getEmail();
}

// Writes `contatto`, checks the lines, and reads the card back, both as `valori` says.
SchedeVCard scriviERileggi(const Contatto& contatto, ValoriVCard valori) {
    std::string testo;
    aggiungiVCard(testo, contatto, uidVCard(contatto), valori);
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
    if (!leggiVCard(testo, schede, valori)) guasto("vCard", "the card written is not found", testo);
    if (schede.contatti.size() + schede.senzaDati != 1)
        guasto("vCard", "the card written does not read as one card", testo);
    return schede;
}

// `valore` made a field the book can hold: the bytes it cannot hold left out, and every byte
// above ASCII too when what remains is not UTF-8.
std::string campo(std::string_view valore) {
    std::string uscita;
    for (const char c : valore)
        if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) uscita += c;
    if (!utf8Valido(uscita)) std::erase_if(uscita, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return uscita;
}

// The numbers of a telephone field as the reader keeps them: each without its URI scheme
// (in any case, as often as it comes), none left empty; as a set (insiemeNumeri).
std::vector<std::string> numeriLetti(std::string_view telefono) {
    std::vector<std::string> numeri;
    for (std::string_view n : numeriDelCampo(telefono)) {
        while (n.size() >= 4 && (n[0] | 0x20) == 't' && (n[1] | 0x20) == 'e' && (n[2] | 0x20) == 'l' &&
               n[3] == ':')
            n.remove_prefix(4);
        if (!n.empty()) numeri.emplace_back(n);
    }
    return insiemeNumeri(unisciValori(numeri));
}

// Patches the one card `scheda` with `contatto` and checks what the reader makes of it, as
// the sync reads it: the names as they are, the numbers and addresses as sets.
void aggiornaERileggi(const std::string& scheda, const Contatto& contatto) {
    const std::string nuova = aggiornaVCard(scheda, contatto);
    SchedeVCard schede;
    if (!leggiVCard(nuova, schede, ValoriVCard::Divisi) || schede.contatti.size() + schede.senzaDati != 1)
        guasto("vCard", "a patched card does not read as one card", scheda + "\n---\n" + nuova);
    if (schedaDiGruppo(scheda) != schedaDiGruppo(nuova))
        guasto("vCard", "a patched card is a group where the card was not, or the other way",
               scheda + "\n---\n" + nuova);
    if (schedaDiGruppo(nuova)) return;  // the sync never patches a group's card
    const std::vector<std::string> numeri = numeriLetti(contatto.getTelefono());
    const std::vector<std::string> indirizzi = insiemeIndirizzi(contatto.getEmail());
    const bool qualcuno = !contatto.getNome().empty() || !contatto.getCognome().empty() ||
                          !numeri.empty() || !indirizzi.empty();
    if (!qualcuno) return;
    if (schede.contatti.size() != 1)
        guasto("vCard", "a patched card has no data", scheda + "\n---\n" + nuova);
    const Contatto& c = schede.contatti[0];
    if ((!contatto.getNome().empty() && c.getNome() != contatto.getNome()) ||
        (!contatto.getCognome().empty() && c.getCognome() != contatto.getCognome()) ||
        (!numeri.empty() && insiemeNumeri(c.getTelefono()) != numeri) ||
        (!indirizzi.empty() && insiemeIndirizzi(c.getEmail()) != indirizzi))
        guasto("vCard", "a field of a patched card does not read back", scheda + "\n---\n" + nuova);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string testo(reinterpret_cast<const char*>(dati), dimensione);

    SchedeVCard schede;  // as the sync reads the input
    for (const ValoriVCard valori : {ValoriVCard::Divisi, ValoriVCard::Interi}) {
        SchedeVCard lette;
        leggiVCard(testo, lette, valori);
        controllaContatti("vCard", lette.contatti, testo);
        for (const Contatto& c : lette.contatti) {
            const SchedeVCard riletti = scriviERileggi(c, valori);
            if (riletti.contatti.size() != 1 || !uguali(riletti.contatti[0], c))
                guasto("vCard", "a contact read does not survive writing and reading", testo);
        }
        if (valori == ValoriVCard::Interi) schede = std::move(lette);
    }

    FuzzedDataProvider fornitore(dati, dimensione);
    const std::string nome = fornitore.ConsumeRandomLengthString(200);
    const std::string cognome = fornitore.ConsumeRandomLengthString(200);
    const std::string telefono = fornitore.ConsumeRandomLengthString(200);
    const std::string email = fornitore.ConsumeRemainingBytesAsString();
    const Contatto contatto(nome, cognome, telefono, email);
    const bool campiDellaRubrica = campoDellaRubrica(nome) && campoDellaRubrica(cognome) &&
                                   campoDellaRubrica(telefono) && campoDellaRubrica(email);
    // The reader takes "tel:" in any case for the URI scheme of a number.
    const auto conSchema = [](std::string_view n) {
        return n.size() >= 4 && (n[0] | 0x20) == 't' && (n[1] | 0x20) == 'e' && (n[2] | 0x20) == 'l' &&
               n[3] == ':';
    };
    const SchedeVCard interi = scriviERileggi(contatto, ValoriVCard::Interi);
    const bool vuoto = nome.empty() && cognome.empty() && telefono.empty() && email.empty();
    if (campiDellaRubrica && !conSchema(telefono) && !vuoto &&
        (interi.contatti.size() != 1 || !uguali(interi.contatti[0], contatto)))
        guasto("vCard", "book fields do not survive writing and reading", nome + "|" + cognome + "|" + telefono + "|" + email);
    // A property per value: the lists come back as their values, each once.
    const SchedeVCard divisi = scriviERileggi(contatto, ValoriVCard::Divisi);
    const Contatto valori(nome, cognome, unisciNumeri({telefono}), unisciIndirizzi({email}));
    const std::vector<std::string_view> numeri = numeriDelCampo(telefono);
    const bool nessunValore = nome.empty() && cognome.empty() && valori.getTelefono().empty() &&
                              valori.getEmail().empty();
    if (campiDellaRubrica && std::none_of(numeri.begin(), numeri.end(), conSchema) && !nessunValore &&
        (divisi.contatti.size() != 1 || !uguali(divisi.contatti[0], valori)))
        guasto("vCard", "the values of book fields do not survive writing and reading",
               nome + "|" + cognome + "|" + telefono + "|" + email);

    // The input as a server's card, patched with the four values made book fields. A card
    // reaches the sync inside an XML answer, which cannot carry control bytes but tab, CR and
    // LF, in UTF-8.
    const bool comeDaXml = utf8Valido(testo) && std::none_of(testo.begin(), testo.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
    if (comeDaXml && schede.contatti.size() + schede.senzaDati == 1) {
        std::string numero = campo(telefono);
        // As often as it comes.
        while (conSchema(numero)) numero.erase(0, 4);
        aggiornaERileggi(testo, Contatto(campo(nome), campo(cognome), numero, campo(email)));
    }
    return 0;
}
