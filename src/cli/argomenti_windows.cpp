// The command line on Windows comes from the wide API, whatever the ANSI code page can
// hold; each argument is then turned into the console's code page (the ANSI one without a
// console), as a name typed at the console arrives, so that the file functions turn it
// back into the same UTF-16 name. A character that code page lacks becomes its default
// character, as it would when typed.

#include <windows.h>
// shellapi.h needs what windows.h defines.
#include <shellapi.h>

#include "cli/linea_comando.h"

std::vector<std::string> argomentiProgramma(int, char**) {
    UINT pagina = GetConsoleCP();
    if (pagina == 0) pagina = CP_ACP;
    int quanti = 0;
    wchar_t** larghi = CommandLineToArgvW(GetCommandLineW(), &quanti);
    std::vector<std::string> argomenti;
    if (larghi == nullptr) return argomenti;
    for (int i = 1; i < quanti; ++i) {
        const int lunghezza = static_cast<int>(wcslen(larghi[i]));
        std::string argomento;
        if (lunghezza > 0) {
            const int n =
                WideCharToMultiByte(pagina, 0, larghi[i], lunghezza, nullptr, 0, nullptr, nullptr);
            argomento.resize(static_cast<std::size_t>(n));
            WideCharToMultiByte(pagina, 0, larghi[i], lunghezza, argomento.data(), n, nullptr,
                                nullptr);
        }
        argomenti.push_back(std::move(argomento));
    }
    LocalFree(larghi);
    return argomenti;
}
