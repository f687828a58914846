// The sound service on a machine without a sound server: every call comes back at once, and
// nothing is printed.

#include "MMSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestSoundNoServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void call_returnsAtOnce_data();
    void call_returnsAtOnce();

private:
    QTemporaryFile m_errors;
    int m_savedStderr = -1;
};

void TestSoundNoServer::initTestCase()
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvale-no-sound-server");
    QVERIFY(QDir::setCurrent(QStringLiteral(QUORVALE_SOUNDS_DIR "/..")));
    // The test's own messages go to standard output; whatever lands here is the service's.
    QVERIFY(m_errors.open());
    m_savedStderr = ::dup(STDERR_FILENO);
    QVERIFY(m_savedStderr >= 0);
    QVERIFY(::dup2(m_errors.handle(), STDERR_FILENO) >= 0);
}

void TestSoundNoServer::cleanupTestCase()
{
    if (m_savedStderr < 0)
        return;
    ::dup2(m_savedStderr, STDERR_FILENO);
    ::close(m_savedStderr);
    m_errors.seek(0);
    const QByteArray printed = m_errors.readAll();
    QVERIFY2(printed.isEmpty(), printed.constData());
}

void TestSoundNoServer::call_returnsAtOnce_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("result");
    QTest::newRow("tick") << "sounds\\tick.wav"_ba << SND_ASYNC << false;
    QTest::newRow("loop") << "sounds\\loop.wav"_ba << (SND_ASYNC | SND_LOOP) << false;
    QTest::newRow("long alarm") << "sounds\\long.wav"_ba << SND_ASYNC << false;
    QTest::newRow("missing file, default sound") << "sounds\\missing.wav"_ba << SND_ASYNC << false;
    QTest::newRow("stop") << QByteArray() << SND_ASYNC << true;
}

void TestSoundNoServer::call_returnsAtOnce()
{
    QFETCH(QByteArray, name);
    QFETCH(unsigned, flags);
    QFETCH(bool, result);
    const char *const file = name.isNull() ? nullptr : name.constData();
    // The first attempt to reach the server fails in the background; from then on every call
    // says so, and tries again.
    QTRY_COMPARE(sndPlaySoundA(file, flags), result);
    // Each takes well under a millisecond; the bound leaves room for a busy machine and still
    // fails a call that blocks on reaching the server.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(sndPlaySoundA(file, flags), result);
        QVERIFY2(timer.elapsed() < 1000,
                 qPrintable(u"call %1 took %2 ms"_s.arg(i + 1).arg(timer.elapsed())));
        QTest::qWait(1);
    }
}

QTEST_GUILESS_MAIN(TestSoundNoServer)
#include "tst_soundnoserver.moc"
