// The book's locks on Windows: LockFileEx on the first byte of the lock file. The lock
// belongs to the handle, so that two owners in one program exclude each other as two
// programs do, and the system drops it when the handle is closed, by the holder or by its
// end; the file goes with its last handle.

#include <windows.h>

#include <new>
#include <string>

#include "storage/blocco.h"

namespace {

// The name in UTF-16, from the console's code page in which names arrive (as the file
// layer turns them).
std::wstring largo(const std::string& nome) {
    if (nome.empty()) return {};
    const UINT pagina = GetConsoleCP() == 0 ? CP_ACP : GetConsoleCP();
    const int n =
        MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), nullptr, 0);
    std::wstring risultato(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, 0, nome.data(), static_cast<int>(nome.size()), risultato.data(), n);
    return risultato;
}

HANDLE comeManiglia(std::intptr_t valore) { return reinterpret_cast<HANDLE>(valore); }

}  // namespace

BloccoRubrica::BloccoRubrica(const std::string& nomeRubrica, TipoBlocco tipo)
    : file(nomeFileBlocco(nomeRubrica, tipo)) {}

BloccoRubrica::~BloccoRubrica() { rilascia(); }

EsitoBlocco BloccoRubrica::prendi(std::chrono::milliseconds attesa) {
    if (maniglia != -1) return EsitoBlocco::Preso;
    if (file.find('\0') != std::string::npos) return EsitoBlocco::Impossibile;
    const bool senzaLimite = attesa.count() < 0;
    const ULONGLONG fine = GetTickCount64() + static_cast<ULONGLONG>(senzaLimite ? 0 : attesa.count());
    const auto finita = [&] { return !senzaLimite && GetTickCount64() >= fine; };
    HANDLE h = INVALID_HANDLE_VALUE;
    try {
        const std::wstring nome = largo(file);
        // Deleted when its last handle closes, so that no lock file stays beside the book.
        // While a file marked so waits for its last handle (a writer that waits on it, which
        // then holds the lock) it cannot be opened, nor can its attributes be read: the lock
        // is held, and the wait goes on as for a held lock. A name refused otherwise (a
        // folder the user may not write in) cannot be locked.
        for (;;) {
            h = CreateFileW(nome.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
            if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
            const bool inUscita = GetFileAttributesW(nome.c_str()) == INVALID_FILE_ATTRIBUTES &&
                                  GetLastError() == ERROR_ACCESS_DENIED;
            if (!inUscita) return EsitoBlocco::Impossibile;
            if (finita()) return EsitoBlocco::Occupato;
            Sleep(20);
        }
    } catch (const std::bad_alloc&) {
        return EsitoBlocco::Impossibile;
    }
    if (h == INVALID_HANDLE_VALUE) return EsitoBlocco::Impossibile;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return EsitoBlocco::Impossibile;
    }
    for (;;) {
        OVERLAPPED primo{};
        const DWORD modo = LOCKFILE_EXCLUSIVE_LOCK | (senzaLimite ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (LockFileEx(h, modo, 0, 1, 0, &primo)) {
            maniglia = reinterpret_cast<std::intptr_t>(h);
            return EsitoBlocco::Preso;
        }
        const bool occupato = GetLastError() == ERROR_LOCK_VIOLATION;
        if (!occupato || finita()) {
            CloseHandle(h);
            return occupato ? EsitoBlocco::Occupato : EsitoBlocco::Impossibile;
        }
        Sleep(20);
    }
}

void BloccoRubrica::rilascia() {
    if (maniglia == -1) return;
    CloseHandle(comeManiglia(maniglia));  // closing the handle releases the lock
    maniglia = -1;
}
