// What the sound service accepts from a file, judged from its header, and how it hands out the
// decoded samples: no sound server needed.

#include "SoundDecoder.h"
#include "SoundStream.h"
#include "support/WavHeader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/sample.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestSoundDecoder : public QObject
{
    Q_OBJECT

private slots:
    void header_decidesBeforeDecoding_data();
    void header_decidesBeforeDecoding();
    void name_isUsedAsItsBytes_data();
    void name_isUsedAsItsBytes();
    void fifo_isRefusedWithoutWaiting();
    void stream_once_leadInThenSamplesThenEnd();
    void stream_loop_repeatsSampleExactly();
    void stream_stereo_handsOutWholeFrames();

private:
    QTemporaryDir m_dir;
};

void TestSoundDecoder::header_decidesBeforeDecoding_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("dataBytes");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("playedChannels"); // 0: refused
    const auto second = [](quint32 rate, int channels) { return qint64(rate) * channels * 2; };
    QTest::newRow("1 Hz") << 1u << 1 << second(1, 1) << 44 + second(1, 1) << 0;
    QTest::newRow("30 Hz") << 30u << 1 << second(30, 1) << 44 + second(30, 1) << 0;
    QTest::newRow("49 Hz") << 49u << 1 << second(49, 1) << 44 + second(49, 1) << 0;
    QTest::newRow("just below the lowest rate")
        << quint32(kMinSoundRate - 1) << 1 << second(kMinSoundRate - 1, 1)
        << 44 + second(kMinSoundRate - 1, 1) << 0;
    QTest::newRow("the lowest rate") << quint32(kMinSoundRate) << 1 << second(kMinSoundRate, 1)
                                     << 44 + second(kMinSoundRate, 1) << 1;
    QTest::newRow("the server's highest rate")
        << PA_RATE_MAX << 2 << second(PA_RATE_MAX, 2) / 10 << 44 + second(PA_RATE_MAX, 2) / 10 << 2;
    QTest::newRow("above the server's highest rate")
        << PA_RATE_MAX + 1 << 2 << second(PA_RATE_MAX + 1, 2) / 10
        << 44 + second(PA_RATE_MAX + 1, 2) / 10 << 0;
    QTest::newRow("10 MHz, 4 GB claimed, sparse")
        << 10'000'000u << 2 << qint64(0xfffffff0) << (qint64(4) << 30) << 0;
    QTest::newRow("as many channels as the server has, mixed down")
        << 44100u << int(PA_CHANNELS_MAX) << second(4410, PA_CHANNELS_MAX)
        << 44 + second(4410, PA_CHANNELS_MAX) << 1;
    QTest::newRow("more channels than the server has")
        << 44100u << int(PA_CHANNELS_MAX + 1) << second(4410, PA_CHANNELS_MAX + 1)
        << 44 + second(4410, PA_CHANNELS_MAX + 1) << 0;
    QTest::newRow("1,024 channels")
        << 44100u << 1024 << second(441, 1024) << 44 + second(441, 1024) << 0;
    QTest::newRow("decoded size past the bound, sparse")
        << 44100u << 2 << qint64(kMaxDecodedBytes) + 4 << 44 + qint64(kMaxDecodedBytes) + 4 << 0;
    QTest::newRow("cut inside the header") << 44100u << 1 << second(44100, 1) << qint64(30) << 0;
    QTest::newRow("no samples") << 44100u << 1 << qint64(0) << qint64(44) << 0;
}

void TestSoundDecoder::header_decidesBeforeDecoding()
{
    QFETCH(quint32, rate);
    QFETCH(int, channels);
    QFETCH(qint64, dataBytes);
    QFETCH(qint64, fileSize);
    QFETCH(int, playedChannels);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"sound.wav"_s);
    QVERIFY(writeWavHeader(path, rate, quint16(channels), quint32(dataBytes), fileSize));

    QElapsedTimer timer;
    timer.start();
    const std::optional<SoundPcm> pcm = decodeSoundFile(QFile::encodeName(path));
    if (playedChannels == 0) {
        QVERIFY(!pcm);
        // From the header alone: a refused file is never read through.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(u"%1 ms"_s.arg(timer.elapsed())));
    } else {
        QVERIFY(pcm);
        QCOMPARE(pcm->sampleRate, int(rate));
        QCOMPARE(pcm->channels, playedChannels);
        QCOMPARE(pcm->frames(), dataBytes / (2 * channels));
    }
}

