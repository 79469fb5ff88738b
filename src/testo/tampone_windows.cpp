#include <utility>

#include "testo/tampone.h"

// The C++ heap: memory Windows gives a process is cleared by the system in any case.

Tampone::Tampone(std::size_t capacita) : dati(new char[capacita == 0 ? 1 : capacita]), capacita(capacita) {}

Tampone::~Tampone() { delete[] dati; }

Tampone::Tampone(Tampone&& altro) noexcept
    : dati(std::exchange(altro.dati, nullptr)),
      usati(std::exchange(altro.usati, 0)),
      capacita(std::exchange(altro.capacita, 0)),
      mappati(std::exchange(altro.mappati, 0)) {}

Tampone& Tampone::operator=(Tampone&& altro) noexcept {
    Tampone vecchio(std::move(*this));
    dati = std::exchange(altro.dati, nullptr);
    usati = std::exchange(altro.usati, 0);
    capacita = std::exchange(altro.capacita, 0);
    mappati = std::exchange(altro.mappati, 0);
    return *this;
}
