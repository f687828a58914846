#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// While it lives, SIGTERM, SIGHUP and SIGINT (a logout without a session manager, `kill`, Ctrl+C
// in the terminal) run onSignal from the event loop instead of ending the process: the signal
// handler only writes to a pipe, and the loop reads it. onSignal runs once: the first signal
// asks for the close, and later ones are ignored until this object is gone, when the default
// action is back.
class CloseOnSignal : public QObject
{
public:
    explicit CloseOnSignal(std::function<void()> onSignal, QObject *parent = nullptr);
    ~CloseOnSignal() override;
    CloseOnSignal(const CloseOnSignal &) = delete;
    CloseOnSignal &operator=(const CloseOnSignal &) = delete;

private:
    void received();

    std::function<void()> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
