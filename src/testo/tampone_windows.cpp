
#include "testo/tampone.h"

// The C++ heap: memory Windows gives a process is cleared by the system in any case.

Tampone::Tampone(std::size_t capacita) : dati(new char[capacita == 0 ? 1 : capacita]), capacita(capacita) {}

Tampone::~Tampone() { delete[] dati; }
