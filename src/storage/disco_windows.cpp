// Files on Windows. Names arrive as bytes in the console's code page and are turned into
// UTF-16 for the wide API. Text is written with CR LF line ends, as the C runtime's text
// mode would; reading is binary, and the parser drops the CR before each line feed.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "storage/disco.h"
#include "storage/scrittura.h"

namespace {

UINT paginaNomi() {
    const UINT pagina = GetConsoleCP();
    return pagina == 0 ? CP_ACP : pagina;
}

std::wstring largo(const std::string& nome) {
    if (nome.empty()) return {};
    const UINT pagina = paginaNomi();
    const int n = MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), nullptr, 0);
    std::wstring risultato(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), risultato.data(), n);
    return risultato;
}

// A wide name as the bytes the user types and sees: the console's code page.
std::string stretto(const std::wstring& nome) {
    if (nome.empty()) return {};
    const UINT pagina = paginaNomi();
    const int n = WideCharToMultiByte(pagina, 0, nome.data(), static_cast<int>(nome.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string risultato(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(pagina, 0, nome.data(), static_cast<int>(nome.size()), risultato.data(), n,
                        nullptr, nullptr);
    return risultato;
}

// The names Windows gives to devices in every folder, whatever their case and extension,
// and with any colons after them ("NUL:", "nul.txt:"): CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 (and the console's CONIN$ and CONOUT$).
bool nomeDiDispositivo(std::string nome) {
    while (!nome.empty() && nome.back() == ':') nome.pop_back();
    const auto separatore = nome.find_last_of("/\\:");
    std::string base = nome.substr(separatore == std::string::npos ? 0 : separatore + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();  // Windows drops them
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* dispositivo : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (base == dispositivo) return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
           base[3] >= '1' && base[3] <= '9';
}

// A name that can stand for a book: no zero byte (which would cut it short on its way to
// the system) and no device.
bool nomeValido(const std::string& nome) {
    return nome.find('\0') == std::string::npos && !nomeDiDispositivo(nome);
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

// The place `dove` in a file, as an OVERLAPPED gives it to a read or a write.
OVERLAPPED posto(std::uint64_t dove) {
    OVERLAPPED p{};
    p.Offset = static_cast<DWORD>(dove);
    p.OffsetHigh = static_cast<DWORD>(dove >> 32);
    return p;
}

// Writes `testo` whole into `h`: where the file stands or, when `dove` is given, from the
// byte `*dove` on (which then moves past it). False when a write fails.
bool scriviTutto(HANDLE h, std::string_view testo, std::uint64_t* dove = nullptr) {
    while (!testo.empty()) {
        const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(testo.size(), 1u << 30));
        DWORD scritti = 0;
        OVERLAPPED p = posto(dove == nullptr ? 0 : *dove);
        if (!WriteFile(h, testo.data(), parte, &scritti, dove == nullptr ? nullptr : &p) ||
            scritti == 0)
            return false;
        testo.remove_prefix(scritti);
        if (dove != nullptr) *dove += scritti;
    }
    return true;
}

ScritturaTesto scritturaSu(HANDLE h, Righe righe) {
    return {[h](std::string_view blocco) { return scriviTutto(h, blocco); }, righe};
}

bool scriviTesto(HANDLE h, const Produttore& produttore, Righe righe = Righe::Testo) {
    return scritturaSu(h, righe).scriviTutto(produttore);
}

// The folder part of a path, with its separator: split at the last "/", "\\" or ":", so that
// "D:rubrica.txt" stands in the current folder of drive D:, as the system reads it.
std::wstring cartellaDi(const std::wstring& percorso) {
    const auto barra = percorso.find_last_of(L"/\\:");
    if (barra == std::wstring::npos) return L".";
    return percorso.substr(0, barra + 1);
}

IdentitaFile identitaDa(const BY_HANDLE_FILE_INFORMATION& info) {
    IdentitaFile identita;
    identita.dispositivo = info.dwVolumeSerialNumber;
    identita.numero = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identita.dimensione =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identita.modificato = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return identita;
}

// The identity of an open handle, when it is a regular file on a disk (no folder, pipe,
// console or other device).
bool identitaDi(HANDLE h, IdentitaFile& identita) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    identita = identitaDa(info);
    return true;
}

// Opens `nome`, to read it or (with no access) to ask about it, when it is a regular file.
HANDLE apriRegolare(const std::string& nome, DWORD accesso, IdentitaFile& identita) {
    if (!nomeValido(nome)) return INVALID_HANDLE_VALUE;
    const std::wstring w = largo(nome);
    const DWORD attributi = GetFileAttributesW(w.c_str());
    if (attributi == INVALID_FILE_ATTRIBUTES || (attributi & FILE_ATTRIBUTE_DIRECTORY))
        return INVALID_HANDLE_VALUE;
    HANDLE h =
        CreateFileW(w.c_str(), accesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && !identitaDi(h, identita)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The file a name finally stands for, symbolic links followed, so that replacing it keeps
// the links; the name itself when it cannot be resolved (not there yet).
std::wstring destinazioneReale(const std::wstring& nome) {
    Maniglia h(CreateFileW(nome.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return nome;
    std::wstring percorso(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(
            h.get(), percorso.data(), static_cast<DWORD>(percorso.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return nome;
        if (n < percorso.size()) {
            percorso.resize(n);
            return percorso;
        }
        percorso.resize(n);
    }
}

// A temporary file that is deleted when it goes out of scope, however that happens, unless
// it was given its final name.
class Temporaneo {
public:
    explicit Temporaneo(const std::wstring& cartella) {
        wchar_t nome[MAX_PATH + 1];
        if (GetTempFileNameW(cartella.c_str(), L"rub", 0, nome) != 0) percorso = nome;
    }
    ~Temporaneo() {
        if (!percorso.empty()) DeleteFileW(percorso.c_str());
    }
    Temporaneo(const Temporaneo&) = delete;
    Temporaneo& operator=(const Temporaneo&) = delete;
    bool creato() const { return !percorso.empty(); }
    const wchar_t* get() const { return percorso.c_str(); }
    void tieni() { percorso.clear(); }

    // Writes the text `produttore` gives into the file and flushes it to disk.
    bool scrivi(const Produttore& produttore, Righe righe = Righe::Testo) const {
        return scrivi([&](HANDLE h) { return scriviTesto(h, produttore, righe); });
    }

    // Opens the file for writing, has `scrittura` write into it, and flushes it to disk.
    bool scrivi(const std::function<bool(HANDLE)>& scrittura) const {
        Maniglia h(CreateFileW(percorso.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        bool riuscito = h.get() != INVALID_HANDLE_VALUE && scrittura(h.get()) &&
                        FlushFileBuffers(h.get()) != 0;
        return (h.get() != INVALID_HANDLE_VALUE && h.chiudi()) && riuscito;
    }

private:
    std::wstring percorso;
};

}  // namespace

// Every line feed as CR LF, as the C runtime's text mode writes it.
bool ScritturaTesto::aggiungiRighe(std::string_view testo) {
    for (auto lf = testo.find('\n'); lf != std::string_view::npos; lf = testo.find('\n')) {
        if (!metti(testo.substr(0, lf)) || !metti("\r\n")) return false;
        testo.remove_prefix(lf + 1);
    }
    return metti(testo);
}

std::string_view separatoriCartella() { return "/\\:"; }

namespace {

// Reads from `h` to its end into `contenuto`, byte for byte, in memory never cleared,
// starting with room for `attesi` bytes: one more than a file's size, so that the read that
// finds the end finds it at once; a file that grew meanwhile is read whole into a larger
// block. The end of a pipe whose writer closed it is its end. False when a read fails.
bool leggiFinoInFondo(HANDLE h, Tampone& contenuto, std::size_t attesi) {
    Tampone letto(attesi > 0 ? attesi : 65536);
    std::size_t usati = 0;
    for (;;) {
        if (usati == letto.capacity()) {
            Tampone piu(letto.capacity() * 2);
            std::memcpy(piu.data(), letto.data(), usati);
            letto = std::move(piu);
        }
        const std::size_t libero = std::min<std::size_t>(letto.capacity() - usati, 1u << 30);
        DWORD letti = 0;
        if (!ReadFile(h, letto.data() + usati, static_cast<DWORD>(libero), &letti, nullptr)) {
            if (GetLastError() != ERROR_BROKEN_PIPE) return false;
            break;
        }
        if (letti == 0) break;
        usati += letti;
    }
    letto.ridimensiona(usati);
    contenuto = std::move(letto);
    return true;
}

bool leggiFinoInFondo(HANDLE h, std::string& contenuto, std::size_t attesi) {
    Tampone letto;
    if (!leggiFinoInFondo(h, letto, attesi)) return false;
    contenuto.assign(letto.data(), letto.size());
    return true;
}

}  // namespace

// Read whole here, then handed on.
bool leggiTutto(const std::string& nome, Tampone& contenuto, IdentitaFile* identita,
                const ManMano& avanza) {
    IdentitaFile letta;
    Maniglia h(apriRegolare(nome, GENERIC_READ, letta));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    if (identita != nullptr) *identita = letta;
    const std::size_t dimensione =
        letta.dimensione > 0 ? static_cast<std::size_t>(letta.dimensione) + 1 : 0;
    if (!leggiFinoInFondo(h.get(), contenuto, dimensione) || !h.chiudi()) return false;
    (void)avanza(contenuto.size(), true);
    return true;
}

bool leggiAPezzi(const std::string& nome, const std::function<bool(const Fonte&)>& uso) {
    IdentitaFile letta;
    Maniglia h(apriRegolare(nome, GENERIC_READ, letta));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    return uso([&h](char* dove, std::size_t quanti) -> std::ptrdiff_t {
        DWORD letti = 0;
        const auto chiesti = static_cast<DWORD>(std::min<std::size_t>(quanti, 1u << 30));
        if (!ReadFile(h.get(), dove, chiesti, &letti, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<std::ptrdiff_t>(letti);
    });
}

bool leggiDaOgniParte(const std::string& nome,
                      const std::function<bool(std::uint64_t dimensione, const FonteDa&)>& uso) {
    IdentitaFile letta;
    Maniglia h(apriRegolare(nome, GENERIC_READ, letta));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    return uso(letta.dimensione, [&h](std::uint64_t dove, char* in, std::size_t quanti) -> std::ptrdiff_t {
        OVERLAPPED p = posto(dove);
        DWORD letti = 0;
        const auto chiesti = static_cast<DWORD>(std::min<std::size_t>(quanti, 1u << 30));
        if (!ReadFile(h.get(), in, chiesti, &letti, &p))
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        return static_cast<std::ptrdiff_t>(letti);
    });
}

bool leggiIngresso(std::string& contenuto) {
    const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    return leggiFinoInFondo(h, contenuto, 0);
}

bool fileLeggibile(const std::string& nome) {
    IdentitaFile identita;
    const Maniglia h(apriRegolare(nome, GENERIC_READ, identita));
    return h.get() != INVALID_HANDLE_VALUE;
}

bool creaFileVuoto(const std::string& nome, IdentitaFile* identita) {
    if (!nomeValido(nome)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    Maniglia h(CreateFileW(largo(nome).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    if (identita != nullptr) identitaDi(h.get(), *identita);
    return h.chiudi();
}

bool identitaFile(const std::string& nome, IdentitaFile& identita) {
    IdentitaFile trovata;
    const Maniglia h(apriRegolare(nome, 0, trovata));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    identita = trovata;
    return true;
}

std::vector<std::string> cartelleDiRiserva() {
    std::vector<std::string> cartelle;
    const wchar_t* profilo = _wgetenv(L"USERPROFILE");
    if (profilo != nullptr && *profilo != L'\0') {
        std::wstring cartella(profilo);
        if (cartella.back() != L'\\' && cartella.back() != L'/') cartella += L'\\';
        cartelle.push_back(stretto(cartella));
    }
    wchar_t temporanea[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, temporanea);
    if (n > 0 && n <= MAX_PATH + 1) cartelle.push_back(stretto(std::wstring(temporanea, n)));
    return cartelle;
}

namespace {

// sostituisciFile, the text written into the temporary file by `scrittura`.
bool sostituisci(const std::string& nome, const std::function<bool(HANDLE)>& scrittura,
                 IdentitaFile* identita) {
    if (!nomeValido(nome)) return false;
    const std::wstring destinazione = destinazioneReale(largo(nome));
    const DWORD attributi = GetFileAttributesW(destinazione.c_str());
    const bool esiste = attributi != INVALID_FILE_ATTRIBUTES;
    if (esiste && (attributi & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // A read-only file is not replaced: a plain write would have been refused.
    if (esiste && (attributi & FILE_ATTRIBUTE_READONLY)) return false;
    Temporaneo temporaneo(cartellaDi(destinazione));
    if (!temporaneo.creato() || !temporaneo.scrivi(scrittura)) return false;
    // ReplaceFileW gives the new text the old file's access list, attributes and creation
    // time; the attributes go on the new file first as well, for the systems whose
    // ReplaceFileW is only a rename. A book that is not there yet is simply moved into place.
    constexpr DWORD tenuti = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (esiste && (attributi & tenuti) != 0 &&
        !SetFileAttributesW(temporaneo.get(), attributi & tenuti))
        return false;
    const bool riuscito =
        esiste ? ReplaceFileW(destinazione.c_str(), temporaneo.get(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
               : MoveFileExW(temporaneo.get(), destinazione.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!riuscito) return false;
    temporaneo.tieni();
    // Read by name once it is in place: ReplaceFileW may hand the new file parts of the old
    // one's identity, so what the temporary file was is not what the book now is.
    if (identita != nullptr) identitaFile(nome, *identita);
    return true;
}

}  // namespace

bool sostituisciFile(const std::string& nome, const Produttore& produttore, Righe righe,
                     IdentitaFile* identita) {
    return sostituisci(
        nome,
        [&](HANDLE h) { return scriviTesto(h, produttore, righe); },
        identita);
}

bool righeComeScritte() { return false; }

bool sostituisciFileAParti(const std::string& nome,
                           const std::function<bool(const ScriviDa&)>& produttore) {
    return sostituisci(
        nome,
        [&](HANDLE h) {
            return produttore([h](std::uint64_t dove, std::string_view testo) {
                return scriviTutto(h, testo, &dove);
            });
        },
        nullptr);
}

EsitoNuovo scriviFileNuovo(const std::string& nome, const Produttore& produttore, Accesso) {
    // A new file takes the access list of its folder, whichever is asked for.
    if (!nomeValido(nome)) return EsitoNuovo::Errore;
    const std::wstring w = largo(nome);
    // A taken name is skipped before anything is written.
    if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) return EsitoNuovo::Esiste;
    Temporaneo temporaneo(cartellaDi(w));
    if (!temporaneo.creato() || !temporaneo.scrivi(produttore)) return EsitoNuovo::Errore;
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file that took the name.
    if (MoveFileExW(temporaneo.get(), w.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD errore = GetLastError();
        return errore == ERROR_ALREADY_EXISTS || errore == ERROR_FILE_EXISTS ? EsitoNuovo::Esiste
                                                                             : EsitoNuovo::Errore;
    }
    temporaneo.tieni();
    return EsitoNuovo::Scritto;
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

bool stessoNome(const std::string& primo, const std::string& secondo) {
    return primo == secondo || (nomeValido(primo) && nomeValido(secondo) &&
                                destinazioneReale(largo(primo)) == destinazioneReale(largo(secondo)));
}

bool scriviUscita(const Produttore& produttore, Righe righe) {
    // Not through the C runtime, whose text mode would add a CR of its own to each line
    // feed; and not flushed, which a console refuses.
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    return scritturaSu(h, righe).scriviTutto(produttore);
}

std::string motivoErrore(const std::string& nome) {
    const DWORD errore = GetLastError();
    switch (errore) {
        case ERROR_PATH_NOT_FOUND: return "la cartella non esiste";
        case ERROR_ACCESS_DENIED: {
            // A folder of that name gives the same error as a permission refused.
            const DWORD attributi = GetFileAttributesW(largo(nome).c_str());
            if (attributi != INVALID_FILE_ATTRIBUTES && (attributi & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return "e' una cartella";
            return "permesso negato";
        }
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "disco pieno";
        case ERROR_WRITE_PROTECT: return "disco di sola lettura";
        case ERROR_FILENAME_EXCED_RANGE: return "nome troppo lungo";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return "nome non valido";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "esiste gia' qualcosa con questo nome";
        default: break;
    }
    char* testo = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, errore, 0, reinterpret_cast<char*>(&testo), 0, nullptr);
    std::string motivo = n > 0 && testo != nullptr ? std::string(testo, n) : "";
    if (testo != nullptr) LocalFree(testo);
    while (!motivo.empty() && (motivo.back() == '\n' || motivo.back() == '\r' ||
                               motivo.back() == ' ' || motivo.back() == '.'))
        motivo.pop_back();
    return motivo.empty() ? "errore di sistema " + std::to_string(errore) : motivo;
}

bool sostituisciFileRiservato(const std::string& nome, std::string_view contenuto,
                              const std::string& /*riferimento*/) {
    // The state gets its folder's access list, as the book beside it does.
    return sostituisciFile(nome, contenuto);
}
