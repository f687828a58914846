// The sound engine against a sound server in the test's hands: every sample it sends is checked
// against the file it came from, with no clock and no real server, so that a busy machine cannot
// make a fault look like a dropout or hide one.

#include "SoundOutput.h"
#include "support/FakeSoundServer.h"
#include "support/WavHeader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Samples = std::vector<qint16>;
using Heard = FakeSoundServer::Heard;

constexpr int kRate = 44100;
constexpr qint64 ms(qint64 milliseconds, int rate = kRate)
{
    return milliseconds * rate / 1000;
}

// Noise no stretch of which repeats, so that a sample lost, repeated or out of order shows.
Samples noise(qint64 count, std::uint32_t seed)
{
    Samples x;
    std::uint32_t state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto v = qint16(state >> 16);
        // Never zero: the first sample tells where the sound starts.
        x.push_back(v == 0 ? qint16(1) : v);
    }
    return x;
}

bool writeWav(const QString &path, int rate, int channels, const Samples &samples)
{
    const auto bytes = quint32(samples.size() * sizeof(qint16));
    if (!writeWavHeader(path, quint32(rate), quint16(channels), bytes, 44))
        return false;
    QFile file(path);
    return file.open(QIODevice::Append) &&
           file.write(reinterpret_cast<const char *>(samples.data()), bytes) == qint64(bytes);
}

Samples repeated(const Samples &period, std::size_t count)
{
    Samples x;
    for (std::size_t i = 0; i < count; ++i)
        x.push_back(period[i % period.size()]);
    return x;
}

// Where the first sound is, in samples; -1 in silence.
qint64 onset(const Samples &heard)
{
    const auto it = std::ranges::find_if(heard, [](qint16 v) { return v != 0; });
    return it == heard.end() ? -1 : qint64(it - heard.begin());
}

bool silent(const Samples &heard, qint64 from = 0)
{
    return std::all_of(heard.begin() + std::min<qint64>(from, qint64(heard.size())), heard.end(),
                       [](qint16 v) { return v == 0; });
}

// The sound heard, from its first sample: `expected` sample for sample, then only silence when
// `thenSilence`. Describes the first difference.
QByteArray compare(const Heard &heard, const Samples &expected, bool thenSilence)
{
    if (heard.timedOut)
        return "the server waited for samples that never came";
    // Lined up by the first sample that is not silence.
    const qint64 at = onset(heard.samples) - std::max<qint64>(onset(expected), 0);
    if (onset(heard.samples) < 0)
        return "nothing heard";
    // The server drops up to a period of a new stream: the sound comes after a little silence,
    // never later than a sound's start is heard.
    if (at > ms(30))
        return "heard only " + QByteArray::number(at) + " samples in";
    const qint64 available = qint64(heard.samples.size()) - at;
    for (qint64 i = 0; i < qint64(expected.size()); ++i) {
        if (i >= available)
            return "heard " + QByteArray::number(available) + " samples of " +
                   QByteArray::number(qsizetype(expected.size()));
        if (heard.samples[std::size_t(at + i)] != expected[std::size_t(i)])
            return "sample " + QByteArray::number(i) + " differs";
    }
    if (thenSilence && !silent(heard.samples, at + qint64(expected.size())))
        return "sound after its end";
    return {};
}

// Reads that stop answering, as on a share that stalled: each waits until the test lets it go,
// then finds nothing more.
class Stall
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_released; });
        --m_waiting;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_waiting = 0;
};

// A file whose reads stall from the `stallAt`-th one on.
class StallingSource final : public SoundOutput::Source
{
public:
    StallingSource(std::unique_ptr<SoundOutput::Source> file, int stallAt,
                   std::shared_ptr<Stall> stall)
        : m_file(std::move(file)), m_stallAt(stallAt), m_stall(std::move(stall))
    {
    }
    SoundFormat format() const override { return m_file->format(); }
    qint64 frames() const override { return m_file->frames(); }
    qint64 read(qint16 *out, qint64 frames) override
    {
        if (m_reads++ < m_stallAt)
            return m_file->read(out, frames);
        m_stall->wait();
        return 0;
    }
    bool rewind() override { return m_file->rewind(); }

private:
    const std::unique_ptr<SoundOutput::Source> m_file;
    const int m_stallAt;
    const std::shared_ptr<Stall> m_stall;
    int m_reads = 0;
};

