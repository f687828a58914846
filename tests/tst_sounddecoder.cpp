// What the sound service accepts from a file, judged from its header, how it decodes a file block
// by block and how it hands out the samples: no sound server needed.

#include "SoundBackend.h"
#include "SoundDecoder.h"
#include "SoundStream.h"
#include "support/WavHeader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the program's sound server takes.
const SoundLimits kServer = makeSoundBackend()->limits();

// Every frame of one pass, read in blocks of `block` frames as the output reads them.
std::vector<qint16> readPass(SoundFile &file, qint64 block = 4096)
{
    std::vector<qint16> all;
    std::vector<qint16> buffer(std::size_t(block) * std::size_t(file.format().channels));
    while (const qint64 got = file.read(buffer.data(), block))
        all.insert(all.end(), buffer.begin(),
                   buffer.begin() + std::ptrdiff_t(got * file.format().channels));
    return all;
}

// Frames of one pass, counted without keeping them: a file may be huge.
qint64 countPass(SoundFile &file)
{
    qint64 total = 0;
    std::vector<qint16> buffer(std::size_t(65536) * std::size_t(file.format().channels));
    while (const qint64 got = file.read(buffer.data(), 65536))
        total += got;
    return total;
}

// A 16-bit WAV of these interleaved samples, its header claiming `claimedFrames` (all of them
// when negative).
bool writeWav(const QString &path, quint32 rate, quint16 channels,
              const std::vector<qint16> &samples, qint64 claimedFrames = -1)
{
    const qint64 frames = claimedFrames < 0 ? qint64(samples.size()) / channels : claimedFrames;
    const qint64 dataBytes = qint64(samples.size()) * 2;
    if (!writeWavHeader(path, rate, channels, quint32(frames * channels * 2), 44))
        return false;
    QFile file(path);
    return file.open(QIODevice::Append) &&
           file.write(reinterpret_cast<const char *>(samples.data()), dataBytes) == dataBytes;
}

std::vector<qint16> ramp(std::size_t count, int channels = 1)
{
    std::vector<qint16> samples(count * std::size_t(channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qint16(int(i * 37 % 60000) - 30000);
    return samples;
}

} // namespace

class TestSoundDecoder : public QObject
{
    Q_OBJECT

private slots:
    void header_decidesBeforeDecoding_data();
    void header_decidesBeforeDecoding();
    void name_isUsedAsItsBytes_data();
    void name_isUsedAsItsBytes();
    void fifo_isRefusedWithoutWaiting();
    void brokenOgg_isRefusedUnreadUntilItChanges_data();
    void brokenOgg_isRefusedUnreadUntilItChanges();
    void file_readsEveryFrameInBlocks_data();
    void file_readsEveryFrameInBlocks();
    void file_rewind_givesTheSamePassAgain();
    void file_cutWhileRead_endsEarly_data();
    void file_cutWhileRead_endsEarly();
    void stream_once_leadInThenSamplesThenEnd();
    void stream_loop_repeatsSampleExactly();
    void stream_stereo_handsOutWholeFrames();
    void stream_fed_handsOutWhatCameAndWaitsForMore();
    void stream_fedLoop_repeatsOnlyOnceFinished();
    void stream_fed_longFeed_staysInOrder();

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
    const auto highest = quint32(kServer.maxSampleRate);
    QTest::newRow("the server's highest rate")
        << highest << 2 << second(highest, 2) / 10 << 44 + second(highest, 2) / 10 << 2;
    QTest::newRow("above the server's highest rate")
        << highest + 1 << 2 << second(highest + 1, 2) / 10 << 44 + second(highest + 1, 2) / 10 << 0;
    QTest::newRow("10 MHz, 4 GB claimed, sparse")
        << 10'000'000u << 2 << qint64(0xfffffff0) << (qint64(4) << 30) << 0;
    const int most = kServer.maxChannels;
    QTest::newRow("as many channels as the server has, mixed down")
        << 44100u << most << second(4410, most) << 44 + second(4410, most) << 1;
    QTest::newRow("more channels than the server has")
        << 44100u << most + 1 << second(4410, most + 1) << 44 + second(4410, most + 1) << 0;
    QTest::newRow("1,024 channels")
        << 44100u << 1024 << second(441, 1024) << 44 + second(441, 1024) << 0;
    // Longer than twelve minutes of CD-quality stereo: decoded as it plays, so it is no burden.
    QTest::newRow("128 MiB of samples, sparse")
        << 44100u << 2 << (qint64(128) << 20) + 4 << 44 + (qint64(128) << 20) + 4 << 2;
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
    const std::unique_ptr<SoundFile> file = SoundFile::open(QFile::encodeName(path), kServer);
    if (playedChannels == 0) {
        QVERIFY(!file);
        // From the header alone: a refused file is never read through.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(u"%1 ms"_s.arg(timer.elapsed())));
    } else {
        QVERIFY(file);
        QCOMPARE(file->format().sampleRate, int(rate));
        QCOMPARE(file->format().channels, playedChannels);
        QCOMPARE(file->frames(), dataBytes / (2 * channels));
        QCOMPARE(countPass(*file), dataBytes / (2 * channels));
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
    const std::unique_ptr<SoundFile> file = SoundFile::open(path, kServer);
    QVERIFY(file);
    QCOMPARE(qint64(readPass(*file).size()), qint64(8));
    QVERIFY(soundFileFormat(path, kServer));
    QCOMPARE(::unlink(path.constData()), 0);
}

void TestSoundDecoder::fifo_isRefusedWithoutWaiting()
{
    QVERIFY(m_dir.isValid());
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"pipe.wav"_s));
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // Nobody writes to it: an open that waited for a writer would never return.
    QVERIFY(!soundFileFormat(path, kServer));
    QVERIFY(!SoundFile::open(path, kServer));
}

