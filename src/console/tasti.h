#pragma once

#include <string>
#include <string_view>
#include <vector>

/// How a keyboard delivers keys that take more than one byte.
enum class Tastiera {
    Posix,    ///< a terminal: ESC sequences (CSI, SS3, Alt+key) and UTF-8 characters
    Windows,  ///< the console runtime: a 0 or 0xE0 prefix and one more code
};

/// True when the bytes of one key read so far, `finora` (never empty), cannot be the whole
/// key yet: more bytes may follow and belong to it. Never fails.
bool tastoIncompleto(Tastiera tastiera, std::string_view finora);

/// True when byte `prossimo` continues the key whose bytes so far are `finora`; only asked
/// while `tastoIncompleto` holds. A byte that does not continue it starts the next key.
/// Never fails.
bool continuaTasto(Tastiera tastiera, std::string_view finora, unsigned char prossimo);

/// The value a key stands for: its byte when it is a single byte, otherwise 0, which matches
/// no command and no answer. Never fails.
char valoreTasto(std::string_view tasto);

/// Splits a byte stream into keys as the key read would if every byte had already arrived
/// and the stream then ended; the pieces joined give back `byte`. Throws std::bad_alloc when
/// memory runs out.
std::vector<std::string> dividiTasti(Tastiera tastiera, std::string_view byte);
