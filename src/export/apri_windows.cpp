// Handing a file to the desktop on Windows: ShellExecuteW with the "open" verb on the export
// name, which always ends in ".csv" or ".xml"; no command interpreter is involved. The name is
// converted from the console's code page (the ANSI one without a console).

#include "export/apri.h"

// windows.h first: shellapi.h relies on its declarations.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string_view>

namespace {

UINT paginaConsole() {
    const UINT pagina = GetConsoleCP();
    return pagina != 0 ? pagina : CP_ACP;
}

std::wstring largo(std::string_view testo, UINT pagina, DWORD opzioni) {
    if (testo.empty()) return {};
    const int n = MultiByteToWideChar(pagina, opzioni, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring risultato(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, opzioni, testo.data(), static_cast<int>(testo.size()),
                        risultato.data(), n);
    return risultato;
}

}  // namespace

void apriConApplicazione(const std::string& nome) {
    const std::wstring file = largo(nome, paginaConsole(), 0);
    // The association may be served by a shell extension, which needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
}
