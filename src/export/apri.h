#pragma once

#include <string>
#include <string_view>

/// Asks the desktop to open the file `nome` in the default application for its type, as a
/// single file argument with no command interpreter, without waiting for it. A launch that
/// fails is not reported.
void apriConApplicazione(const std::string& nome);

/// `valore`, not valid UTF-8, converted to UTF-8 from the console's or locale's character
/// set. False when that set is UTF-8 itself or the conversion fails.
bool daCodificaConsole(std::string_view valore, std::string& convertito);