// Files named `stalled` stall at their opening (stallAt < 0) or at that read; others open as
// they are.
SoundOutput::Opener stallingOpener(const QByteArray &stalled, int stallAt,
                                   const std::shared_ptr<Stall> &stall)
{
    return [=](const QByteArray &path,
               const SoundLimits &limits) -> std::unique_ptr<SoundOutput::Source> {
        if (!path.endsWith(stalled))
            return SoundOutput::openFile(path, limits);
        if (stallAt < 0) {
            stall->wait();
            return nullptr;
        }
        return std::make_unique<StallingSource>(SoundOutput::openFile(path, limits), stallAt,
                                                stall);
    };
}

// Counts the files whose first block was read: by then the engine has set up the sound's stream.
class CountingSource final : public SoundOutput::Source
{
public:
    CountingSource(std::unique_ptr<SoundOutput::Source> file,
                   std::shared_ptr<std::atomic<int>> firstReads)
        : m_file(std::move(file)), m_firstReads(std::move(firstReads))
    {
    }
    SoundFormat format() const override { return m_file->format(); }
    qint64 frames() const override { return m_file->frames(); }
    qint64 read(qint16 *out, qint64 frames) override
    {
        if (!std::exchange(m_read, true))
            ++*m_firstReads;
        return m_file->read(out, frames);
    }
    bool rewind() override { return m_file->rewind(); }

private:
    const std::unique_ptr<SoundOutput::Source> m_file;
    const std::shared_ptr<std::atomic<int>> m_firstReads;
    bool m_read = false;
};

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sound_heardWhole_data();
    void sound_heardWhole();
    void loop_seamsExactUntilStopped_data();
    void loop_seamsExactUntilStopped();
    void newSound_cutsTheOld_data();
    void newSound_cutsTheOld();
    void ticks_eachHeardWholeOnOneStream();
    void cutWhilePlaying_endsWithWhatWasRead_data();
    void cutWhilePlaying_endsWithWhatWasRead();
    void unplayable_playsTheChime_data();
    void unplayable_playsTheChime();
    void cutBeforeTheServerMadeIt_neverHeard();
    void burstWhileTheServerMakesAStream_asksForOne_data();
    void burstWhileTheServerMakesAStream_asksForOne();
    void serverGone_nextSoundConnectsAgain();
    void stalledFile_holdsUpNeitherTheNextSoundNorTheEnd_data();
    void stalledFile_holdsUpNeitherTheNextSoundNorTheEnd();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool play(const QString &name, bool loop = false, const char *mediaName = nullptr)
    {
        return m_output->play(QFile::encodeName(path(name)).constData(), loop, mediaName);
    }
    const Samples &sound(const QString &name) { return m_sounds[name]; }
    void makeSound(const QString &name, int rate, int channels, qint64 frames);

    QTemporaryDir m_dir;
    QMap<QString, Samples> m_sounds;
    FakeSoundServer *m_server = nullptr;
    std::unique_ptr<SoundOutput> m_output;
};

void TestSoundOutput::makeSound(const QString &name, int rate, int channels, qint64 frames)
{
    const Samples x = noise(frames * channels, std::uint32_t(qHash(name)));
    QVERIFY(writeWav(path(name), rate, channels, x));
    m_sounds[name] = x;
}

void TestSoundOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A tick, a click, alarms held whole and those longer than the engine reads ahead.
    makeSound(u"tick.wav"_s, kRate, 1, ms(60));
    makeSound(u"click.wav"_s, kRate, 1, ms(120));
    makeSound(u"short.wav"_s, kRate, 1, ms(900));
    makeSound(u"stereo.wav"_s, 48000, 2, ms(700, 48000));
    makeSound(u"long.wav"_s, kRate, 1, ms(9000));
    makeSound(u"song.wav"_s, 22050, 2, ms(6500, 22050));
    makeSound(u"minute.wav"_s, kRate, 1, ms(60000));
    // At the most the server takes, and past it.
    const int highest = FakeSoundServer::kLimits.maxSampleRate;
    makeSound(u"highest.wav"_s, highest, 2, ms(600, highest));
    makeSound(u"above.wav"_s, highest + 1, 1, ms(600, highest + 1));
    makeSound(u"channels.wav"_s, kRate, FakeSoundServer::kLimits.maxChannels + 1, ms(600));
}

