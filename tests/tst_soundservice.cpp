// The sound service playing into a real sound server that the test starts for itself (PulseAudio
// or PipeWire, as QUORVALE_SOUND_SERVER says): a null sink whose monitor is recorded, so every
// check is made on what was actually heard.

#include "MMSystem.h"
#include "SoundDecoder.h"
#include "support/SoundServer.h"
#include "support/WavHeader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRate = 44100;
constexpr qint64 ms(double milliseconds)
{
    return qint64(milliseconds * kRate / 1000);
}

// How late a sound may be heard on a busy machine: far later than it is on any other, which the
// benchmark measures.
constexpr qint64 kHeardWithin = ms(1500);

// Mono, full scale 1.0, 44.1 kHz.
using Signal = std::vector<double>;

Signal readMono(const QString &path)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), &sf_close);
    if (!file)
        return {};
    std::vector<float> frames(size_t(info.frames * info.channels));
    frames.resize(size_t(sf_readf_float(file.get(), frames.data(), info.frames) * info.channels));
    Signal mono;
    for (size_t i = 0; i < frames.size(); i += size_t(info.channels)) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i + size_t(c)];
        mono.push_back(sum / info.channels);
    }
    return mono;
}

Signal toSignal(const SoundPcm &pcm)
{
    Signal mono;
    for (size_t i = 0; i < pcm.samples.size(); i += size_t(pcm.channels))
        mono.push_back(pcm.samples[i] / 32768.0);
    return mono;
}

Signal repeated(const Signal &period, qint64 length)
{
    Signal out;
    for (qint64 i = 0; i < length; ++i)
        out.push_back(period[size_t(i % qint64(period.size()))]);
    return out;
}

double peak(const Signal &x, qint64 from, qint64 to)
{
    double p = 0;
    for (qint64 i = std::max<qint64>(from, 0); i < to && i < qint64(x.size()); ++i)
        p = std::max(p, std::abs(x[size_t(i)]));
    return p;
}

double rms(const Signal &x, qint64 from, qint64 to)
{
    double sum = 0;
    qint64 n = 0;
    for (qint64 i = std::max<qint64>(from, 0); i < to && i < qint64(x.size()); ++i, ++n)
        sum += x[size_t(i)] * x[size_t(i)];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// First and last 5 ms window louder than a twentieth of the peak: how long a sound is heard.
struct Span
{
    qint64 first = -1;
    qint64 last = -1;
    double seconds() const { return first < 0 ? 0.0 : double(last - first) / kRate; }
};

Span audibleSpan(const Signal &x, qint64 from, qint64 to)
{
    const double threshold = peak(x, from, to) / 20;
    Span span;
    for (qint64 at = std::max<qint64>(from, 0); at + ms(5) <= to && at + ms(5) <= qint64(x.size());
         at += ms(5)) {
        if (threshold > 0 && peak(x, at, at + ms(5)) > threshold) {
            if (span.first < 0)
                span.first = at;
            span.last = at + ms(5);
        }
    }
    return span;
}

// Set once the server is known: PipeWire, running its graph late on a busy machine, plays
// silence for a whole cycle and loses what that cycle would have played. PulseAudio only ever
// pauses a stream that runs dry, and so does PipeWire with a stream whose client fell behind:
// there the sound must go on with its next sample.
bool gLostWithSilence = false;

// Where the server ran dry: the reference from `from` on was followed by silence, and the
// recording went on with it at `to`.
struct Gap
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 silence = 0; // how long the recording was silent there
};

// How a recorded sound compares with the file it came from.
struct Match
{
    qint64 at = -1;        // where the reference starts in the recording
    qint64 end = -1;       // just past where it ends
    double gain = 0;       // recorded level relative to the file's
    double residual = 1e9; // distance from gain * reference, relative to it
    std::vector<Gap> gaps;
    // The loudest of what was heard in the search before it: a sound that came first (what was
    // left of the one before) rather than a fault in this one.
    double before = 0;

    QByteArray describe() const
    {
        return u"at %1, gain %2, residual %3, %4 gaps, peak %5 before it"_s.arg(at)
            .arg(gain)
            .arg(residual)
            .arg(gaps.size())
            .arg(before)
            .toLatin1();
    }
};

bool isSilent(const Signal &x, qint64 from, qint64 count)
{
    if (from < 0 || from + count > qint64(x.size()))
        return false;
    return std::all_of(x.begin() + from, x.begin() + from + count, [](double v) { return v == 0; });
}

