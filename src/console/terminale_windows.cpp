// The Windows console. Keys come from the console runtime's _getch, which delivers the
// extended keys (arrows, function keys) as a 0 or 0xE0 prefix followed by one more code;
// the screen is cleared through the console API, with no command interpreter involved.
// When standard input or output is not a console (a pipe, a file), keys and lines come from
// std::cin in text mode and nothing is printed to clear the screen.
//
// Ctrl+C, Ctrl+Break, closing the console window, logging off and shutting down reach the
// program as console control events, on a thread of their own; log-off and shutdown, since
// the program has windows (user32 is loaded), come instead as messages to a hidden window,
// whose thread answers them the same way. That thread does no more than note the event and
// wake the main thread, which is blocked in a read: it cancels the read and, on a console,
// puts an Enter key into the input. The main thread then throws FineSessione from the read,
// and the main loop writes the emergency copy. For the events after which Windows ends the
// process as soon as the handler returns (the window closed, log-off, shutdown), the handler
// does not return: the main thread ends the process once the copy is written, and Windows
// itself stops waiting after a few seconds. At a key read Ctrl+C is only a byte, 3, since
// _getch turns processed input off while it reads; that byte ends the session as the event
// would.

#include <conio.h>
#include <windows.h>

#include <exception>
#include <iostream>

#include "console/tasti.h"
#include "console/terminale.h"

