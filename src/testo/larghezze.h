#pragma once

#include <cstddef>

/// The columns the code point `c` takes on a terminal: 2 for East Asian wide and fullwidth
/// characters and for those shown as emoji by default, 0 for combining marks and format
/// characters, 1 for everything else (from larghezze_tabella.inc, which larghezze.py
/// generates from Unicode's data). Never fails.
std::size_t colonneCarattere(char32_t c);
