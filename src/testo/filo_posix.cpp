#include <signal.h>

#include "testo/filo.h"

std::thread avviaFilo(std::function<void()> lavoro) {
    // The new thread takes the mask of the one that starts it.
    sigset_t tutti;
    sigset_t prima;
    sigfillset(&tutti);
    pthread_sigmask(SIG_SETMASK, &tutti, &prima);
    try {
        std::thread filo(std::move(lavoro));
        pthread_sigmask(SIG_SETMASK, &prima, nullptr);
        return filo;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &prima, nullptr);
        throw;
    }
}