void TestSoundOutput::init()
{
    auto server = std::make_unique<FakeSoundServer>();
    m_server = server.get();
    m_output = std::make_unique<SoundOutput>(nullptr, std::move(server));
}

void TestSoundOutput::cleanup()
{
    m_output.reset();
    m_server = nullptr;
}

void TestSoundOutput::sound_heardWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("click, held whole") << u"click.wav"_s;
    QTest::newRow("short alarm") << u"short.wav"_s;
    QTest::newRow("48 kHz stereo") << u"stereo.wav"_s;
    QTest::newRow("the server's highest rate, stereo") << u"highest.wav"_s;
    // Decoded as it plays, in blocks, well ahead of the server and in order.
    QTest::newRow("long alarm, streamed") << u"long.wav"_s;
    QTest::newRow("22.05 kHz stereo song, streamed") << u"song.wav"_s;
}

void TestSoundOutput::sound_heardWhole()
{
    QFETCH(QString, name);
    QVERIFY(play(name));
    const Heard heard = m_server->hear(qint64(sound(name).size()) + ms(1000));
    // To its last sample, and the stream then stops.
    QVERIFY(heard.ended);
    const QByteArray difference = compare(heard, sound(name), true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QVERIFY(silent(m_server->listen(ms(500)).samples));
    QVERIFY(!m_server->overlapped());
}

void TestSoundOutput::loop_seamsExactUntilStopped_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("held whole, repeated in the stream") << u"short.wav"_s;
    QTest::newRow("longer than read ahead, decoded again from its start") << u"long.wav"_s;
}

void TestSoundOutput::loop_seamsExactUntilStopped()
{
    QFETCH(QString, name);
    QVERIFY(play(name, true));
    const std::size_t length = sound(name).size();
    // Across two seams, into the third pass.
    const Heard heard = m_server->hear(qint64(length * 2) + ms(1500));
    QVERIFY(!heard.ended);
    const QByteArray difference =
        compare(heard, repeated(sound(name), length * 2 + ms(1000)), false);
    QVERIFY2(difference.isEmpty(), difference.constData());

    QVERIFY(m_output->play(nullptr, false, nullptr));
    QVERIFY2(silent(m_server->listen(ms(500)).samples), "still sounding after the stop");
    QVERIFY(!m_server->overlapped());
    QVERIFY(m_server->streamCount() <= 1);
}

void TestSoundOutput::newSound_cutsTheOld_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<qint64>("heardBefore");
    QTest::addColumn<QString>("second");
    QTest::newRow("the long alarm by a click")
        << u"long.wav"_s << false << ms(700) << u"click.wav"_s;
    QTest::newRow("the loop by a click") << u"short.wav"_s << true << ms(1500) << u"click.wav"_s;
    QTest::newRow("a tick by the next") << u"tick.wav"_s << false << ms(30) << u"tick.wav"_s;
    QTest::newRow("another format") << u"song.wav"_s << false << ms(300) << u"tick.wav"_s;
    QTest::newRow("just started") << u"minute.wav"_s << false << qint64(0) << u"stereo.wav"_s;
}