// Follows the reference through the recording from where it starts. A machine too busy to feed
// the server in time makes it play digital silence (a few milliseconds of exact zeros, which no
// sound of ours holds where it is loud) and drop a moment of the sound: up to a block, as at the
// start of a stream, or, where the server loses what its silence replaced, about as much as the
// silence lasted, give or take the server's cycles. Such a gap is noted, and the recording after
// it is lined up again with the reference over a stretch long enough that a sweep matches in one
// place only; the rest must still follow the reference sample for sample. Level and residual are
// those of the reference from `judgedFrom` on.
Match follow(const Signal &capture, const Signal &reference, qint64 at, qint64 judgedFrom = 0)
{
    Match m;
    m.at = at;
    const qint64 length = qint64(reference.size());
    const auto heard = [&](qint64 i) {
        return i < qint64(capture.size()) ? capture[size_t(i)] : 0.0;
    };
    // Summed distance of the recording from `c` to the reference from `r`, over `count`.
    const auto distance = [&](qint64 c, qint64 r, qint64 count) {
        double sum = 0;
        for (qint64 k = 0; k < count && r + k < length; ++k)
            sum += std::abs(heard(c + k) - reference[size_t(r + k)]);
        return sum;
    };
    const auto loudness = [&](qint64 r, qint64 count) {
        double sum = 0;
        for (qint64 k = 0; k < count && r + k < length; ++k)
            sum += std::abs(reference[size_t(r + k)]);
        return sum;
    };
    // Where the server's cycles put the end of what it lost: a few of them either way.
    const qint64 slack = gLostWithSilence ? ms(100) : ms(3);
    const qint64 window = ms(30);
    double cr = 0;
    double rr = 0;
    double cc = 0;
    qint64 c = at;
    qint64 checkedUntil = at;
    for (qint64 r = 0; r < length;) {
        if (c >= checkedUntil && isSilent(capture, c, ms(2))) {
            qint64 resume = c;
            while (resume < qint64(capture.size()) && heard(resume) == 0)
                ++resume;
            checkedUntil = resume;
            const qint64 silence = resume - c;
            const qint64 lost = slack + (gLostWithSilence ? silence : 0);
            qint64 skipTo = r;
            double best = distance(resume, r, window);
            for (qint64 s = r + 1; s <= std::min(r + lost, length - 1); ++s) {
                if (const double d = distance(resume, s, window); d < best) {
                    best = d;
                    skipTo = s;
                }
            }
            // Silence in the file, or quiet enough to round to it, lines up as it is. A gap lines
            // up only once skipped, and then closely: far closer than the sound is loud, allowing
            // for the coarsest rounding, that of 8-bit files.
            const qint64 span = silence + window;
            const bool asItIs = distance(c, r, span) <= best + double(span) / 256;
            const bool realigned = best <= 0.3 * loudness(skipTo, window) + double(window) / 256;
            if (!asItIs && realigned) {
                // Each one realigned; a dropout of our own stream fails the test in cleanup().
                if (m.gaps.size() == 12)
                    return m;
                m.gaps.push_back({r, skipTo, silence});
                c = resume;
                r = skipTo;
                continue;
            }
        }
        const double x = heard(c);
        const double y = r >= judgedFrom ? reference[size_t(r)] : 0.0;
        cr += x * y;
        rr += y * y;
        cc += r >= judgedFrom ? x * x : 0.0;
        ++c;
        ++r;
    }
    m.end = c;
    m.gain = rr > 0 ? cr / rr : 0.0;
    // The sum of (x - gain * y)^2, from the sums already taken.
    const double error = cc - 2 * m.gain * cr + m.gain * m.gain * rr;
    m.residual = rr > 0 && m.gain > 0 ? std::sqrt(std::max(error, 0.0) / rr) / m.gain : 1e9;
    return m;
}

// Where the reference, started somewhere in [from, to), lines up best with the recording, and
// how closely the recording follows it from there.
Match align(const Signal &capture, const Signal &reference, qint64 from, qint64 to)
{
    // The best score is where the recording is the reference scaled, and follow() then checks
    // every sample from there. Long enough, and searched from early enough, to find a sound
    // whose first cycle the server's graph lost on a busy machine: follow() then skips the gap.
    const qint64 probe = std::min<qint64>(qint64(reference.size()), ms(100));
    const qint64 start = std::max<qint64>(from - ms(60), 0);
    qint64 best = -1;
    double bestScore = 0;
    for (qint64 at = start; at < to && at + probe <= qint64(capture.size()); ++at) {
        double dot = 0;
        double energy = 0;
        for (qint64 k = 0; k < probe; ++k) {
            const double c = capture[size_t(at + k)];
            dot += c * reference[size_t(k)];
            energy += c * c;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    if (best < 0)
        return {};
    Match m = follow(capture, reference, best);
    m.before = peak(capture, start, best);
    return m;
}

// Each time the server told the program that its stream ran dry before the sound's end: a
// dropout of ours, which a listener hears. A gap in the recording without one is the server's
// graph or the recording falling behind on a busy machine.
std::atomic<int> gRanDry = 0;
QtMessageHandler gPreviousHandler = nullptr;

void countRanDry(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && std::strcmp(context.category, "quorvale.sound") == 0 &&
        message.contains(u"ran dry"_s))
        ++gRanDry;
    gPreviousHandler(type, context, message);
}

bool heardAsIs(const Match &m)
{
    for (const Gap &gap : m.gaps)
        qWarning("%lld frames of silence inside the sound at %lld of it, going on at %lld, with %d "
                 "dropouts of our stream: the recording's or the server's graph on a busy machine",
                 qlonglong(gap.silence), qlonglong(gap.from), qlonglong(gap.to), gRanDry.load());
    return m.end >= 0 && m.gain > 0.8 && m.gain < 1.25 && m.residual < 0.05;
}

// A rising sweep, so that a copy lines up in one place only.
std::vector<float> sweep(int rate, double seconds)
{
    std::vector<float> x;
    const int n = int(seconds * rate);
    const double fade = 0.01 * rate;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * std::numbers::pi * (500 * t + 1000 * t * t / (2 * seconds));
        const double edge = std::min({1.0, i / fade, (n - 1 - i) / fade});
        x.push_back(float(0.5 * edge * std::sin(phase)));
    }
    return x;
}

