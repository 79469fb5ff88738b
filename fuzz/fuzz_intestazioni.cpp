// The reader of a message's header on any bytes. Nothing may crash; every address it gives is
// one the book can keep, made of pieces of the header itself (the blanks, comments and folds
// between them dropped, escapes undone), and given once; every name is UTF-8; each
// mailbox makes a contact the book can hold. Nothing of the body counts: the same bytes with
// a body of senders after them give the same mailboxes.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "campi.h"
#include "contact/valori.h"
#include "posta/intestazioni.h"
#include "posta/mittenti.h"
#include "testo/utf8.h"

namespace {

std::string senza(std::string_view testo, char tolto) {
    std::string uscita;
    for (const char c : testo)
        if (c != tolto) uscita += c;
    return uscita;
}

// The header as unfolding leaves it: each line end (LF or CR LF) before a blank dropped.
std::string spiegato(std::string_view testo) {
    std::string uscita;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const std::size_t fine = testo[i] == '\n' ? i
                                 : testo[i] == '\r' && i + 1 < testo.size() && testo[i + 1] == '\n'
                                     ? i + 1
                                     : std::string_view::npos;
        if (fine != std::string_view::npos && fine + 1 < testo.size() &&
            (testo[fine + 1] == ' ' || testo[fine + 1] == '\t')) {
            i = fine;
            continue;
        }
        uscita += testo[i];
    }
    return uscita;
}

// True when every piece of `indirizzo` between its "@", "." and quotes is found in the
// unfolded header `piano`, as it is or as raw bytes that are not UTF-8 are read (Windows-1252).
bool pezziIn(std::string_view indirizzo, const std::string& piano) {
    const std::string convertito = utf8DaWindows1252(piano);
    std::size_t inizio = 0;
    for (std::size_t i = 0; i <= indirizzo.size(); ++i) {
        if (i < indirizzo.size() &&
            std::string_view("@.\"").find(indirizzo[i]) == std::string_view::npos)
            continue;
        const std::string pezzo(indirizzo.substr(inizio, i - inizio));
        if (!pezzo.empty() && piano.find(pezzo) == std::string::npos &&
            convertito.find(pezzo) == std::string::npos)
            return false;
        inizio = i + 1;
    }
    return true;
}

// True when the address is made of the header's pieces: with the escapes of quoted strings
// undone on both sides, or with every backslash kept (a backslash outside quotes is text).
bool fattoDiPezzi(std::string_view indirizzo, const std::string& testo) {
    const std::string piano = spiegato(testo);
    return pezziIn(senza(indirizzo, '\\'), senza(piano, '\\')) || pezziIn(indirizzo, piano);
}

bool stesse(const std::vector<Casella>& a, const std::vector<Casella>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].nome != b[i].nome || a[i].indirizzo != b[i].indirizzo) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    const std::string testo(reinterpret_cast<const char*>(dati), dimensione);
    for (const bool tutti : {false, true}) {
        const std::vector<Casella> caselle = indirizziMessaggio(testo, tutti);
        std::set<std::string> chiavi;
        std::vector<Contatto> contatti;
        for (const Casella& c : caselle) {
            if (!utf8Valido(c.nome) || !utf8Valido(c.indirizzo))
                guasto("intestazione", "a name or an address that is not UTF-8", testo);
            const std::size_t chiocciola = c.indirizzo.rfind('@');
            if (chiocciola == std::string::npos || chiocciola == 0 ||
                chiocciola + 1 == c.indirizzo.size() || !campoDellaRubrica(c.indirizzo) ||
                c.indirizzo.find(',') != std::string::npos)
                guasto("intestazione", "an address the book cannot keep", testo);
            if (!fattoDiPezzi(c.indirizzo, testo))
                guasto("intestazione", "an address that is not made of the header's pieces", testo);
            if (!chiavi.insert(chiaveIndirizzo(c.indirizzo)).second)
                guasto("intestazione", "an address given twice", testo);
            contatti.push_back(contattoDaCasella(c));
            if (contatti.back().getEmail() != c.indirizzo || !contatti.back().getTelefono().empty())
                guasto("intestazione", "a contact without its address, or with a telephone", testo);
        }
        controllaContatti("intestazione", contatti, testo);
        // A body full of senders after the header changes nothing.
        const std::string conCorpo = testo +
                                     "\n\nFrom: Spia <spia@corpo.invalid>\nTo: b@corpo.invalid\n"
                                     "Reply-To: r@corpo.invalid\nCc: c@corpo.invalid\n";
        if (!stesse(indirizziMessaggio(conCorpo, tutti), caselle))
            guasto("intestazione", "the body was read", testo);
    }
    return 0;
}
