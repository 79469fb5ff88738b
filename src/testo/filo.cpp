#include "testo/filo.h"

#include <system_error>
#include <utility>

// The two differ in where they run, which their names say.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void insieme(const std::function<void()>& qui, std::function<void()> altrove) {
    std::thread filo;
    try {
        filo = avviaFilo(altrove);
    } catch (const std::system_error&) {
        qui();
        altrove();
        return;
    }
    try {
        qui();
    } catch (...) {
        filo.join();
        throw;
    }
    filo.join();
}
