#include "testo/filo.h"

// Console events reach the program on a thread of the system's own: nothing to hold back.
std::thread avviaFilo(std::function<void()> lavoro) { return std::thread(std::move(lavoro)); }
