#include "sync/credenziali.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

std::string fileNetrc() {
    const char* casa = std::getenv("HOME");
    if (casa == nullptr || *casa == '\0') return {};
    return std::string(casa) + "/.netrc";
}

bool chiediPassword(const std::string& domanda, std::string& password) {
    password.clear();
    if (::isatty(STDIN_FILENO) == 0) return false;
    termios prima{};
    if (::tcgetattr(STDIN_FILENO, &prima) != 0) return false;
    // Byte by byte without echo and without signals from the keys, so that Ctrl-C is read
    // here and the terminal always gets its modes back.
    termios muta = prima;
    muta.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    muta.c_cc[VMIN] = 1;
    muta.c_cc[VTIME] = 0;
    // The question comes once the terminal is mute: what is typed after it appears is
    // neither echoed nor thrown away with the keys typed before.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &muta) != 0) return false;
    std::cerr << domanda << std::flush;
    bool data = false;
    for (;;) {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1) break;
        if (c == '\r' || c == '\n') {
            data = true;
            break;
        }
        if (c == 3 || (c == 4 && password.empty())) break;  // Ctrl-C, Ctrl-D
        if (c == 127 || c == 8) {
            // One UTF-8 character back.
            while (!password.empty() && (static_cast<unsigned char>(password.back()) & 0xC0) == 0x80)
                password.pop_back();
            if (!password.empty()) password.pop_back();
        } else if (c == 21) {  // Ctrl-U
            password.clear();
        } else {
            password += c;
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &prima);
    std::cerr << '\n';
    if (!data) password.clear();
    return data;
}
