// The sound service on a machine without a sound server: every call comes back at once.

#include "MMSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;

class TestSoundNoServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void call_returnsAtOnce_data();
    void call_returnsAtOnce();
};

void TestSoundNoServer::initTestCase()
{
    // Before the first sound: Qt Multimedia looks for a server once, on first use.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvale-no-sound-server");
    QVERIFY(QDir::setCurrent(QStringLiteral(QUORVALE_SOUNDS_DIR "/..")));
}

void TestSoundNoServer::call_returnsAtOnce_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("result");
    // The first row pays for finding out that there is no server.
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
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(sndPlaySoundA(name.isNull() ? nullptr : name.constData(), flags), result);
        QVERIFY2(timer.elapsed() < 50,
                 qPrintable(u"call %1 took %2 ms"_s.arg(i + 1).arg(timer.elapsed())));
        QCoreApplication::processEvents();
    }
}

QTEST_GUILESS_MAIN(TestSoundNoServer)
#include "tst_soundnoserver.moc"