bool writeSound(const QString &path, int format, int rate, int channels,
                const std::vector<float> &mono)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(
        sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info), &sf_close);
    if (!file)
        return false;
    std::vector<float> frames;
    for (const float v : mono)
        frames.insert(frames.end(), size_t(channels), v);
    return sf_writef_float(file.get(), frames.data(), sf_count_t(mono.size())) ==
           sf_count_t(mono.size());
}

// Streams or clients of the server that are the program's.
int ofProgram(const std::vector<SoundServer::Entry> &entries)
{
    return int(std::ranges::count_if(entries, [](const SoundServer::Entry &e) {
        return e.properties.value("application.name") == "Quorvale";
    }));
}

// sndPlaySoundA comes back at once whatever it is asked to do. It takes a few milliseconds, but
// a busy machine may not schedule the caller for a while; the bound is for real faults such as
// blocking on the server, on a file or on decoding a long one.
bool callPromptly(const char *name, unsigned flags, bool *result = nullptr,
                  const char *mediaName = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const bool played = sndPlaySoundA(name, flags, mediaName);
    if (result)
        *result = played;
    return timer.elapsed() < 1000;
}

qint64 residentKiB()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// A sanitizer's own bookkeeping grows with the memory a program touches, so there resident
// memory says nothing about the program's; AddressSanitizer's leak check covers that build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
#else
constexpr bool kMemoryMeasurable = true;
#endif

} // namespace

class TestSoundService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void firstInput_connectsToTheServer();
    void loop_repeatsSeamlesslyUntilStopped_data();
    void loop_repeatsSeamlesslyUntilStopped();
    void ticks_eachHeardInFull();
    void newSound_cutsThePreviousOne();
    void busyProgram_soundGoesOn();
    void formats_play_data();
    void formats_play();
    void longFile_playsAsItIsDecoded_data();
    void longFile_playsAsItIsDecoded();
    void cutWhilePlaying_endsItsSound_data();
    void cutWhilePlaying_endsItsSound();
    void unplayable_playsDefaultSound_data();
    void unplayable_playsDefaultSound();
    void streams_namedByWhatTheyPlay_data();
    void streams_namedByWhatTheyPlay();
    void manySounds_oneStreamAndFlatResources();

private:
    QString soundPath(const QString &name) const { return m_work.filePath(name); }
    // The program's stream that plays: it may keep a silent one for its next sound.
    SoundServer::Entry playingStream();

    SoundServer m_server;
    QTemporaryDir m_work;
};

void TestSoundService::initTestCase()
{
    QLoggingCategory::setFilterRules(u"quorvale.sound.info=true"_s);
    gPreviousHandler = qInstallMessageHandler(countRanDry);
    const QString failure = m_server.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    gLostWithSilence = m_server.kind() == u"pipewire"_s;
    // Before the first sound, so that the service connects to our server and no other.
    const QMap<QString, QString> &env = m_server.clientEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
    // The server runs at this priority; a desktop also gives its sound a head start. Without it
    // a loaded machine can starve the feeding of the sink long enough for gaps in the sound.
    // Allowed or not (it needs the privilege), the threads the service starts inherit it.
    ::setpriority(PRIO_PROCESS, 0, -11);

    // The program's folder layout: sounds/ under the current directory.
    QVERIFY(m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkpath(u"sounds"_s));
    for (const QString &name :
         {u"click.wav"_s, u"tick.wav"_s, u"short.wav"_s, u"long.wav"_s, u"loop.wav"_s}) {
        QVERIFY(QFile::copy(QStringLiteral(QUORVALE_SOUNDS_DIR "/") + name,
                            m_work.filePath(u"sounds/"_s + name)));
    }
    QVERIFY(QDir::setCurrent(m_work.path()));
}

void TestSoundService::cleanupTestCase()
{
    sndPlaySoundA(nullptr, SND_ASYNC);
    m_server.stop();
}

void TestSoundService::cleanup()
{
    // However busy the machine, the program keeps the server fed.
    QCOMPARE(gRanDry.exchange(0), 0);
}

