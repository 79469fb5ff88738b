#pragma once

// The user name and password for a server: from the URL, the user's netrc file, or asked
// at the terminal. The program never writes them anywhere.

#include <string>
#include <string_view>

/// A user name and its password.
struct Credenziali {
    std::string utente;
    std::string password;
};

/// Looks up `host` (a name without port) in the netrc text `testo`, by curl's rules: the
/// first "machine" entry for that host (with credenziali.utente as its login, when that is
/// not empty), else a "default" entry; quoted values, comments (a "#" where a word would start,
/// to the end of its line) and "macdef" blocks understood. True
/// when an entry with a password was found: the password is set, and the user when it was
/// empty.
bool cercaNetrc(std::string_view testo, const std::string& host, Credenziali& credenziali);

/// The host of `hostPorta` ("host:8443", "[::1]:8443") without its port or brackets;
/// throws std::bad_alloc when memory runs out.
std::string senzaPorta(std::string_view hostPorta);

/// True when `host` (without port or brackets) names this machine's loopback as written:
/// "localhost", an address of 127.0.0.0/8 in four decimal parts, or "::1"; a name that
/// merely resolves there is not. Never fails.
bool hostLocale(std::string_view host);

/// The name of the user's netrc file: ~/.netrc, or %USERPROFILE%\_netrc on Windows (in the
/// code page the storage's files take their names in; the folder's short name where its
/// name has a letter outside that page); empty when the home folder is not known or, on
/// Windows, cannot be named so.
std::string fileNetrc();

/// Asks for a password at the terminal that standard input is, showing `domanda` on
/// standard error and echoing nothing; false when standard input is no terminal or the
/// user gave up (Ctrl-C, Ctrl-D, end of input).
bool chiediPassword(const std::string& domanda, std::string& password);
