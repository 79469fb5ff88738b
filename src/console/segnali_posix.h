#pragma once

// The signals that end a session, and a guard that holds them back for the length of a step
// that must not be cut short: replacing a file. A signal that arrives meanwhile stays pending
// and is delivered, and then acted on, as soon as the guard ends.

#include <signal.h>

/// SIGINT, SIGTERM, SIGHUP and SIGQUIT: each ends the session with status 128 + its number.
inline constexpr int segnaliFine[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The termination signal that has arrived, 0 when none has; never fails. Implemented in
/// terminale_posix.cpp, whose handlers note it.
int segnaleFineArrivato();

/// Blocks `segnaliFine` from construction to destruction, then puts the previous signal mask
/// back; never fails.
class SegnaliRinviati {
public:
    SegnaliRinviati() {
        sigset_t fine;
        sigemptyset(&fine);
        for (int s : segnaliFine) sigaddset(&fine, s);
        sigprocmask(SIG_BLOCK, &fine, &prima);
    }
    ~SegnaliRinviati() { sigprocmask(SIG_SETMASK, &prima, nullptr); }
    SegnaliRinviati(const SegnaliRinviati&) = delete;
    SegnaliRinviati& operator=(const SegnaliRinviati&) = delete;

    /// The signal mask as it was before the guard; never fails.
    const sigset_t& maschera() const { return prima; }

private:
    sigset_t prima{};
};