void TestSoundOutput::newSound_cutsTheOld()
{
    QFETCH(QString, first);
    QFETCH(bool, loop);
    QFETCH(qint64, heardBefore);
    QFETCH(QString, second);
    QVERIFY(play(first, loop, "Alarm"));
    if (heardBefore > 0) {
        const Heard before = m_server->hear(heardBefore);
        QVERIFY(!before.timedOut && !before.ended);
        QVERIFY(onset(before.samples) >= 0);
    }
    // Under way, the server is asked to hold more of it: fewer wake-ups, no dropout on a busy
    // machine.
    if (heardBefore > ms(100))
        QCOMPARE(m_server->longBuffered(), 1);
    QVERIFY(play(second, false, "Click"));
    // And the next sound starts with a short one again, as promptly as the first.
    QCOMPARE(m_server->longBuffered(), 0);
    // Nothing more of the first sound: the second one alone, whole, then silence.
    const Heard heard = m_server->hear(qint64(sound(second).size()) + ms(1000));
    QVERIFY(heard.ended);
    const QByteArray difference = compare(heard, sound(second), true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QVERIFY(!m_server->overlapped());
    QVERIFY(silent(m_server->listen(ms(500)).samples));
    // One stream plays; the old one may stay, silent, for the next sound.
    QVERIFY(m_server->streamCount() <= 2);
}

void TestSoundOutput::ticks_eachHeardWholeOnOneStream()
{
    for (int i = 0; i < 10; ++i) {
        QVERIFY(play(u"tick.wav"_s, false, i % 2 ? "Tick" : "Tock"));
        const Heard heard = m_server->hear(ms(1000));
        QVERIFY2(heard.ended, qPrintable(u"tick %1 did not end"_s.arg(i + 1)));
        const QByteArray difference = compare(heard, sound(u"tick.wav"_s), true);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(u"tick %1: "_s.arg(i + 1) + QString::fromLatin1(difference)));
        // Each on the stream the one before left: the server need not make one a second.
        QCOMPARE(m_server->streamCount(), 1);
    }
    QVERIFY(play(u"tick.wav"_s, true, "Alarm"));
    QVERIFY(!m_server->hear(ms(100)).timedOut);
    QCOMPARE(m_server->streamNames(), std::vector<QByteArray>{"Alarm"});
    QVERIFY(m_output->play(nullptr, false, nullptr));
    // The kept stream goes once no sound has followed for a while.
    m_server->expireTimer();
    QCOMPARE(m_server->streamCount(), 0);
    QVERIFY(!m_server->overlapped());
}

void TestSoundOutput::cutWhilePlaying_endsWithWhatWasRead_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("loop");
    QTest::newRow("cut to nothing") << u"empty"_s << false;
    QTest::newRow("cut behind what was heard") << u"half a second"_s << false;
    QTest::newRow("copied over by a short file") << u"copy"_s << false;
    QTest::newRow("looped, cut to its header") << u"header"_s << true;
}

void TestSoundOutput::cutWhilePlaying_endsWithWhatWasRead()
{
    QFETCH(QString, how);
    QFETCH(bool, loop);
    const QString file = path(u"minute.wav"_s);
    // Whole again after the row before cut it.
    QVERIFY(writeWav(file, kRate, 1, sound(u"minute.wav"_s)));
    QVERIFY(play(u"minute.wav"_s, loop));
    const Heard before = m_server->hear(ms(1000));
    QVERIFY(!before.timedOut && !before.ended);
    if (how == u"copy"_s) {
        QFile target(file);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QFile source(path(u"tick.wav"_s));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(target.write(source.readAll()) > 0);
    } else {
        const qint64 size = how == u"empty"_s ? 0 : how == u"header"_s ? 44 : 44 + 2 * ms(500);
        QVERIFY(QFile::resize(file, size));
    }
    // What was read ahead plays on, in order, and then the sound ends, where the file would have
    // sounded for another minute.
    const Heard after = m_server->hear(ms(60000));
    QVERIFY(after.ended);
    Heard all = before;
    all.samples.insert(all.samples.end(), after.samples.begin(), after.samples.end());
    const qint64 start = onset(all.samples);
    const auto last =
        std::find_if(all.samples.rbegin(), all.samples.rend(), [](qint16 v) { return v != 0; });
    const qint64 played = qint64(all.samples.rend() - last) - start;
    QVERIFY2(played < ms(6000), qPrintable(u"%1 s heard"_s.arg(double(played) / kRate)));
    const Samples &minute = sound(u"minute.wav"_s);
    const QByteArray difference =
        compare(all, Samples(minute.begin(), minute.begin() + played), true);
    QVERIFY2(difference.isEmpty(), difference.constData());

    // Nothing hangs: the next sound plays in full.
    QVERIFY(play(u"tick.wav"_s));
    const Heard next = m_server->hear(ms(1000));
    QVERIFY(next.ended);
    const QByteArray nextDifference = compare(next, sound(u"tick.wav"_s), true);
    QVERIFY2(nextDifference.isEmpty(), nextDifference.constData());
}

