// Character sets through the Windows code pages: the CHARSET name is mapped to its code page,
// and MultiByteToWideChar reads it.

#include "testo/codifica.h"

#include <windows.h>

#include <cctype>

namespace {

struct Pagina {
    const char* nome;
    UINT numero;
};

// Names in upper case without "-" or "_", as nomeSemplice makes them.
constexpr Pagina pagine[] = {
    {"UTF8", CP_UTF8},        {"USASCII", 20127},    {"ASCII", 20127},
    {"ISO88591", 28591},      {"LATIN1", 28591},     {"ISO88592", 28592},
    {"ISO88593", 28593},      {"ISO88594", 28594},   {"ISO88595", 28595},
    {"ISO88596", 28596},      {"ISO88597", 28597},   {"ISO88598", 28598},
    {"ISO88599", 28599},      {"ISO885913", 28603},  {"ISO885915", 28605},
    {"KOI8R", 20866},         {"KOI8U", 21866},      {"SHIFTJIS", 932},
    {"SJIS", 932},            {"EUCJP", 20932},      {"ISO2022JP", 50220},
    {"GB2312", 936},          {"GBK", 936},          {"GB18030", 54936},
    {"BIG5", 950},            {"EUCKR", 51949},      {"KSC56011987", 949},
    {"UTF7", CP_UTF7},        {"MACINTOSH", 10000},
};

std::string nomeSemplice(std::string_view charset) {
    std::string nome;
    for (const char c : charset) {
        if (c == '-' || c == '_') continue;
        nome += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return nome;
}

// The code page of a CHARSET name, or 0 when it has none here. "windows-1252", "CP1252",
// "IBM850" and the like carry their number.
UINT paginaDi(std::string_view charset) {
    const std::string nome = nomeSemplice(charset);
    for (const Pagina& p : pagine)
        if (nome == p.nome) return p.numero;
    for (const std::string_view prefisso : {"WINDOWS", "CP", "IBM"}) {
        if (!nome.starts_with(prefisso) || nome.size() == prefisso.size() ||
            nome.size() > prefisso.size() + 5)
            continue;
        UINT numero = 0;
        for (std::size_t i = prefisso.size(); i < nome.size(); ++i) {
            if (nome[i] < '0' || nome[i] > '9') return 0;
            numero = numero * 10 + static_cast<UINT>(nome[i] - '0');
        }
        return numero;
    }
    return 0;
}

}  // namespace

namespace {

// `testo` read in the code page `pagina`, into UTF-8; false when it is not valid there.
bool daPagina(std::string_view testo, UINT pagina, std::string& convertito) {
    convertito.clear();
    if (testo.empty()) return true;
    if (testo.size() > 0x3FFFFFFF) return false;  // beyond what the int lengths hold
    // UTF-7 and the ISO-2022 pages refuse the flag that reports invalid bytes.
    const DWORD opzioni = pagina == CP_UTF7 || (pagina >= 50220 && pagina <= 50229)
                              ? 0
                              : MB_ERR_INVALID_CHARS;
    const int n = MultiByteToWideChar(pagina, opzioni, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring largo(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, opzioni, testo.data(), static_cast<int>(testo.size()),
                        largo.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, largo.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return false;
    convertito.assign(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, largo.data(), n, convertito.data(), m, nullptr, nullptr);
    return true;
}

}  // namespace

bool daCharset(std::string_view testo, const std::string& charset, std::string& convertito) {
    const UINT pagina = paginaDi(charset);
    if (pagina == 0 || !IsValidCodePage(pagina)) return false;
    return daPagina(testo, pagina, convertito);
}

bool daCodificaConsole(std::string_view valore, std::string& convertito) {
    // Without a console, the ANSI code page.
    UINT pagina = GetConsoleCP();
    if (pagina == 0) pagina = CP_ACP;
    if (pagina == CP_UTF8) return false;
    return !valore.empty() && daPagina(valore, pagina, convertito);
}
