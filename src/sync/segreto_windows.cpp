/*
 * Finds the netrc path and asks for a password at a Windows console. Both functions work in UTF-16
 * and convert at the end: the path to the ANSI code page, the password to UTF-8. The console mode
 * is saved before it is changed, and each way out of the key loop passes through its restoring.
 */
#include "sync/credenziali.h"

#include <windows.h>

#include <iostream>

std::string fileNetrc() {
    const wchar_t* casa = _wgetenv(L"USERPROFILE");
    if (casa == nullptr || *casa == L'\0') return {};
    const std::wstring nome = std::wstring(casa) + L"\\_netrc";
    // With length -1 the count includes the terminator: a 10-character ASCII path gives n = 11 and
    // a string of 10.
    const int n = WideCharToMultiByte(CP_ACP, 0, nome.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string uscita(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, nome.c_str(), -1, uscita.data(), n, nullptr, nullptr);
    return uscita;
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
