/*
 * Looks up a host's login and password in netrc text, and gives the host helpers that go with it:
 * one strips the port from a host, the other tells whether a host is the loopback. The lookup
 * first splits the text into words, then groups the words into entries, then picks the first entry
 * that fits the host and the user asked for. Nothing is kept between calls, and no file or network
 * is touched here.
 */
#include "sync/credenziali.h"

#include <vector>

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and bytes of UTF-8 pass
// unchanged.
char minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ugualiSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscola(a[i]) != minuscola(b[i])) return false;
    return true;
}

// The file's words: blanks separate them; a word in double quotes may hold blanks and
// backslash escapes. A "#" where a word would start begins a comment to the end of its line
// ("#" inside a word or a quoted one is the character itself). A "macdef" block (up to an
// empty line) gives no words.
std::vector<std::string> parole(std::string_view testo) {
    std::vector<std::string> uscita;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < testo.size()) {
        if (blank(testo[i])) {
            ++i;
            continue;
        }
        if (testo[i] == '#') {
            const std::size_t fine = testo.find('\n', i);
            // Without a final newline the comment runs to the end of the text, which ends the
            // loop.
            i = fine == std::string_view::npos ? testo.size() : fine + 1;
            continue;
        }
        std::string parola;
        if (testo[i] == '"') {
            for (++i; i < testo.size() && testo[i] != '"'; ++i) {
                if (testo[i] == '\\' && i + 1 < testo.size()) {
                    ++i;
                    parola += testo[i] == 'n' ? '\n' : testo[i] == 'r' ? '\r' : testo[i] == 't' ? '\t' : testo[i];
                } else {
                    parola += testo[i];
                }
            }
            // Steps over the closing quote. When the quote is never closed, i ends one past the
            // size, which the loop's test still takes as the end.
            ++i;
        } else {
            while (i < testo.size() && !blank(testo[i])) parola += testo[i++];
        }
        if (parola == "macdef") {
            // The search starts right after the word itself, so the macro's name and body are
            // skipped up to and including the empty line.
            const std::size_t fine = testo.find("\n\n", i);
            i = fine == std::string_view::npos ? testo.size() : fine + 2;
            continue;
        }
        uscita.push_back(std::move(parola));
    }
    return uscita;
}

}  // namespace

// Succeeds only with an entry that has a password; on false `credenziali` is left as it came. An
// empty user accepts any login and is filled from the entry, while a given one must match exactly,
// case included.
bool cercaNetrc(std::string_view testo, const std::string& host, Credenziali& credenziali) {
    std::string& utente = credenziali.utente;
    const std::vector<std::string> w = parole(testo);
    // Each entry: its machine (empty for default), login and password.
    struct Voce {
        bool predefinita = false;
        std::string macchina;
        std::string login;
        std::string password;
        bool conPassword = false;
    };
    std::vector<Voce> voci;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "machine" && i + 1 < w.size()) {
            voci.push_back({false, w[++i], {}, {}, false});
        } else if (w[i] == "default") {
            voci.push_back({true, {}, {}, {}, false});
        } else if (voci.empty()) {
            // Words ahead of the first machine or default belong to no entry; this test also keeps
            // voci.back() below from running on an empty vector.
            continue;
        } else if ((w[i] == "login" || w[i] == "user") && i + 1 < w.size()) {
            voci.back().login = w[++i];
        } else if (w[i] == "password" && i + 1 < w.size()) {
            voci.back().password = w[++i];
            voci.back().conPassword = true;
        } else if (w[i] == "account" && i + 1 < w.size()) {
            // The account's value is skipped so that it cannot be read as a keyword.
            ++i;
        }
    }
    const auto adatta = [&](const Voce& v) {
        return v.conPassword && (utente.empty() || v.login == utente);
    };
    // Named machines are tried before any default, wherever the default stands in the text; within
    // each pass the first fitting entry wins.
    for (const bool predefinita : {false, true}) {
        for (const Voce& v : voci) {
            if (v.predefinita != predefinita) continue;
            if (!predefinita && !ugualiSenzaMaiuscole(v.macchina, host)) continue;
            if (!adatta(v)) continue;
            if (utente.empty()) utente = v.login;
            credenziali.password = v.password;
            return true;
        }
    }
    return false;
}

std::string senzaPorta(std::string_view hostPorta) {
    if (hostPorta.starts_with("[")) {
        const std::size_t chiusa = hostPorta.find(']');
        return std::string(hostPorta.substr(1, chiusa == std::string_view::npos ? std::string_view::npos : chiusa - 1));
    }
    // With no colon rfind gives npos, and substr then keeps the whole host.
    return std::string(hostPorta.substr(0, hostPorta.rfind(':')));
}

bool hostLocale(std::string_view host) {
    if (ugualiSenzaMaiuscole(host, "localhost") || host == "::1") return true;
    // Four decimal parts of 0 to 255, the first 127; other spellings of an address are not
    // judged, so they count as another host.
    int parte = 0;
    std::size_t i = 0;
    for (; parte < 4; ++parte) {
        std::size_t cifre = 0;
        unsigned valore = 0;
        // Stops after three digits: in "127.0.0.1234" the last part reads 123, and the 4 left over
        // fails the final test.
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && cifre < 3) {
            valore = valore * 10 + static_cast<unsigned>(host[i] - '0');
            ++i;
            ++cifre;
        }
        if (cifre == 0 || valore > 255 || (parte == 0 && valore != 127)) return false;
        if (parte < 3) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
    }
    // Anything after the fourth part, such as a trailing dot or a port, makes it another host.
    return i == host.size();
}
