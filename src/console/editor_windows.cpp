// Lines at the Windows console come through its own editing (cooked input): it moves the
// cursor, keeps its history and never hands over the codes of arrows and function keys. A
// value offered for editing is typed into the console's input, as key presses, before the
// read starts, so that the console shows it after the prompt and edits it like typed text.

#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "console/editor.h"
#include "console/terminale.h"

namespace {

// True when a key press waits in the console's input (the releases of keys already read, which
// the key read leaves there, do not count).
bool tastiInAttesa(HANDLE ingresso) {
    INPUT_RECORD eventi[64];
    DWORD letti = 0;
    if (!PeekConsoleInputW(ingresso, eventi, 64, &letti)) return true;
    for (DWORD i = 0; i < letti; ++i)
        if (eventi[i].EventType == KEY_EVENT && eventi[i].Event.KeyEvent.bKeyDown) return true;
    return false;
}

// Puts `iniziale` (bytes in the console's code page) into the console's input as typed keys.
// Nothing is put when keys are already waiting, which would come before it, or when the value
// holds a control character, which typing would not give back.
void proponi(std::string_view iniziale) {
    const HANDLE ingresso = GetStdHandle(STD_INPUT_HANDLE);
    if (iniziale.empty() || std::cin.rdbuf()->in_avail() > 0 || tastiInAttesa(ingresso)) return;
    const UINT pagina = GetConsoleCP();
    const int lunghezza = static_cast<int>(iniziale.size());
    const int n = MultiByteToWideChar(pagina, 0, iniziale.data(), lunghezza, nullptr, 0);
    if (n <= 0) return;
    std::wstring testo(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(pagina, 0, iniziale.data(), lunghezza, testo.data(), n);
    std::vector<INPUT_RECORD> tasti;
    for (const wchar_t c : testo) {
        if (c < 0x20 || c == 0x7f) return;
        for (const BOOL giu : {TRUE, FALSE}) {
            INPUT_RECORD tasto{};
            tasto.EventType = KEY_EVENT;
            tasto.Event.KeyEvent.bKeyDown = giu;
            tasto.Event.KeyEvent.wRepeatCount = 1;
            tasto.Event.KeyEvent.uChar.UnicodeChar = c;
            tasti.push_back(tasto);
        }
    }
    DWORD scritti = 0;
    WriteConsoleInputW(ingresso, tasti.data(), static_cast<DWORD>(tasti.size()), &scritti);
}

}  // namespace

std::string leggiRigaInterattiva(std::string_view, TipoRiga, std::string iniziale) {
    proponi(iniziale);
    attendiIngresso(-1);
    std::string riga;
    if (!std::getline(std::cin, riga)) throw FineSessione{1};
    return riga;
}