// Runs before any sound: the first input, not the first sound, makes the connection.
void TestSoundService::firstInput_connectsToTheServer()
{
    prepareSoundOnFirstInput();
    QObject window;
    QEvent move(QEvent::Move);
    QCoreApplication::sendEvent(&window, &move);
    QTest::qWait(200);
    QCOMPARE(ofProgram(m_server.clients()), 0);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&window, &enter);
    QTRY_COMPARE(ofProgram(m_server.clients()), 1);
    QCoreApplication::sendEvent(&window, &enter);
    QTest::qWait(200);
    QCOMPARE(ofProgram(m_server.clients()), 1);

    // Named as a desktop program, so that the mixer shows it as such and keeps its volume.
    for (const SoundServer::Entry &client : m_server.clients()) {
        if (client.properties.value("application.name") != "Quorvale")
            continue;
        QCOMPARE(client.properties.value("application.id"), "quorvale"_ba);
        QCOMPARE(client.properties.value("application.icon_name"), "quorvale"_ba);
    }
}

SoundServer::Entry TestSoundService::playingStream()
{
    for (const SoundServer::Entry &e : m_server.playbackStreams()) {
        if (e.properties.value("application.name") == "Quorvale" && !e.corked)
            return e;
    }
    return {};
}

void TestSoundService::loop_repeatsSeamlesslyUntilStopped_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("loop alarm, short enough to be held whole") << "sounds\\loop.wav"_ba;
    QTest::newRow("three-second FLAC, read from its start again") << "songs\\loop.flac"_ba;
}

void TestSoundService::loop_repeatsSeamlesslyUntilStopped()
{
    QFETCH(QByteArray, name);
    const QString file = soundPath(QString::fromLatin1(name).replace(u'\\', u'/'));
    if (!QFileInfo::exists(file)) {
        QVERIFY(QDir(m_work.path()).mkpath(u"songs"_s));
        QVERIFY(writeSound(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1, sweep(kRate, 3.0)));
    }
    const Signal period = readMono(file);
    QVERIFY(!period.empty());
    const qint64 length = qint64(period.size());

    const qint64 called = m_server.frames();
    bool played = false;
    QVERIFY(callPromptly(name.constData(), SND_ASYNC | SND_LOOP, &played));
    QVERIFY(played);
    const qint64 started = m_server.heardFrom(called);
    QVERIFY2(started >= 0, "nothing heard");
    // Into the third pass, while its first moments sound: two seams.
    QVERIFY(m_server.recordUntil(started + 2 * length + ms(300)));
    const qint64 stopped = m_server.frames();
    QVERIFY(callPromptly(nullptr, SND_ASYNC, &played));
    QVERIFY(played);
    QVERIFY(m_server.recordUntil(stopped + ms(500)));

    const Signal heard = m_server.recorded();
    // Two whole passes and the start of the third, sample for sample, up to where the stop may
    // have cut in: any gap or overlap at a seam would shift everything after it.
    const Signal expected = repeated(period, stopped - started - ms(150));
    const Match m = align(heard, expected, called - ms(20), started + ms(20));
    QVERIFY2(heardAsIs(m), m.describe().constData());
    // The next pass on its own: a frame lost or repeated at the seam is little in the whole.
    const Match next = follow(heard, expected, m.at, length);
    QVERIFY2(heardAsIs(next), ("the next pass: " + next.describe()).constData());
    // A seam heard with no gap near it, nor a skip past it: either could hide a gap or overlap
    // there. A busy server's graph may miss a cycle at one of them.
    const auto clean = [&m](qint64 seam) {
        return std::ranges::none_of(m.gaps, [seam](const Gap &gap) {
            return gap.from - ms(10) <= seam && seam <= gap.to + ms(10);
        });
    };
    QVERIFY2(clean(length) || clean(2 * length), "silence at both seams");
    QVERIFY2(peak(heard, stopped + ms(200), stopped + ms(500)) < 0.002,
             "still sounding 200 ms after the stop");
}

void TestSoundService::ticks_eachHeardInFull()
{
    const Signal tick = readMono(soundPath(u"sounds/tick.wav"_s));
    QVERIFY(!tick.empty());
    std::vector<qint64> calls;
    std::vector<qint64> onsets;
    for (int i = 0; i < 10; ++i) {
        // A second apart, as a countdown's, after the one before was heard.
        if (i > 0)
            QVERIFY(m_server.recordUntil(onsets.back() + kRate));
        calls.push_back(m_server.frames());
        bool played = false;
        QVERIFY(callPromptly("sounds\\tick.wav", SND_ASYNC, &played));
        QVERIFY(played);
        onsets.push_back(m_server.heardFrom(calls.back()));
        QVERIFY2(onsets.back() >= 0, qPrintable(u"tick %1 not heard"_s.arg(i + 1)));
    }
    QVERIFY(m_server.recordUntil(onsets.back() + ms(300)));

    const Signal heard = m_server.recorded();
    for (size_t i = 0; i < calls.size(); ++i) {
        const Match m = align(heard, tick, calls[i] - ms(20), onsets[i] + ms(20));
        QVERIFY2(heardAsIs(m),
                 qPrintable(u"tick %1: "_s.arg(i + 1) + QString::fromLatin1(m.describe())));
        const qint64 next = i + 1 < calls.size() ? calls[i + 1] : onsets[i] + ms(300);
        QVERIFY2(peak(heard, m.end + ms(5), next) < 0.002,
                 qPrintable(u"sound after tick %1"_s.arg(i + 1)));
    }
}

