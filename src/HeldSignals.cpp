#include "HeldSignals.h"

#include <atomic>
#include <initializer_list>

namespace {

// Set by the handler, which may only touch what is async-signal-safe.
std::atomic<bool> arrived[NSIG];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void remember(int signal)
{
    arrived[signal].store(true);
}

bool endsTheProcess(int signal)
{
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                        SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        if (s == signal)
            return true;
    }
    // Unused real-time signals end the process too; those the C library keeps for itself lie
    // below SIGRTMIN.
    return signal >= SIGRTMIN && signal <= SIGRTMAX;
}

} // namespace

HeldSignals::HeldSignals()
{
    struct sigaction hold = {};
    hold.sa_handler = remember;
    sigfillset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction previous = {};
        if (!endsTheProcess(signal) || ::sigaction(signal, nullptr, &previous) != 0 ||
            (previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL)
            continue;
        arrived[signal].store(false);
        m_held[signal] = ::sigaction(signal, &hold, nullptr) == 0;
    }
}

HeldSignals::~HeldSignals()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (m_held[signal])
            ::sigaction(signal, &byDefault, nullptr);
    }
    // Each held signal now does what it would have done: most end the process here.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (m_held[signal] && arrived[signal].exchange(false))
            ::raise(signal);
    }
}
