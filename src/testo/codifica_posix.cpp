// Character sets through iconv, which knows every name a vCard writer is likely to use.

#include "testo/codifica.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

bool daCharset(std::string_view testo, const std::string& charset, std::string& convertito) {
    // Only a plain name reaches iconv_open: no "//" suffix that changes how it converts.
    if (charset.empty() || charset.size() > 40) return false;
    for (const char c : charset) {
        const bool ammesso = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ammesso) return false;
    }
    const iconv_t conversione = iconv_open("UTF-8", charset.c_str());
    // iconv_open's failure value is (iconv_t)-1, an integer made a pointer by its API.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (conversione == reinterpret_cast<iconv_t>(-1)) return false;
    std::string ingresso(testo);
    char* da = ingresso.data();
    std::size_t restanti = ingresso.size();
    convertito.assign(ingresso.size() * 4 + 16, '\0');
    std::size_t scritti = 0;
    bool riuscito = true;
    // The last round, with no input, ends a stateful set's shift sequence.
    for (bool fine = false; riuscito && !fine;) {
        char* a = convertito.data() + scritti;
        std::size_t spazio = convertito.size() - scritti;
        const bool tutto = restanti == 0;
        const std::size_t esito =
            tutto ? iconv(conversione, nullptr, nullptr, &a, &spazio)
                  : iconv(conversione, &da, &restanti, &a, &spazio);
        scritti = convertito.size() - spazio;
        if (esito != static_cast<std::size_t>(-1)) {
            fine = tutto;
        } else if (errno == E2BIG) {
            convertito.resize(convertito.size() * 2);
        } else {
            riuscito = false;
        }
    }
    iconv_close(conversione);
    convertito.resize(scritti);
    return riuscito;
}

bool daCodificaConsole(std::string_view valore, std::string& convertito) {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const std::string codifica = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (codifica == "UTF-8" || codifica == "ANSI_X3.4-1968" || codifica == "US-ASCII")
        return false;
    const iconv_t conversione = iconv_open("UTF-8", codifica.c_str());
    // iconv_open's failure value is (iconv_t)-1, an integer made a pointer by its API.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (conversione == reinterpret_cast<iconv_t>(-1)) return false;
    std::string ingresso(valore);
    convertito.assign(ingresso.size() * 4 + 4, '\0');
    char* da = ingresso.data();
    std::size_t restanti = ingresso.size();
    char* a = convertito.data();
    std::size_t spazio = convertito.size();
    const bool riuscito = iconv(conversione, &da, &restanti, &a, &spazio) != static_cast<std::size_t>(-1);
    iconv_close(conversione);
    if (!riuscito) return false;
    convertito.resize(convertito.size() - spazio);
    return true;
}