void TestSoundService::newSound_cutsThePreviousOne()
{
    const Signal alarm = readMono(soundPath(u"sounds/long.wav"_s));
    const Signal click = readMono(soundPath(u"sounds/click.wav"_s));
    QVERIFY(!alarm.empty() && !click.empty());

    const qint64 alarmCall = m_server.frames();
    QVERIFY(callPromptly("sounds\\long.wav", SND_ASYNC));
    const qint64 alarmHeard = m_server.heardFrom(alarmCall);
    QVERIFY2(alarmHeard >= 0, "the long alarm is not heard");
    QVERIFY(m_server.recordUntil(alarmHeard + ms(700)));
    const qint64 clickCall = m_server.frames();
    QVERIFY(callPromptly("sounds\\click.wav", SND_ASYNC));
    QVERIFY(m_server.recordUntil(clickCall + kHeardWithin + ms(900)));

    const Signal heard = m_server.recorded();
    const Match a = align(heard, Signal(alarm.begin(), alarm.begin() + ms(500)), alarmCall - ms(20),
                          alarmHeard + ms(20));
    QVERIFY2(heardAsIs(a), ("the long alarm did not start: " + a.describe()).constData());
    // The click alone, in full, and then silence: nothing of the alarm goes on under or after it.
    const Match c = align(heard, click, clickCall - ms(20), clickCall + kHeardWithin);
    QVERIFY2(heardAsIs(c), ("the click: " + c.describe()).constData());
    QVERIFY2(peak(heard, c.end + ms(5), c.end + ms(900)) < 0.002,
             "the alarm goes on after the click");
}

void TestSoundService::busyProgram_soundGoesOn()
{
    // A handler that keeps the event loop from running starves the sink: the server runs dry,
    // and the sound must go on once the program is back, not end there.
    const qint64 call = m_server.frames();
    QVERIFY(callPromptly("sounds\\long.wav", SND_ASYNC));
    const qint64 onset = m_server.heardFrom(call);
    QVERIFY2(onset >= 0, "the alarm is not heard");
    QThread::msleep(400);
    QVERIFY(m_server.recordUntil(onset + ms(1300)));
    QVERIFY(callPromptly(nullptr, SND_ASYNC));

    const Signal heard = m_server.recorded();
    QVERIFY2(rms(heard, onset + ms(1000), onset + ms(1300)) > 0.01,
             "the alarm ended when the program was busy");
}

void TestSoundService::formats_play_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("lossless");
    QTest::newRow("8-bit WAV") << u"formats/pcm8.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8)
                               << 44100 << 1 << true;
    QTest::newRow("24-bit WAV") << u"formats/pcm24.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_PCM_24)
                                << 44100 << 1 << true;
    QTest::newRow("float WAV") << u"formats/float.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                               << 44100 << 1 << true;
    QTest::newRow("stereo WAV") << u"formats/stereo.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                << 44100 << 2 << true;
    QTest::newRow("WAV at 22050 Hz")
        << u"formats/22k.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 22050 << 1 << false;
    QTest::newRow("six-channel WAV")
        << u"formats/six.wav"_s << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 44100 << 6 << true;
    QTest::newRow("FLAC") << u"formats/tone.flac"_s << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 44100
                          << 1 << true;
    QTest::newRow("Ogg Vorbis") << u"formats/tone.ogg"_s << (SF_FORMAT_OGG | SF_FORMAT_VORBIS)
                                << 44100 << 1 << false;
    QTest::newRow("MP3") << u"formats/tone.mp3"_s << (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)
                         << 44100 << 2 << false;
    QTest::newRow("UTF-8 name") << u"formats/будильник.wav"_s << (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                << 44100 << 1 << true;
}

void TestSoundService::formats_play()
{
    QFETCH(QString, file);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, lossless);

    // Long enough to be told from the default sound.
    constexpr double seconds = 0.6;
    QVERIFY(QDir(m_work.path()).mkpath(u"formats"_s));
    QVERIFY(writeSound(soundPath(file), format, rate, channels, sweep(rate, seconds)));
    const std::vector<float> expected = sweep(kRate, seconds);
    const Signal reference(expected.begin(), expected.end());

    const qint64 call = m_server.frames();
    bool played = false;
    QVERIFY(
        callPromptly(QFile::encodeName(file).replace('/', '\\').constData(), SND_ASYNC, &played));
    QVERIFY(played);
    const qint64 onset = m_server.heardFrom(call);
    QVERIFY2(onset >= 0, "nothing heard");
    QVERIFY(m_server.recordUntil(onset + ms(seconds * 1000 + 200)));

    const Signal heard = m_server.recorded();
    if (lossless) {
        const Match m = align(heard, reference, call - ms(20), onset + ms(20));
        QVERIFY2(heardAsIs(m), m.describe().constData());
    } else {
        // Resampled or lossy: the same length and loudness, not the same samples.
        const Span span = audibleSpan(heard, call - ms(20), onset + ms(seconds * 1000 + 200));
        const Span want = audibleSpan(reference, 0, qint64(reference.size()));
        QVERIFY2(span.first >= 0 && span.first < call + kHeardWithin, "nothing heard");
        QVERIFY2(
            std::abs(span.seconds() - want.seconds()) < 0.05,
            qPrintable(
                u"heard for %1 s, the file lasts %2 s"_s.arg(span.seconds()).arg(want.seconds())));
        const double level =
            rms(heard, span.first, span.last) / rms(reference, want.first, want.last);
        QVERIFY2(level > 0.7 && level < 1.4, qPrintable(u"level %1 of the file's"_s.arg(level)));
    }
}

