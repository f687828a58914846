#include "HeldSignals.h"

#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How the child's disposition is set before the signals are held.
enum class Before { Default, Handled, Ignored };

volatile sig_atomic_t handled = 0;

extern "C" void countSignal(int)
{
    handled = handled + 1;
}

struct Outcome
{
    bool aliveWhileHeld = false;
    int status = 0;
};

// In a child process (only async-signal-safe calls after the fork): the signal is sent to the
// whole process while it is held, the child reports that it still lives, then the hold ends.
Outcome sendWhileHeld(int signal, Before before)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // A signal whose default action dumps core must not leave a core file.
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // QtTest handles the signals of a crash or an interruption itself.
        ::signal(signal, before == Before::Handled   ? countSignal
                         : before == Before::Ignored ? SIG_IGN
                                                     : SIG_DFL);
        {
            const HeldSignals held;
            ::kill(::getpid(), signal);
            const char alive = handled ? 'h' : 'a';
            [[maybe_unused]] const ssize_t n = ::write(pipe[1], &alive, 1);
        }
        ::_exit(before == Before::Handled && handled != 1 ? 3 : 0);
    }
    ::close(pipe[1]);
    Outcome outcome;
    char report = 0;
    outcome.aliveWhileHeld = ::read(pipe[0], &report, 1) == 1;
    ::close(pipe[0]);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

} // namespace

class TestHeldSignals : public QObject
{
    Q_OBJECT

private slots:
    void endingSignal_comesWhenTheHoldEnds_data();
    void endingSignal_comesWhenTheHoldEnds();
    void handledOrIgnoredSignal_keepsItsHandling_data();
    void handledOrIgnoredSignal_keepsItsHandling();
    void afterwards_theDispositionsAreAsBefore();
};

void TestHeldSignals::endingSignal_comesWhenTheHoldEnds_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGQUIT (core)") << SIGQUIT;
    QTest::newRow("SIGUSR1") << SIGUSR1;
    QTest::newRow("SIGPIPE") << SIGPIPE;
    QTest::newRow("SIGALRM") << SIGALRM;
    QTest::newRow("SIGXFSZ (core)") << SIGXFSZ;
    QTest::newRow("first real-time signal") << SIGRTMIN;
    QTest::newRow("last real-time signal") << SIGRTMAX;
}

void TestHeldSignals::endingSignal_comesWhenTheHoldEnds()
{
    QFETCH(int, signal);
    const Outcome outcome = sendWhileHeld(signal, Before::Default);
    QVERIFY2(outcome.aliveWhileHeld, "the signal ended the process while it was held");
    QVERIFY2(WIFSIGNALED(outcome.status), "the held signal never came");
    QCOMPARE(WTERMSIG(outcome.status), signal);
}

void TestHeldSignals::handledOrIgnoredSignal_keepsItsHandling_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<Before>("before");
    QTest::newRow("handled SIGTERM") << SIGTERM << Before::Handled;
    QTest::newRow("handled SIGUSR2") << SIGUSR2 << Before::Handled;
    QTest::newRow("ignored SIGXFSZ") << SIGXFSZ << Before::Ignored;
    QTest::newRow("ignored SIGHUP") << SIGHUP << Before::Ignored;
}

void TestHeldSignals::handledOrIgnoredSignal_keepsItsHandling()
{
    QFETCH(int, signal);
    QFETCH(Before, before);
    const Outcome outcome = sendWhileHeld(signal, before);
    QVERIFY(outcome.aliveWhileHeld);
    // A handled signal ran its handler exactly once (status 3 otherwise); none ended the child.
    QVERIFY2(WIFEXITED(outcome.status), "the signal ended the process");
    QCOMPARE(WEXITSTATUS(outcome.status), 0);
}

void TestHeldSignals::afterwards_theDispositionsAreAsBefore()
{
    const auto handlerOf = [](int signal) {
        struct sigaction action = {};
        ::sigaction(signal, nullptr, &action);
        return action.sa_handler;
    };
    // QtTest's own handler stays on SIGTERM; SIGUSR1 has none, SIGUSR2 is ignored for the test.
    const auto testHandler = handlerOf(SIGTERM);
    ::signal(SIGUSR2, SIG_IGN);
    {
        const HeldSignals held;
        QVERIFY(handlerOf(SIGUSR1) != SIG_DFL);
    }
    QVERIFY(handlerOf(SIGUSR1) == SIG_DFL);
    QVERIFY(handlerOf(SIGUSR2) == SIG_IGN);
    QVERIFY(handlerOf(SIGTERM) == testHandler);
    ::signal(SIGUSR2, SIG_DFL);
}

QTEST_GUILESS_MAIN(TestHeldSignals)
#include "tst_heldsignals.moc"
