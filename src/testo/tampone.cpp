// What a buffer does the same on every platform: handing its memory over. Taking and giving
// back the memory is each platform's own (tampone_posix.cpp, tampone_windows.cpp).

#include "testo/tampone.h"

#include <utility>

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
