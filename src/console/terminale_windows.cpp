// The Windows console. Keys come from the console runtime's _getch, which delivers the
// extended keys (arrows, function keys) as a 0 or 0xE0 prefix followed by one more code;
// the screen is cleared through the console API, with no command interpreter involved.
// When standard input or output is not a console (a pipe, a file), keys and lines come from
// std::cin and nothing is printed to clear the screen.

#include <conio.h>
#include <windows.h>

#include <iostream>

#include "console/tasti.h"
#include "console/terminale.h"

namespace {

bool console(DWORD quale) {
    DWORD modo = 0;
    return GetConsoleMode(GetStdHandle(quale), &modo) != 0;
}

int leggiCodice() {
    const int codice = _getch();
    if (codice == EOF) throw FineSessione{1};
    return codice;
}

}  // namespace

void preparaTerminale() {}

bool ingressoInterattivo() { return console(STD_INPUT_HANDLE); }

bool uscitaInterattiva() { return console(STD_OUTPUT_HANDLE); }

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

bool attendiIngresso(int) {
    std::cout.flush();
    return true;  // reads simply block
}

std::string leggiTastoInterattivo() {
    std::cout.flush();
    std::string tasto(1, static_cast<char>(leggiCodice()));
    if (tastoIncompleto(Tastiera::Windows, tasto)) tasto += static_cast<char>(leggiCodice());
    return tasto;
}
