#include "sync/credenziali.h"

#include <windows.h>

#include <iostream>

namespace {

// `nome` in the code page that the storage's files take their names in (the console's,
// else the system's), into `uscita`; false when a character of it is not in that page.
bool nomeInPagina(const std::wstring& nome, std::string& uscita) {
    UINT pagina = GetConsoleCP();
    if (pagina == 0) pagina = CP_ACP;
    // No best fit: a letter the page lacks must not become another that names another file.
    const DWORD modo = pagina == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL perso = FALSE;
    BOOL* controllo = pagina == CP_UTF8 ? nullptr : &perso;
    const int n = WideCharToMultiByte(pagina, modo, nome.data(), static_cast<int>(nome.size()),
                                      nullptr, 0, nullptr, controllo);
    if (n <= 0 || perso) return false;
    uscita.assign(static_cast<std::size_t>(n), '\0');
    return WideCharToMultiByte(pagina, modo, nome.data(), static_cast<int>(nome.size()),
                               uscita.data(), n, nullptr, controllo) == n &&
           !perso;
}

}  // namespace

std::string fileNetrc() {
    const wchar_t* casa = _wgetenv(L"USERPROFILE");
    if (casa == nullptr || *casa == L'\0') return {};
    std::string nome;
    if (nomeInPagina(std::wstring(casa) + L"\\_netrc", nome)) return nome;
    // A folder with a letter the page lacks: its short name, where the volume keeps one.
    const DWORD n = GetShortPathNameW(casa, nullptr, 0);
    if (n == 0) return {};
    std::wstring corto(n, L'\0');
    const DWORD scritti = GetShortPathNameW(casa, corto.data(), n);
    if (scritti == 0 || scritti >= n) return {};
    corto.resize(scritti);
    return nomeInPagina(corto + L"\\_netrc", nome) ? nome : std::string();
}

bool chiediPassword(const std::string& domanda, std::string& password) {
    password.clear();
    HANDLE ingresso = GetStdHandle(STD_INPUT_HANDLE);
    DWORD prima = 0;
    // GetConsoleMode fails when input is redirected, so nothing is asked then.
    if (ingresso == INVALID_HANDLE_VALUE || !GetConsoleMode(ingresso, &prima)) return false;
    std::cerr << domanda << std::flush;
    // Key by key, without echo and without Ctrl-C ending the program, which is read here.
    SetConsoleMode(ingresso, prima & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                         ENABLE_PROCESSED_INPUT));
    std::wstring largo;
    bool data = false;
    for (;;) {
        wchar_t c = 0;
        DWORD letti = 0;
        if (!ReadConsoleW(ingresso, &c, 1, &letti, nullptr) || letti == 0) break;
        if (c == L'\r' || c == L'\n') {
            data = true;
            break;
        }
        if (c == 3 || (c == 26 && largo.empty())) break;  // Ctrl-C, Ctrl-Z
        if (c == 8) {
            if (!largo.empty()) largo.pop_back();
        } else {
            largo += c;
        }
    }
    SetConsoleMode(ingresso, prima);
    std::cerr << '\n';
    // Enter alone gives true with an empty password; the conversion is skipped because
    // WideCharToMultiByte rejects a zero length.
    if (data && !largo.empty()) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()),
                                          nullptr, 0, nullptr, nullptr);
        password.assign(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()),
                            password.data(), n, nullptr, nullptr);
    }
    std::fill(largo.begin(), largo.end(), L'\0');
    return data;
}