void TestSoundService::longFile_playsAsItIsDecoded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::newRow("three-minute FLAC") << u"songs/three minutes.flac"_s << u"flac"_s;
    // Longer than the program ever held in memory: twenty minutes at 44.1 kHz, mostly holes.
    QTest::newRow("200 MiB WAV") << u"songs/twenty minutes.wav"_s << u"sparse"_s;
}

void TestSoundService::longFile_playsAsItIsDecoded()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    // Long enough for the decoding to have run ahead and been drawn on several times.
    constexpr double heardSeconds = 5.0;
    QVERIFY(QDir(m_work.path()).mkpath(u"songs"_s));
    const QString path = soundPath(file);
    std::vector<float> start;
    if (kind == u"flac"_s) {
        const std::vector<float> song = sweep(kRate, 180.0);
        QVERIFY(writeSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 1, song));
        start.assign(song.begin(), song.begin() + ms(heardSeconds * 1000));
    } else {
        start = sweep(kRate, heardSeconds);
        std::vector<qint16> pcm;
        for (const float v : start)
            pcm.push_back(qint16(std::lrint(v * 32767.0f)));
        const qint64 bytes = qint64(200) << 20;
        QVERIFY(writeWavHeader(path, kRate, 1, quint32(bytes), 44));
        QFile wav(path);
        QVERIFY(wav.open(QIODevice::Append));
        QCOMPARE(wav.write(reinterpret_cast<const char *>(pcm.data()), qint64(pcm.size()) * 2),
                 qint64(pcm.size()) * 2);
        QVERIFY(wav.resize(44 + bytes));
        start.assign(pcm.begin(), pcm.end());
        for (float &v : start)
            v /= 32768.0f;
    }
    const Signal reference(start.begin(), start.end());

    const qint64 memoryBefore = residentKiB();
    const qint64 call = m_server.frames();
    bool played = false;
    QVERIFY(
        callPromptly(QFile::encodeName(file).replace('/', '\\').constData(), SND_ASYNC, &played));
    QVERIFY(played);
    const qint64 onset = m_server.heardFrom(call);
    QVERIFY2(onset >= 0, "nothing heard");
    QVERIFY(m_server.recordUntil(onset + ms(heardSeconds * 1000 + 100)));
    const qint64 memoryPlaying = residentKiB();
    QVERIFY(callPromptly(nullptr, SND_ASYNC));

    // The file itself from its first sample on, not the default sound, and no sample lost as
    // decoding went on.
    const Signal heard = m_server.recorded();
    const Match m = align(heard, reference, call - ms(20), onset + ms(20));
    QVERIFY2(heardAsIs(m), m.describe().constData());
    if (kMemoryMeasurable) {
        // Decoded whole, the sound would take 16 MiB and 200 MiB.
        QVERIFY2(memoryPlaying - memoryBefore < 8192,
                 qPrintable(u"%1 KiB more while it plays"_s.arg(memoryPlaying - memoryBefore)));
    }
}

void TestSoundService::cutWhilePlaying_endsItsSound_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("loop");
    QTest::newRow("cut to nothing") << u"empty"_s << false;
    QTest::newRow("cut behind what was heard") << u"half a second"_s << false;
    QTest::newRow("copied over by a short file") << u"copy"_s << false;
    QTest::newRow("looped, cut to its header") << u"header"_s << true;
}