void TestSoundDecoder::brokenOgg_isRefusedUnreadUntilItChanges_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("mended in place") << true;
    QTest::newRow("replaced by a mended file") << false;
}

// libvorbis keeps a few kilobytes at every refusal of an Ogg file whose later header is broken;
// a looping alarm asks for its file again at every pass.
void TestSoundDecoder::brokenOgg_isRefusedUnreadUntilItChanges()
{
    QFETCH(bool, inPlace);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"broken %1.ogg"_s.arg(inPlace));
    const QByteArray name = QFile::encodeName(path);
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> out(
            sf_open(name.constData(), SFM_WRITE, &info), &sf_close);
        QVERIFY(out);
        std::vector<float> tone(22050);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.5 * std::sin(double(i) * 0.06));
        QCOMPARE(sf_writef_float(out.get(), tone.data(), sf_count_t(tone.size())),
                 sf_count_t(tone.size()));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    // A byte of the second page changed: its checksum fails, and the headers it holds are lost.
    const qsizetype second = good.indexOf("OggS", 1);
    QVERIFY(second > 0 && second + 40 < good.size());
    QByteArray broken = good;
    broken[second + 40] = char(broken[second + 40] ^ 0xFF);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(broken), broken.size());
    file.close();

    QVERIFY(!SoundFile::open(name, kServer));
#if !defined(__SANITIZE_ADDRESS__)
    // Refused again without costing anything: read each time, 200 refusals kept a megabyte.
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 200; ++i)
        QVERIFY(!SoundFile::open(name, kServer));
    QCOMPARE_LT(mallinfo2().uordblks, before + 64 * 1024);
#endif

    // Mended, the file plays at once: its content is new, whether or not its size is.
    if (inPlace) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(good), good.size());
        file.close();
        // A coarse clock may give the write the refusal's time stamp; a user's edit comes later.
        const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), later, 0), 0);
    } else {
        const QString mended = m_dir.filePath(u"mended.ogg"_s);
        QFile replacement(mended);
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        QCOMPARE(replacement.write(good), good.size());
        replacement.close();
        QCOMPARE(::rename(QFile::encodeName(mended).constData(), name.constData()), 0);
    }
    const std::unique_ptr<SoundFile> opened = SoundFile::open(name, kServer);
    QVERIFY(opened);
    QCOMPARE(opened->format().channels, 1);
}

