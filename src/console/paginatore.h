#pragma once

#include <string_view>

/// Shows `testo` at the terminal through a pager and returns once the pager has ended, with
/// the terminal in the program's modes again. False, with nothing shown, when no pager could
/// be started; a pager that quits early just shows less. On Windows, where the program pages
/// for itself, throws FineSessione as its pauses do. Implemented in paginatore_posix.cpp and
/// paginatore_windows.cpp.
bool mostraConPaginatore(std::string_view testo);