void TestSoundService::cutWhilePlaying_endsItsSound()
{
    QFETCH(QString, how);
    QFETCH(bool, loop);
    const Signal tick = readMono(soundPath(u"sounds/tick.wav"_s));
    QVERIFY(!tick.empty());
    QVERIFY(QDir(m_work.path()).mkpath(u"songs"_s));
    const QString path = soundPath(u"songs/minute.wav"_s);
    QVERIFY(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, sweep(kRate, 60.0)));

    const qint64 call = m_server.frames();
    QVERIFY(callPromptly("songs\\minute.wav", SND_ASYNC | (loop ? SND_LOOP : 0)));
    const qint64 onset = m_server.heardFrom(call);
    QVERIFY2(onset >= 0, "nothing heard");
    QVERIFY(m_server.recordUntil(onset + kRate));
    const qint64 cut = m_server.frames();
    if (how == u"copy"_s) {
        // As cp does it: the file is emptied and written again, in place.
        QFile source(soundPath(u"sounds/tick.wav"_s));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(target.write(source.readAll()) > 0);
    } else {
        const qint64 size = how == u"empty"_s ? 0 : how == u"header"_s ? 44 : 44 + 2 * ms(500);
        QVERIFY(QFile::resize(path, size));
    }

    // What was decoded ahead plays on, and then the sound ends: its stream falls silent, kept for
    // a next sound, where the file would have sounded for another minute.
    QTRY_VERIFY_WITH_TIMEOUT(playingStream().properties.isEmpty(), 30000);
    const qint64 ended = m_server.frames();
    QVERIFY(m_server.recordUntil(ended + ms(500)));
    const Signal heard = m_server.recorded();
    QVERIFY2(peak(heard, ended, ended + ms(500)) < 0.002, "still sounding once ended");
    qint64 audible = 0;
    for (qint64 i = cut; i < ended; ++i)
        audible += std::abs(heard[size_t(i)]) > 0.002 ? 1 : 0;
    // What the server holds (two seconds) and what was read ahead of it (two more), at most.
    QVERIFY2(audible < ms(6000),
             qPrintable(u"%1 s heard after the cut"_s.arg(double(audible) / kRate)));

    // Nothing hangs: the next sound plays in full.
    const qint64 next = m_server.frames();
    QVERIFY(callPromptly("sounds\\tick.wav", SND_ASYNC));
    const qint64 nextOnset = m_server.heardFrom(next);
    QVERIFY2(nextOnset >= 0, "the next sound is not heard");
    QVERIFY(m_server.recordUntil(nextOnset + ms(300)));
    const Match m = align(m_server.recorded(), tick, next - ms(20), nextOnset + ms(20));
    QVERIFY2(heardAsIs(m), ("the next sound: " + m.describe()).constData());
}

void TestSoundService::unplayable_playsDefaultSound_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "sounds\\missing.wav"_ba << u"missing"_s;
    QTest::newRow("text file") << "broken\\notes.wav"_ba << u"text"_s;
    QTest::newRow("WAV without samples") << "broken\\empty.wav"_ba << u"empty"_s;
    QTest::newRow("directory") << "broken\\folder.wav"_ba << u"directory"_s;
    QTest::newRow("named pipe") << "broken\\pipe.wav"_ba << u"fifo"_s;
    // Formats the server cannot take, judged from the header before anything is decoded.
    QTest::newRow("1 Hz") << "broken\\1hz.wav"_ba << u"rate 1"_s;
    QTest::newRow("30 Hz") << "broken\\30hz.wav"_ba << u"rate 30"_s;
    QTest::newRow("49 Hz") << "broken\\49hz.wav"_ba << u"rate 49"_s;
    QTest::newRow("10 MHz, 4 GB claimed") << "broken\\huge.wav"_ba << u"10 MHz"_s;
    QTest::newRow("1,024 channels") << "broken\\channels.wav"_ba << u"channels"_s;
    QTest::newRow("cut inside the header") << "broken\\cut.wav"_ba << u"truncated"_s;
}

void TestSoundService::unplayable_playsDefaultSound()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, kind);

    QVERIFY(QDir(m_work.path()).mkpath(u"broken"_s));
    const QString path = soundPath(QString::fromLatin1(name).replace(u'\\', u'/'));
    if (kind == u"text"_s) {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Not a sound at all, just words in a file named like one.\n");
    } else if (kind == u"empty"_s) {
        QVERIFY(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, {}));
    } else if (kind == u"directory"_s) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"fifo"_s) {
        // Opening a pipe nobody writes to would block for ever.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind.startsWith(u"rate "_s)) {
        const int rate = kind.mid(5).toInt();
        QVERIFY(writeWavHeader(path, quint32(rate), 1, quint32(rate * 2), 44 + rate * 2));
    } else if (kind == u"10 MHz"_s) {
        QVERIFY(writeWavHeader(path, 10'000'000, 2, 0xfffffff0u, qint64(4) << 30));
    } else if (kind == u"channels"_s) {
        QVERIFY(writeWavHeader(path, kRate, 1024, 1024 * 2 * 100, 44 + 1024 * 2 * 100));
    } else if (kind == u"truncated"_s) {
        QVERIFY(writeWavHeader(path, kRate, 1, kRate * 2, 30));
    }

    const Signal chime = toSignal(defaultSound());
    const qint64 call = m_server.frames();
    bool played = false;
    QVERIFY(callPromptly(name.constData(), SND_ASYNC, &played));
    QVERIFY(played);
    const qint64 onset = m_server.heardFrom(call);
    QVERIFY2(onset >= 0, "nothing heard");
    QVERIFY(m_server.recordUntil(onset + qint64(chime.size()) + ms(200)));

    const Signal heard = m_server.recorded();
    const Match m = align(heard, chime, call - ms(20), onset + ms(20));
    QVERIFY2(heardAsIs(m), ("not the default sound: " + m.describe()).constData());
    QVERIFY2(peak(heard, m.end + ms(5), onset + qint64(chime.size()) + ms(200)) < 0.002,
             "more than the default sound");
}