void TestSoundDecoder::file_readsEveryFrameInBlocks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("claimed"); // what the header says; -1: the truth
    QTest::addColumn<qint64>("block");
    QTest::newRow("mono, blocks that do not divide it")
        << 1 << qint64(10007) << qint64(-1) << qint64(333);
    QTest::newRow("stereo, one frame at a time") << 2 << qint64(500) << qint64(-1) << qint64(1);
    QTest::newRow("stereo, larger blocks than the file")
        << 2 << qint64(3000) << qint64(-1) << qint64(100000);
    QTest::newRow("more in the file than its header says")
        << 1 << qint64(5000) << qint64(1234) << qint64(4096);
}

void TestSoundDecoder::file_readsEveryFrameInBlocks()
{
    QFETCH(int, channels);
    QFETCH(qint64, frames);
    QFETCH(qint64, claimed);
    QFETCH(qint64, block);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"blocks.wav"_s);
    const std::vector<qint16> samples = ramp(std::size_t(frames), channels);
    QVERIFY(writeWav(path, 44100, quint16(channels), samples, claimed));

    const std::unique_ptr<SoundFile> file = SoundFile::open(QFile::encodeName(path), kServer);
    QVERIFY(file);
    QCOMPARE(file->format(), (SoundFormat{44100, channels}));
    const qint64 played = claimed < 0 ? frames : claimed;
    const std::vector<qint16> heard = readPass(*file, block);
    // Sixteen-bit files come through bit for bit, and never past the header's length.
    QCOMPARE(heard, std::vector<qint16>(samples.begin(),
                                        samples.begin() + std::ptrdiff_t(played * channels)));
    std::vector<qint16> more(16);
    QCOMPARE(file->read(more.data(), 8), qint64(0));
}

void TestSoundDecoder::file_rewind_givesTheSamePassAgain()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"rewind.wav"_s);
    const std::vector<qint16> samples = ramp(7001, 2);
    QVERIFY(writeWav(path, 22050, 2, samples));
    const std::unique_ptr<SoundFile> file = SoundFile::open(QFile::encodeName(path), kServer);
    QVERIFY(file);
    QCOMPARE(readPass(*file, 1000), samples);
    QVERIFY(file->rewind());
    QCOMPARE(readPass(*file, 999), samples);
    // Also from the middle of a pass.
    std::vector<qint16> some(200);
    QCOMPARE(file->read(some.data(), 0), qint64(0));
    QVERIFY(file->rewind());
    QCOMPARE(file->read(some.data(), 100), qint64(100));
    QVERIFY(file->rewind());
    QCOMPARE(readPass(*file, 4096), samples);
}

void TestSoundDecoder::file_cutWhileRead_endsEarly_data()
{
    QTest::addColumn<qint64>("cutTo"); // bytes left of the file
    QTest::addColumn<qint64>("framesLeft");
    QTest::newRow("to nothing") << qint64(0) << qint64(0);
    QTest::newRow("inside the header") << qint64(30) << qint64(0);
    QTest::newRow("to its header") << qint64(44) << qint64(0);
    QTest::newRow("behind what was read") << qint64(44 + 2 * 1000) << qint64(0);
    QTest::newRow("ahead of what was read") << qint64(44 + 2 * 30000) << qint64(30000 - 4096);
    QTest::newRow("inside a sample") << qint64(44 + 2 * 30000 + 1) << qint64(30000 - 4096);
}

void TestSoundDecoder::file_cutWhileRead_endsEarly()
{
    QFETCH(qint64, cutTo);
    QFETCH(qint64, framesLeft);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"cut.wav"_s);
    const std::vector<qint16> samples = ramp(100000);
    QVERIFY(writeWav(path, 44100, 1, samples));
    const std::unique_ptr<SoundFile> file = SoundFile::open(QFile::encodeName(path), kServer);
    QVERIFY(file);
    std::vector<qint16> first(4096);
    QCOMPARE(file->read(first.data(), 4096), qint64(4096));
    QVERIFY(QFile::resize(path, cutTo));

    // The rest of what is still there, and then the end: never a sample that is not the file's.
    const std::vector<qint16> rest = readPass(*file);
    QCOMPARE(qint64(rest.size()), framesLeft);
    QCOMPARE(rest, std::vector<qint16>(samples.begin() + 4096,
                                       samples.begin() + 4096 + std::ptrdiff_t(framesLeft)));
    // Going back finds what is left, or nothing.
    if (file->rewind())
        QVERIFY(qint64(readPass(*file).size()) <= std::max<qint64>(0, (cutTo - 44) / 2));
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