namespace {

// The one piece of static state, shared with the control handler's thread: the exit status
// the event asks for (0: none yet); whether the main thread is blocked in a read that may be
// cancelled, with the lock that keeps a cancellation from reaching anything after that read;
// the main thread's handle; the event by which it says it has seen the request.
volatile LONG statoRichiesto = 0;
bool inLettura = false;
SRWLOCK bloccoLettura = SRWLOCK_INIT;
HANDLE filoPrincipale = nullptr;
HANDLE richiestaVista = nullptr;

bool console(DWORD quale) {
    DWORD modo = 0;
    return GetConsoleMode(GetStdHandle(quale), &modo) != 0;
}

// The status of a control event, as the POSIX build gives for the matching signal: Ctrl+C is
// SIGINT, Ctrl+Break SIGQUIT, the window closed SIGHUP, log-off and shutdown SIGTERM.
LONG statoEvento(DWORD evento) {
    switch (evento) {
        case CTRL_C_EVENT: return 128 + 2;
        case CTRL_BREAK_EVENT: return 128 + 3;
        case CTRL_CLOSE_EVENT: return 128 + 1;
        default: return 128 + 15;
    }
}

// Throws FineSessione when a control event has arrived, after telling its handler so.
void controllaRichiesta() {
    const LONG stato = InterlockedCompareExchange(&statoRichiesto, 0, 0);
    if (stato == 0) return;
    if (richiestaVista != nullptr) SetEvent(richiestaVista);
    throw FineSessione{static_cast<int>(stato)};
}

void segnaLettura(bool valore) {
    AcquireSRWLockExclusive(&bloccoLettura);
    inLettura = valore;
    ReleaseSRWLockExclusive(&bloccoLettura);
}

// Marks the main thread as blocked in a read that the control handler may cancel. A request
// that came before the read starts is taken here; one that comes later cancels the read.
class Lettura {
public:
    Lettura() {
        segnaLettura(true);
        try {
            controllaRichiesta();
        } catch (...) {
            segnaLettura(false);
            throw;
        }
    }
    ~Lettura() { segnaLettura(false); }
    Lettura(const Lettura&) = delete;
    Lettura& operator=(const Lettura&) = delete;
};

// An Enter key put into the console's input: it ends a pending _getch and a pending line read.
void svegliaConsole() {
    const HANDLE ingresso = GetStdHandle(STD_INPUT_HANDLE);
    DWORD modo = 0;
    if (!GetConsoleMode(ingresso, &modo)) return;
    INPUT_RECORD invio[2]{};
    for (int i = 0; i < 2; ++i) {
        invio[i].EventType = KEY_EVENT;
        invio[i].Event.KeyEvent.bKeyDown = i == 0;
        invio[i].Event.KeyEvent.wRepeatCount = 1;
        invio[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        invio[i].Event.KeyEvent.wVirtualScanCode =
            static_cast<WORD>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
        invio[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD scritti = 0;
    WriteConsoleInputW(ingresso, invio, 2, &scritti);
}

BOOL WINAPI gestoreControllo(DWORD evento) {
    InterlockedCompareExchange(&statoRichiesto, statoEvento(evento), 0);
    svegliaConsole();
    // Until the main thread has seen the request, its read is cancelled again and again: a
    // single attempt could come just before the read starts. Only a read is ever cancelled,
    // never the writing of a file.
    while (WaitForSingleObject(richiestaVista, 50) == WAIT_TIMEOUT) {
        AcquireSRWLockExclusive(&bloccoLettura);
        if (inLettura) CancelSynchronousIo(filoPrincipale);
        ReleaseSRWLockExclusive(&bloccoLettura);
    }
    if (evento == CTRL_C_EVENT || evento == CTRL_BREAK_EVENT) return TRUE;
    // Returning would end the process at once; the main thread ends it after the copy.
    Sleep(INFINITE);
    return TRUE;
}

int leggiCodice() {
    const int codice = _getch();
    controllaRichiesta();
    if (codice == EOF) throw FineSessione{1};
    return codice;
}

// Log-off and shutdown reach a program that has windows as messages to its top-level windows,
// not as console events: this hidden one answers them the way the control handler answers
// the events, and does not return from the end of the session until the main thread has
// written the copy and ended the process.
LRESULT CALLBACK finestraSessione(HWND finestra, UINT messaggio, WPARAM wParam, LPARAM lParam) {
    if (messaggio == WM_QUERYENDSESSION) return TRUE;
    if (messaggio == WM_ENDSESSION && wParam != FALSE) gestoreControllo(CTRL_LOGOFF_EVENT);
    return DefWindowProcW(finestra, messaggio, wParam, lParam);
}

DWORD WINAPI filoFinestra(LPVOID) {
    WNDCLASSW classe{};
    classe.lpfnWndProc = finestraSessione;
    classe.hInstance = GetModuleHandleW(nullptr);
    classe.lpszClassName = L"rubrica.sessione";
    if (RegisterClassW(&classe) == 0) return 0;
    if (CreateWindowExW(0, classe.lpszClassName, L"rubrica", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                        nullptr, classe.hInstance, nullptr) == nullptr)
        return 0;
    MSG messaggio;
    while (GetMessageW(&messaggio, nullptr, 0, 0) > 0) DispatchMessageW(&messaggio);
    return 0;
}

}  // namespace

void preparaTerminale() {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &filoPrincipale,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
    richiestaVista = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (filoPrincipale == nullptr || richiestaVista == nullptr) return;
    SetConsoleCtrlHandler(gestoreControllo, TRUE);
    // The window is for a session at a console, the one a log-off ends; a run through pipes
    // has none to receive it.
    if (!ingressoInterattivo()) return;
    if (const HANDLE filo = CreateThread(nullptr, 0, filoFinestra, nullptr, 0, nullptr))
        CloseHandle(filo);
}

// Standard output stays with the runtime's own buffer: Windows has no signal to interrupt a
// write, and a console window closed is a control event of its own.
void usaUscitaDiretta() {}

void ripristinaTerminale() {}

bool terminaleCompleto() { return ingressoInterattivo() && uscitaInterattiva(); }

Finestra finestra() {
    Finestra dimensioni;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        dimensioni.righe = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
        dimensioni.colonne = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return dimensioni;
}

bool conModiUtente(const std::function<bool()>& azione) { return azione(); }

std::string inModoTasti(const std::function<std::string()>& azione) { return azione(); }

bool ingressoInterattivo() { return console(STD_INPUT_HANDLE); }

bool uscitaInterattiva() { return console(STD_OUTPUT_HANDLE); }

void scriviDiretto(std::string_view testo) {
    // Here the stream never throws (see usaUscitaDiretta): a failure only marks it.
    std::cout.clear();
    std::cout.write(testo.data(), static_cast<std::streamsize>(testo.size()));
    std::cout.flush();
}

void pulisciSchermo() {
    std::cout.flush();
    const HANDLE schermo = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(schermo, &info)) return;
    const DWORD celle = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD origine{0, 0};
    DWORD scritte = 0;
    FillConsoleOutputCharacterW(schermo, L' ', celle, origine, &scritte);
    FillConsoleOutputAttribute(schermo, info.wAttributes, celle, origine, &scritte);
    SetConsoleCursorPosition(schermo, origine);
}

void scartaDigitati() {
    if (!ingressoInterattivo()) return;
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    // And what the stream had already taken from it: only its buffer, never a read that could
    // wait (ignore() would peek past the end).
    for (std::streamsize n = std::cin.rdbuf()->in_avail(); n > 0; --n) std::cin.rdbuf()->sbumpc();
}

// Reads ahead into std::cin's buffer (a whole line on a console), so that the read which
// follows finds its bytes there and the blocking happens here, where a control event can
// stop it. The time limit is not kept: nothing on Windows reads with one.
bool attendiIngresso(int) {
    std::cout.flush();
    controllaRichiesta();
    if (std::cin.rdbuf()->in_avail() <= 0) {
        Lettura lettura;
        try {
            std::cin.rdbuf()->sgetc();
        } catch (const std::exception&) {
            // The stream buffer throws on a failed read: a read cancelled by a control event,
            // or an error that the read which follows meets again and reports as the end.
        }
    }
    // An event that arrived while the bytes came still wins over them.
    controllaRichiesta();
    return true;
}

std::string leggiTastoInterattivo() {
    std::cout.flush();
    Lettura lettura;
    const int primo = leggiCodice();
    // _getch reads with processed input off, so Ctrl+C comes as its byte, not as the event.
    if (primo == 3) throw FineSessione{128 + 2};
    std::string tasto(1, static_cast<char>(primo));
    if (tastoIncompleto(Tastiera::Windows, tasto)) tasto += static_cast<char>(leggiCodice());
    return tasto;
}

void controllaFine() { controllaRichiesta(); }
