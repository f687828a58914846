#pragma once

#include <csignal>

// While it lives, every signal that would end the process by its default action (SIGQUIT,
// SIGUSR1, SIGALRM, SIGXFSZ, ...) is held back and comes when it ends: a file being replaced is
// never left half done by one. Signals that the program handles or ignores keep their handling;
// those raised by a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) are not
// held. Process-wide, so a signal that another thread takes is held too.
class HeldSignals
{
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    // Indexed by signal number; only the signals this object took over are set.
    bool m_held[NSIG] = {};
};
