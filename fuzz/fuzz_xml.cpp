// The XML export on any four field values: the document must be well-formed XML to libxml2,
// and every value that is valid UTF-8 must come back from the parser exactly, but for the
// characters XML 1.0 cannot carry, which come back as U+FFFD.

#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contact/elenco.h"
#include "export/esporta.h"

namespace {

// Aborting is how libFuzzer learns of a failure and keeps the input. As this never returns,
// callers use the pointers they tested without a further branch.
[[noreturn]] void guasto(const char* cosa, const std::string& documento) {
    std::fprintf(stderr, "XML export fault: %s\n%s\n", cosa, documento.c_str());
    std::abort();
}

// The caller passes nothing above U+10FFFF, so four bytes are enough. The replacement character
// U+FFFD takes the three-byte branch and becomes EF BF BD.
void aggiungiUtf8(std::string& uscita, char32_t punto) {
    if (punto < 0x80) {
        uscita += static_cast<char>(punto);
    } else if (punto < 0x800) {
        uscita += static_cast<char>(0xC0 | (punto >> 6));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else if (punto < 0x10000) {
        uscita += static_cast<char>(0xE0 | (punto >> 12));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    } else {
        uscita += static_cast<char>(0xF0 | (punto >> 18));
        uscita += static_cast<char>(0x80 | ((punto >> 12) & 0x3F));
        uscita += static_cast<char>(0x80 | ((punto >> 6) & 0x3F));
        uscita += static_cast<char>(0x80 | (punto & 0x3F));
    }
}

// What the parser must give back for `valore` when it is valid UTF-8 (RFC 3629: shortest
// form, no surrogates, nothing above U+10FFFF); nothing when it is not.
bool attesoDaUtf8(std::string_view valore, std::string& atteso) {
    atteso.clear();
    for (std::size_t i = 0; i < valore.size();) {
        const auto b0 = static_cast<unsigned char>(valore[i]);
        std::size_t n = 0;
        char32_t punto = 0;
        // The lead byte gives the length and the top bits of the code point. A stray continuation
        // byte (80 to BF) or F8 and above matches no branch and makes the value invalid.
        if (b0 < 0x80) n = 1, punto = b0;
        else if ((b0 & 0xE0) == 0xC0) n = 2, punto = b0 & 0x1F;
        else if ((b0 & 0xF0) == 0xE0) n = 3, punto = b0 & 0x0F;
        else if ((b0 & 0xF8) == 0xF0) n = 4, punto = b0 & 0x07;
        else return false;
        // A sequence cut short by the end of the value is invalid; this test also keeps the loop
        // below within bounds.
        if (i + n > valore.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(valore[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            punto = (punto << 6) | (b & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes: C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static constexpr char32_t minimi[] = {0, 0, 0x80, 0x800, 0x10000};
        if (punto < minimi[n] || punto > 0x10FFFF || (punto >= 0xD800 && punto <= 0xDFFF))
            return false;
        // Of the controls below 0x20 only tab, line feed and carriage return pass; U+FFFE and
        // U+FFFF fail too.
        const bool carattereXML = punto == 0x9 || punto == 0xA || punto == 0xD ||
                                  (punto >= 0x20 && punto <= 0xD7FF) ||
                                  (punto >= 0xE000 && punto <= 0xFFFD) || punto >= 0x10000;
        aggiungiUtf8(atteso, carattereXML ? punto : 0xFFFD);
        i += n;
    }
    return true;
}

void silenzio(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Set once before the first input, so that parser messages do not flood the fuzzer's output.
    xmlSetGenericErrorFunc(nullptr, silenzio);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
    FuzzedDataProvider fornitore(dati, dimensione);
    std::string campi[4];
    // Each string takes its bytes from what the earlier ones left, so later fields may be empty.
    for (auto& campo : campi) campo = fornitore.ConsumeRandomLengthString(dimensione);
    // The list holds no ";" in the first three fields and no line feed anywhere.
    for (int i = 0; i < 4; ++i)
        for (char& c : campi[i])
            if (c == '\n' || (i < 3 && c == ';')) c = ' ';
    const VetC elenco{Contatto(campi[0], campi[1], campi[2], campi[3])};
    const std::string documento = documentoXML(elenco);

    xmlDocPtr albero = xmlReadMemory(documento.data(), static_cast<int>(documento.size()),
                                     "rubrica.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // This holds for invalid UTF-8 fields too: whatever the bytes, the export must parse.
    if (albero == nullptr) guasto("libxml2 finds the document not well-formed", documento);
    const xmlNode* radice = xmlDocGetRootElement(albero);
    const xmlNode* contatto = radice != nullptr ? xmlFirstElementChild(const_cast<xmlNode*>(radice)) : nullptr;
    if (contatto == nullptr) guasto("no CONTATTO element", documento);
    static constexpr const char* nomi[4] = {"NOME", "COGNOME", "TELEFONO", "EMAIL"};
    const xmlNode* elemento = xmlFirstElementChild(const_cast<xmlNode*>(contatto));
    for (int i = 0; i < 4; ++i, elemento = xmlNextElementSibling(const_cast<xmlNode*>(elemento))) {
        // The null test comes first, as a missing element ends the sibling chain early.
        if (elemento == nullptr || std::string_view(reinterpret_cast<const char*>(elemento->name)) != nomi[i])
            guasto("the four elements are not there in order", documento);
        // The content is a copy owned by the caller, with entities and character references
        // already resolved.
        xmlChar* contenuto = xmlNodeGetContent(elemento);
        const std::string letto(reinterpret_cast<const char*>(contenuto));
        xmlFree(contenuto);
        std::string atteso;
        // The call fills `atteso` before the comparison reads it; when it returns false, the
        // partial result is ignored.
        if (attesoDaUtf8(campi[i], atteso) && letto != atteso)
            guasto("a valid UTF-8 value did not come back exactly", documento);
    }
    xmlFreeDoc(albero);
    return 0;
}
