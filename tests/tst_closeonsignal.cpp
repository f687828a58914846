#include "CloseOnSignal.h"

#include <QTest>

#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

class TestCloseOnSignal : public QObject
{
    Q_OBJECT

private slots:
    void signal_runsFromTheEventLoop_data();
    void signal_runsFromTheEventLoop();
    void stormDuringTheClose_closesOnce();
    void afterwards_theDefaultActionIsBack();
};

void TestCloseOnSignal::signal_runsFromTheEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM") << SIGTERM << 1;
    QTest::newRow("SIGHUP") << SIGHUP << 1;
    QTest::newRow("SIGINT") << SIGINT << 1;
    QTest::newRow("SIGINT forty times before the loop runs") << SIGINT << 40;
    QTest::newRow("SIGTERM three times before the loop runs") << SIGTERM << 3;
}

void TestCloseOnSignal::signal_runsFromTheEventLoop()
{
    QFETCH(int, signal);
    QFETCH(int, count);
    int runs = 0;
    const CloseOnSignal closer([&] { ++runs; });
    for (int i = 0; i < count; ++i)
        QCOMPARE(::kill(::getpid(), signal), 0);
    // The handler itself runs nothing: only the event loop does.
    QCOMPARE(runs, 0);
    QTRY_VERIFY(runs > 0);
    // Signals that came together are one request.
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

// The close catches up with the display in an event loop of its own while signals keep coming:
// they neither run it again from inside itself nor after it, and the kernel drops them as they
// are sent, so that a storm cannot hold the threads in the handler.
void TestCloseOnSignal::stormDuringTheClose_closesOnce()
{
    int runs = 0;
    int depth = 0;
    int deepest = 0;
    const CloseOnSignal closer([&] {
        struct sigaction action = {};
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            QCOMPARE(::sigaction(signal, nullptr, &action), 0);
            QVERIFY(action.sa_handler == SIG_IGN);
        }
        ++runs;
        deepest = std::max(deepest, ++depth);
        for (int i = 0; depth == 1 && i < 200; ++i) {
            QCOMPARE(::kill(::getpid(), i % 2 ? SIGINT : SIGTERM), 0);
            QCoreApplication::processEvents();
        }
        --depth;
    });
    QCOMPARE(::kill(::getpid(), SIGINT), 0);
    QTRY_COMPARE(runs, 1);
    QCOMPARE(deepest, 1);
    QCOMPARE(::kill(::getpid(), SIGHUP), 0);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TestCloseOnSignal::afterwards_theDefaultActionIsBack()
{
    std::optional<CloseOnSignal> closer(std::in_place, [] {});
    closer.reset();
    struct sigaction action = {};
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        QCOMPARE(::sigaction(signal, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
}

QTEST_GUILESS_MAIN(TestCloseOnSignal)
#include "tst_closeonsignal.moc"
