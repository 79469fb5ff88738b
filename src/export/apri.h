#pragma once

#include <string>

/// Asks the desktop to open the file `nome` in the default application for its type, as a
/// single file argument with no command interpreter, without waiting for it. A launch that
/// fails is not reported; on Windows, throws std::bad_alloc when memory runs out.
void apriConApplicazione(const std::string& nome);