void TestSoundDecoder::name_isUsedAsItsBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Cyrillic code page") << QByteArray("\xc7\xe2\xee\xed\xee\xea.wav");
    QTest::newRow("not UTF-8") << QByteArray("bell\xff\xfe.wav");
    QTest::newRow("UTF-8") << QByteArray("\xd0\x97\xd0\xb2\xd0\xbe\xd0\xbd.wav");
}

void TestSoundDecoder::name_isUsedAsItsBytes()
{
    QFETCH(QByteArray, name);
    QVERIFY(m_dir.isValid());
    const QString made = m_dir.filePath(u"made.wav"_s);
    QVERIFY(writeWavHeader(made, 8000, 1, 16, 44 + 16));
    const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + name;
    QCOMPARE(::rename(QFile::encodeName(made).constData(), path.constData()), 0);
    const std::optional<SoundPcm> pcm = decodeSoundFile(path);
    QVERIFY(pcm);
    QCOMPARE(pcm->frames(), qint64(8));
    QVERIFY(soundFileFormat(path));
    QCOMPARE(::unlink(path.constData()), 0);
}

void TestSoundDecoder::fifo_isRefusedWithoutWaiting()
{
    QVERIFY(m_dir.isValid());
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"pipe.wav"_s));
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // Nobody writes to it: an open that waited for a writer would never return.
    QVERIFY(!soundFileFormat(path));
    QVERIFY(!decodeSoundFile(path));
}

void TestSoundDecoder::stream_once_leadInThenSamplesThenEnd()
{
    SoundPcm pcm{1000, 1, {1, 2, 3, 4, 5}};
    SoundStream stream(std::move(pcm), false, 3ms);
    std::vector<qint16> out(20, -1);
    const std::size_t got = stream.read(out.data(), out.size() * sizeof(qint16));
    QCOMPARE(got, 8 * sizeof(qint16));
    QCOMPARE(std::vector<qint16>(out.begin(), out.begin() + 8),
             (std::vector<qint16>{0, 0, 0, 1, 2, 3, 4, 5}));
    QVERIFY(stream.atEnd());
    QCOMPARE(stream.read(out.data(), out.size() * sizeof(qint16)), std::size_t(0));
}

void TestSoundDecoder::stream_loop_repeatsSampleExactly()
{
    std::vector<qint16> period(7);
    std::iota(period.begin(), period.end(), qint16(1));
    SoundStream stream(SoundPcm{44100, 1, period}, true, 0ms);
    // Pieces of every size, none a multiple of the period: the seam falls anywhere in them.
    std::vector<qint16> heard;
    for (std::size_t piece = 1; heard.size() < 100; piece = piece % 5 + 1) {
        std::vector<qint16> out(piece);
        QCOMPARE(stream.read(out.data(), piece * sizeof(qint16)), piece * sizeof(qint16));
        heard.insert(heard.end(), out.begin(), out.end());
    }
    QVERIFY(!stream.atEnd());
    for (std::size_t i = 0; i < heard.size(); ++i)
        QCOMPARE(heard[i], period[i % period.size()]);
}

void TestSoundDecoder::stream_stereo_handsOutWholeFrames()
{
    SoundStream stream(SoundPcm{44100, 2, {1, -1, 2, -2, 3, -3}}, false, 0ms);
    std::vector<qint16> out(6);
    // Room for one and a half frames: one frame.
    QCOMPARE(stream.read(out.data(), 3 * sizeof(qint16)), 2 * sizeof(qint16));
    QCOMPARE(stream.read(out.data() + 2, 4 * sizeof(qint16)), 4 * sizeof(qint16));
    QCOMPARE(out, (std::vector<qint16>{1, -1, 2, -2, 3, -3}));
    QVERIFY(stream.atEnd());
}

QTEST_GUILESS_MAIN(TestSoundDecoder)
#include "tst_sounddecoder.moc"
