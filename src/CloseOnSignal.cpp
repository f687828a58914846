#include "CloseOnSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int closingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's two ends; the handler may only touch what is async-signal-safe.
int signalPipe[2] = {-1, -1};

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : closingSignals)
        ::sigaction(signal, &action, nullptr);
}

extern "C" void writeToPipe(int signal)
{
    const int savedErrno = errno;
    const char byte = char(signal);
    // A full pipe already holds a request to close; nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    // The close is asked for: the signals that follow are dropped by the kernel as they are
    // sent, so that a storm of them cannot keep the threads in this handler and the close from
    // running. The default action comes back once the close is over.
    setHandler(SIG_IGN);
    errno = savedErrno;
}

} // namespace

CloseOnSignal::CloseOnSignal(std::function<void()> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseOnSignal::received);
    setHandler(writeToPipe);
}

CloseOnSignal::~CloseOnSignal()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    m_notifier->setEnabled(false);
    for (int &end : signalPipe) {
        ::close(end);
        end = -1;
    }
}

void CloseOnSignal::received()
{
    char bytes[64];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    // One close, however many signals come: the handler ignores those that follow, and a
    // nested event loop of the close must not find the notifier again.
    m_notifier->setEnabled(false);
    if (m_onSignal)
        m_onSignal();
}