void TestSoundOutput::unplayable_playsTheChime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << u"missing.wav"_s << u"missing"_s;
    QTest::newRow("text file") << u"notes.wav"_s << u"text"_s;
    // The header promises samples that are not there, in the chime's format and in another.
    QTest::newRow("header only") << u"header.wav"_s << u"44100 1"_s;
    QTest::newRow("header only, 8 kHz stereo") << u"header8k.wav"_s << u"8000 2"_s;
    // Whole files that the server would not take: its backend's limits, not PulseAudio's.
    QTest::newRow("above the server's highest rate") << u"above.wav"_s << u"made"_s;
    QTest::newRow("more channels than the server has") << u"channels.wav"_s << u"made"_s;
}

void TestSoundOutput::unplayable_playsTheChime()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    if (kind == u"text"_s) {
        QFile text(path(name));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Not a sound at all, just words in a file named like one.\n");
    } else if (kind == u"made"_s) {
        // It would play on a server that takes more.
        const SoundLimits more{FakeSoundServer::kLimits.maxSampleRate * 2,
                               FakeSoundServer::kLimits.maxChannels * 2};
        QVERIFY(SoundOutput::openFile(QFile::encodeName(path(name)), more));
    } else if (kind != u"missing"_s) {
        const QStringList format = kind.split(u' ');
        const int rate = format[0].toInt();
        const int channels = format[1].toInt();
        QVERIFY(writeWavHeader(path(name), quint32(rate), quint16(channels),
                               quint32(rate * channels * 2), 44));
    }
    const SoundPcm chime = defaultSound();
    QVERIFY(play(name));
    const Heard heard = m_server->hear(chime.frames() + ms(1000));
    QVERIFY(heard.ended);
    QCOMPARE(heard.channels, chime.channels);
    const QByteArray difference = compare(heard, chime.samples, true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QVERIFY(!m_server->overlapped());
}

void TestSoundOutput::cutBeforeTheServerMadeIt_neverHeard()
{
    m_server->holdStreams(true);
    QVERIFY(play(u"long.wav"_s));
    // The server is reached, and the alarm's stream asked for, not made yet.
    QTRY_VERIFY_WITH_TIMEOUT((m_server->listen(1), m_server->streamCount() == 1), 30000);
    QVERIFY(play(u"click.wav"_s));
    m_server->holdStreams(false);
    const Heard heard = m_server->hear(ms(2000));
    QVERIFY(heard.ended);
    const QByteArray difference = compare(heard, sound(u"click.wav"_s), true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QVERIFY(!m_server->overlapped());
    // The alarm's stream was taken off once made, never left to play for ever.
    QCOMPARE(m_server->streamCount(), 1);
}

void TestSoundOutput::burstWhileTheServerMakesAStream_asksForOne_data()
{
    QTest::addColumn<QStringList>("sounds"); // played in turn
    QTest::newRow("one sound again and again") << QStringList{u"tick.wav"_s};
    QTest::newRow("two formats in turn") << QStringList{u"tick.wav"_s, u"stereo.wav"_s};
}

void TestSoundOutput::burstWhileTheServerMakesAStream_asksForOne()
{
    QFETCH(QStringList, sounds);
    const auto firstReads = std::make_shared<std::atomic<int>>(0);
    auto server = std::make_unique<FakeSoundServer>();
    m_server = server.get();
    m_output = std::make_unique<SoundOutput>(
        nullptr, std::move(server),
        [firstReads](const QByteArray &path, const SoundLimits &limits) {
            std::unique_ptr<SoundOutput::Source> file = SoundOutput::openFile(path, limits);
            return file ? std::make_unique<CountingSource>(std::move(file), firstReads) : nullptr;
        });
    m_server->holdStreams(true);
    constexpr int kSounds = 30;
    QString last;
    for (int i = 0; i < kSounds; ++i) {
        last = sounds[i % sounds.size()];
        QVERIFY(play(last, false, QByteArray::number(i).constData()));
        // Each sound reaches the server before the next cuts it: none is passed over.
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_server->listen(1), *firstReads == i + 1 && m_server->streamCount() > 0), 30000);
        QCOMPARE(m_server->streamCount(), 1);
    }
    m_server->holdStreams(false);
    Heard heard = m_server->hear(ms(20));
    // Named by the last sound, though it was told so while the server still made the stream.
    QCOMPARE(m_server->streamNames(), std::vector{QByteArray::number(kSounds - 1)});
    const Heard rest = m_server->hear(ms(3000));
    heard.samples.insert(heard.samples.end(), rest.samples.begin(), rest.samples.end());
    QVERIFY(rest.ended);
    const QByteArray difference = compare(heard, sound(last), true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QVERIFY(m_server->streamCount() <= 2);
    QVERIFY(!m_server->overlapped());
}