void TestSoundDecoder::stream_fed_handsOutWhatCameAndWaitsForMore()
{
    SoundStream stream(SoundFormat{1000, 2}, false, 2ms);
    std::vector<qint16> out(20, -1);
    // Nothing yet, not even the lead-in: a file that turns out empty must stay silent.
    QCOMPARE(stream.read(out.data(), out.size() * sizeof(qint16)), std::size_t(0));
    QVERIFY(!stream.atEnd());

    const std::vector<qint16> first{1, -1, 2, -2};
    stream.append(first.data(), first.size());
    QCOMPARE(stream.framesAhead(), qint64(2));
    QCOMPARE(stream.read(out.data(), out.size() * sizeof(qint16)), 8 * sizeof(qint16));
    QCOMPARE(std::vector<qint16>(out.begin(), out.begin() + 8),
             (std::vector<qint16>{0, 0, 0, 0, 1, -1, 2, -2}));
    QVERIFY(!stream.atEnd());
    QCOMPARE(stream.read(out.data(), out.size() * sizeof(qint16)), std::size_t(0));

    const std::vector<qint16> second{3, -3, 4, -4, 5, -5};
    stream.append(second.data(), second.size());
    // A frame and a half asked for: one frame given.
    QCOMPARE(stream.read(out.data(), 3 * sizeof(qint16)), 2 * sizeof(qint16));
    QCOMPARE(stream.framesAhead(), qint64(2));
    stream.finish();
    QVERIFY(!stream.atEnd());
    QCOMPARE(stream.read(out.data() + 2, out.size() * sizeof(qint16)), 4 * sizeof(qint16));
    QCOMPARE(std::vector<qint16>(out.begin(), out.begin() + 6),
             (std::vector<qint16>{3, -3, 4, -4, 5, -5}));
    QVERIFY(stream.atEnd());
}

void TestSoundDecoder::stream_fedLoop_repeatsOnlyOnceFinished()
{
    SoundStream stream(SoundFormat{44100, 1}, true, 0ms);
    const std::vector<qint16> part{1, 2, 3};
    stream.append(part.data(), part.size());
    std::vector<qint16> out(10);
    // Before the end of the file is known, a loop does not go round.
    QCOMPARE(stream.read(out.data(), out.size() * sizeof(qint16)), 3 * sizeof(qint16));
    const std::vector<qint16> rest{4, 5};
    stream.append(rest.data(), rest.size());
    stream.finish();
    std::vector<qint16> heard(out.begin(), out.begin() + 3);
    while (heard.size() < 40) {
        QCOMPARE(stream.read(out.data(), 3 * sizeof(qint16)), 3 * sizeof(qint16));
        heard.insert(heard.end(), out.begin(), out.begin() + 3);
    }
    QVERIFY(!stream.atEnd());
    for (std::size_t i = 0; i < heard.size(); ++i)
        QCOMPARE(heard[i], qint16(i % 5 + 1));
}

void TestSoundDecoder::stream_fed_longFeed_staysInOrder()
{
    // A sound fed block by block for far longer than it keeps: as played samples are let go,
    // what it hands out stays in order, and what is ahead is exactly what was not read yet.
    SoundStream stream(SoundFormat{44100, 2}, false, 0ms);
    std::vector<qint16> block(2 * 4096);
    std::vector<qint16> out(2 * 3000);
    qint64 appended = 0;
    qint64 read = 0;
    for (int round = 0; round < 2000; ++round) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = qint16((appended * 2 + qint64(i)) % 32749);
        stream.append(block.data(), block.size());
        appended += 4096;
        while (stream.framesAhead() > 8192) {
            const std::size_t got = stream.read(out.data(), out.size() * sizeof(qint16));
            QCOMPARE(got, out.size() * sizeof(qint16));
            for (std::size_t i = 0; i < out.size(); ++i)
                QCOMPARE(out[i], qint16((read * 2 + qint64(i)) % 32749));
            read += 3000;
        }
        QCOMPARE(stream.framesAhead(), appended - read);
    }
}

QTEST_GUILESS_MAIN(TestSoundDecoder)
#include "tst_sounddecoder.moc"