void TestSoundService::streams_namedByWhatTheyPlay_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("given"); // the name the caller gives, if any
    QTest::addColumn<QByteArray>("mediaName");
    QTest::newRow("click") << "sounds\\click.wav"_ba
                           << "Click"_ba
                           << "Click"_ba;
    QTest::newRow("tick") << "sounds\\tick.wav"_ba
                          << "Tick"_ba
                          << "Tick"_ba;
    QTest::newRow("short alarm") << "sounds\\short.wav"_ba
                                 << "Alarm"_ba
                                 << "Alarm"_ba;
    QTest::newRow("long alarm") << "sounds\\long.wav"_ba
                                << "Alarm"_ba
                                << "Alarm"_ba;
    QTest::newRow("loop alarm") << "sounds\\loop.wav"_ba
                                << "Alarm"_ba
                                << "Alarm"_ba;
    QTest::newRow("Cyrillic name") << "sounds\\tick.wav"_ba
                                   << "Звонок"_ba
                                   << "Звонок"_ba;
    QTest::newRow("program file without a name")
        << "sounds\\click.wav"_ba << QByteArray() << "click.wav"_ba;
    QTest::newRow("custom file") << "custom\\Morning bell.wav"_ba << QByteArray()
                                 << "Morning bell.wav"_ba;
    QTest::newRow("missing custom file") << "custom\\gone.wav"_ba << QByteArray() << "gone.wav"_ba;
}

void TestSoundService::streams_namedByWhatTheyPlay()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, mediaName);
    QVERIFY(QDir(m_work.path()).mkpath(u"custom"_s));
    QVERIFY(writeSound(soundPath(u"custom/Morning bell.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                       kRate, 1, sweep(kRate, 0.6)));

    // Looped, so that even a click's stream stays long enough to be read.
    QVERIFY(callPromptly(name.constData(), SND_ASYNC | SND_LOOP, nullptr,
                         given.isNull() ? nullptr : given.constData()));
    QTRY_VERIFY(!playingStream().properties.isEmpty());
    const SoundServer::Entry playing = playingStream();
    QVERIFY(callPromptly(nullptr, SND_ASYNC));
    QCOMPARE(playing.properties.value("media.name"), mediaName);
    // An alarm the user asked for must not be muted with the desktop's event sounds.
    QVERIFY2(!playing.properties.contains("media.role"),
             playing.properties.value("media.role").constData());
}

void TestSoundService::manySounds_oneStreamAndFlatResources()
{
    const auto openFiles = [] {
        return QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size();
    };
    const auto burst = [this](int count) {
        for (int i = 0; i < count; ++i) {
            if (!callPromptly("sounds\\click.wav", SND_ASYNC))
                return false;
            QTest::qWait(1);
        }
        // Let the last click end and every sink go.
        return m_server.recordUntil(m_server.frames() + ms(400));
    };

    // Every kind of sound once first, so that what the sound libraries set up at first use is
    // there before the count.
    QVERIFY(burst(30));
    QVERIFY(callPromptly("sounds\\loop.wav", SND_ASYNC | SND_LOOP));
    QVERIFY(m_server.recordUntil(m_server.frames() + ms(300)));
    QVERIFY(callPromptly(nullptr, SND_ASYNC));
    QTRY_COMPARE_WITH_TIMEOUT(ofProgram(m_server.playbackStreams()), 0, 10000);
    const qsizetype filesBefore = openFiles();
    const qint64 memoryBefore = residentKiB();
    for (int round = 0; round < 3; ++round) {
        QVERIFY(burst(100));
        // However slowly a busy server makes a stream, the clicks take turns on the one the
        // first asked for, rather than asking for one each.
        QCOMPARE(ofProgram(m_server.playbackStreams()), 1);
        QVERIFY(callPromptly("sounds\\loop.wav", SND_ASYNC | SND_LOOP));
        QVERIFY(m_server.recordUntil(m_server.frames() + ms(100)));
        // Never one left over per sound: one plays, and one silent one may be kept for a while
        // for the next sound.
        QTRY_COMPARE_WITH_TIMEOUT(ofProgram(m_server.playbackStreams()), 1, 30000);
        QVERIFY(callPromptly(nullptr, SND_ASYNC));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ofProgram(m_server.playbackStreams()), 0, 10000);
    // The server's side of a stream may be let go a little after the stream is gone.
    QTRY_COMPARE_WITH_TIMEOUT(openFiles(), filesBefore, 10000);
    if (kMemoryMeasurable) {
        QVERIFY2(residentKiB() - memoryBefore < 4096,
                 qPrintable(u"resident memory grew by %1 KiB over 300 sounds"_s.arg(residentKiB() -
                                                                                    memoryBefore)));
    }
}

QTEST_GUILESS_MAIN(TestSoundService)
#include "tst_soundservice.moc"