void TestSoundOutput::serverGone_nextSoundConnectsAgain()
{
    QVERIFY(play(u"short.wav"_s, true));
    QVERIFY(!m_server->hear(ms(300)).timedOut);
    m_server->goAway();
    QCOMPARE(m_server->streamCount(), 0);
    QVERIFY(silent(m_server->listen(ms(300)).samples));
    QCOMPARE(m_server->connections(), 1);

    play(u"click.wav"_s);
    const Heard heard = m_server->hear(ms(2000));
    QCOMPARE(m_server->connections(), 2);
    QVERIFY(heard.ended);
    const QByteArray difference = compare(heard, sound(u"click.wav"_s), true);
    QVERIFY2(difference.isEmpty(), difference.constData());
}

void TestSoundOutput::stalledFile_holdsUpNeitherTheNextSoundNorTheEnd_data()
{
    QTest::addColumn<int>("stallAt");
    QTest::newRow("its opening") << -1;
    QTest::newRow("its first read") << 0;
    // Well into the sound, and before the engine has read as far ahead as it would.
    QTest::newRow("a read while it plays") << 15;
}

void TestSoundOutput::stalledFile_holdsUpNeitherTheNextSoundNorTheEnd()
{
    QFETCH(int, stallAt);
    const auto stall = std::make_shared<Stall>();
    auto server = std::make_unique<FakeSoundServer>();
    m_server = server.get();
    m_output = std::make_unique<SoundOutput>(nullptr, std::move(server),
                                             stallingOpener("long.wav", stallAt, stall));
    // Whatever fails, the readers left behind end.
    const auto release = qScopeGuard([&stall] { stall->release(); });

    // A click while the alarm's file stalls: heard at once, whole.
    QVERIFY(play(u"long.wav"_s));
    QTRY_COMPARE_WITH_TIMEOUT(stall->waiting(), 1, 30000);
    QVERIFY(play(u"click.wav"_s));
    const Heard click = m_server->hear(qint64(sound(u"click.wav"_s).size()) + ms(1000));
    QVERIFY(click.ended);
    const QByteArray clickDifference = compare(click, sound(u"click.wav"_s), true);
    QVERIFY2(clickDifference.isEmpty(), clickDifference.constData());

    // Left to itself, the stalled file is given up as one that cannot be read: the default
    // sound where nothing of it was read, else what was, and then the sound ends.
    QVERIFY(play(u"long.wav"_s));
    const Heard heard = m_server->hear(ms(60000));
    QVERIFY(heard.ended);
    const Samples &alarm = sound(u"long.wav"_s);
    const Samples expected = stallAt <= 0 ? defaultSound().samples
                                          : Samples(alarm.begin(), alarm.begin() + stallAt * 4096);
    const QByteArray difference = compare(heard, expected, true);
    QVERIFY2(difference.isEmpty(), difference.constData());
    QCOMPARE(stall->waiting(), 2);

    // The end waits for neither read: the program ends within seconds of its close.
    QElapsedTimer ending;
    ending.start();
    m_output.reset();
    m_server = nullptr;
    QVERIFY2(ending.elapsed() < 5000, qPrintable(u"ended after %1 ms"_s.arg(ending.elapsed())));
    stall->release();
    QTRY_COMPARE(stall->waiting(), 0);
}

QTEST_GUILESS_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
