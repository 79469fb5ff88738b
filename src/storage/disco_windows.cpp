// Files on Windows. Names arrive as bytes in the console's code page and are turned into
// UTF-16 for the wide API. Text is written with CR LF line ends, as the C runtime's text
// mode would; reading is binary, and the parser drops the CR before each line feed.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/disco.h"

namespace {

std::wstring largo(const std::string& nome) {
    UINT pagina = GetConsoleCP();
    if (pagina == 0) pagina = CP_ACP;
    if (nome.empty()) return {};
    const int n = MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), nullptr, 0);
    std::wstring risultato(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), risultato.data(), n);
    return risultato;
}

class Maniglia {
public:
    explicit Maniglia(HANDLE h) : h(h) {}
    ~Maniglia() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Maniglia(const Maniglia&) = delete;
    Maniglia& operator=(const Maniglia&) = delete;
    HANDLE get() const { return h; }
    bool chiudi() {
        const bool esito = CloseHandle(h) != 0;
        h = INVALID_HANDLE_VALUE;
        return esito;
    }

private:
    HANDLE h;
};

bool scriviTutto(HANDLE h, std::string_view testo) {
    while (!testo.empty()) {
        const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(testo.size(), 1u << 30));
        DWORD scritti = 0;
        if (!WriteFile(h, testo.data(), parte, &scritti, nullptr) || scritti == 0) return false;
        testo.remove_prefix(scritti);
    }
    return true;
}

// Text written through a fixed buffer in large blocks, every line feed as CR LF.
class ScritturaTesto {
public:
    explicit ScritturaTesto(HANDLE h) : h(h), blocco(new char[dimensione]) {}

    bool aggiungi(std::string_view testo) {
        for (auto lf = testo.find('\n'); lf != std::string_view::npos; lf = testo.find('\n')) {
            if (!metti(testo.substr(0, lf)) || !metti("\r\n")) return false;
            testo.remove_prefix(lf + 1);
        }
        return metti(testo);
    }

    // Writes what the buffer still holds.
    bool svuota() {
        const bool riuscito = scriviTutto(h, std::string_view(blocco.get(), usati));
        usati = 0;
        return riuscito;
    }

private:
    static constexpr std::size_t dimensione = std::size_t{1} << 18;

    bool metti(std::string_view testo) {
        while (!testo.empty()) {
            const std::size_t n = std::min(testo.size(), dimensione - usati);
            std::memcpy(blocco.get() + usati, testo.data(), n);
            usati += n;
            testo.remove_prefix(n);
            if (usati == dimensione && !svuota()) return false;
        }
        return true;
    }

    HANDLE h;
    std::unique_ptr<char[]> blocco;
    std::size_t usati = 0;
};

bool scriviTesto(HANDLE h, const Produttore& produttore) {
    ScritturaTesto scrittura(h);
    return produttore([&](std::string_view pezzo) { return scrittura.aggiungi(pezzo); }) &&
           scrittura.svuota() && FlushFileBuffers(h) != 0;
}

std::wstring cartellaDi(const std::wstring& percorso) {
    const auto barra = percorso.find_last_of(L"/\\");
    if (barra == std::wstring::npos) return L".";
    return percorso.substr(0, barra + 1);
}

}  // namespace

std::string_view separatoriCartella() { return "/\\:"; }

bool leggiTutto(const std::string& nome, std::string& contenuto) {
    Maniglia h(CreateFileW(largo(nome).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    contenuto.clear();
    char blocco[1 << 16];
    for (;;) {
        DWORD letti = 0;
        if (!ReadFile(h.get(), blocco, sizeof blocco, &letti, nullptr)) return false;
        if (letti == 0) break;
        contenuto.append(blocco, letti);
    }
    return h.chiudi();
}

bool fileLeggibile(const std::string& nome) {
    const std::wstring w = largo(nome);
    const DWORD attributi = GetFileAttributesW(w.c_str());
    if (attributi == INVALID_FILE_ATTRIBUTES || (attributi & FILE_ATTRIBUTE_DIRECTORY)) return false;
    Maniglia h(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.get() != INVALID_HANDLE_VALUE;
}

bool creaFileVuoto(const std::string& nome) {
    Maniglia h(CreateFileW(largo(nome).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.get() != INVALID_HANDLE_VALUE && h.chiudi();
}

bool sostituisciFile(const std::string& nome, const Produttore& produttore) {
    const std::wstring destinazione = largo(nome);
    wchar_t temporaneo[MAX_PATH + 1];
    if (GetTempFileNameW(cartellaDi(destinazione).c_str(), L"rub", 0, temporaneo) == 0) return false;
    bool riuscito = false;
    {
        Maniglia h(CreateFileW(temporaneo, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        riuscito = h.get() != INVALID_HANDLE_VALUE && scriviTesto(h.get(), produttore);
        riuscito = (h.get() != INVALID_HANDLE_VALUE && h.chiudi()) && riuscito;
    }
    riuscito = riuscito && MoveFileExW(temporaneo, destinazione.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!riuscito) DeleteFileW(temporaneo);
    return riuscito;
}

EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore) {
    const std::wstring w = largo(nome);
    Maniglia h(CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS
                   ? EsitoNuovo::Esiste
                   : EsitoNuovo::Errore;
    bool riuscito = scriviTesto(h.get(), produttore);
    riuscito = h.chiudi() && riuscito;
    if (riuscito) return EsitoNuovo::Scritto;
    DeleteFileW(w.c_str());
    return EsitoNuovo::Errore;
}

bool stessoFile(const std::string& primo, const std::string& secondo) {
    auto identita = [](const std::string& nome, BY_HANDLE_FILE_INFORMATION& info) {
        Maniglia h(CreateFileW(largo(nome).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h.get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h.get(), &info) != 0;
    };
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return identita(primo, a) && identita(secondo, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}
