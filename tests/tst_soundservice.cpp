// The sound service playing into a real PulseAudio server that the test starts for itself: a
// null sink whose monitor is recorded, so every check is made on what was actually heard.

#include "MMSystem.h"
#include "SoundDecoder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <numbers>
#include <vector>

#include <sys/prctl.h>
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

// How a recorded sound compares with the file it came from.
struct Match
{
    qint64 at = -1;           // where the reference starts in the recording
    qint64 end = -1;          // just past where it ends
    double gain = 0;          // recorded level relative to the file's
    double residual = 1e9;    // distance from gain * reference, relative to it
    std::vector<qint64> gaps; // where in the reference the server ran dry

    QByteArray describe() const
    {
        return u"at %1, gain %2, residual %3, %4 gaps"_s.arg(at)
            .arg(gain)
            .arg(residual)
            .arg(gaps.size())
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
// the server in time makes it play digital silence and drop a moment of the sound (up to a
// block, as at the start of a stream); such a gap is noted and skipped, and the rest must still
// follow the reference sample for sample.
Match follow(const Signal &capture, const Signal &reference, qint64 at)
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
    double cr = 0;
    double rr = 0;
    double cc = 0;
    qint64 c = at;
    qint64 checkedUntil = at;
    for (qint64 r = 0; r < length;) {
        if (c >= checkedUntil && isSilent(capture, c, ms(2))) {
            qint64 resume = c;
            while (resume < c + ms(300) && heard(resume) == 0)
                ++resume;
            checkedUntil = resume;
            qint64 skipTo = r;
            for (qint64 s = r; s <= std::min(r + ms(3), length - 1); ++s) {
                if (distance(resume, s, ms(5)) < distance(resume, skipTo, ms(5)))
                    skipTo = s;
            }
            // Silence in the file, or quiet enough to round to it, lines up as it is; a gap only
            // lines up once skipped. Allow for the coarsest rounding, that of 8-bit files.
            const qint64 span = resume - c + ms(5);
            if (distance(c, r, span) > distance(resume, skipTo, ms(5)) + double(span) / 256) {
                if (m.gaps.size() == 3)
                    return m;
                m.gaps.push_back(r);
                c = resume;
                r = skipTo;
                continue;
            }
        }
        const double x = heard(c);
        const double y = reference[size_t(r)];
        cr += x * y;
        rr += y * y;
        cc += x * x;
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
    const qint64 probe = std::min<qint64>(qint64(reference.size()), ms(50));
    qint64 best = -1;
    double bestScore = 0;
    for (qint64 at = std::max<qint64>(from, 0); at < to && at + probe <= qint64(capture.size());
         ++at) {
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
    return best < 0 ? Match() : follow(capture, reference, best);
}

bool heardAsIs(const Match &m)
{
    if (!m.gaps.empty())
        qWarning("%d stretch(es) of silence inside the sound, taken for the server running dry on "
                 "a busy machine",
                 int(m.gaps.size()));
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

// A private PulseAudio with one null sink, kept running by a silent stream and recorded from
// its monitor for the whole test.
class PulseServer
{
public:
    ~PulseServer() { stop(); }

    QString start()
    {
        for (const QString &tool : {u"pulseaudio"_s, u"pactl"_s, u"pacat"_s, u"parec"_s}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return tool + u" is not installed"_s;
        }
        if (!m_root.isValid())
            return u"no temporary directory"_s;
        const QString runtime = m_root.filePath(u"run"_s);
        QDir().mkpath(runtime);
        QDir().mkpath(m_root.filePath(u"home"_s));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_socket = runtime + u"/pulse/native"_s;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        env.insert(u"HOME"_s, m_root.filePath(u"home"_s));
        env.insert(u"PULSE_SERVER"_s, serverAddress());
        for (QProcess *p : {&m_server, &m_keepAlive, &m_capture, &m_control}) {
            p->setProcessEnvironment(env);
            // Gone with the test even when it is killed, instead of running on for ever.
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        }

        m_server.setStandardOutputFile(m_root.filePath(u"server.log"_s));
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(u"pulseaudio"_s,
                       {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                        u"--system=no"_s, u"-n"_s,
                        u"--load=module-null-sink sink_name=nullsink rate=44100 channels=2"_s,
                        u"--load=module-native-protocol-unix auth-anonymous=1"_s});
        if (!m_server.waitForStarted(5000))
            return u"pulseaudio does not start: "_s + m_server.errorString();
        const QDeadlineTimer up(5000);
        while (!control({u"info"_s})) {
            if (up.hasExpired() || m_server.state() != QProcess::Running)
                return u"pulseaudio does not come up: "_s + serverLog();
            QTest::qWait(50);
        }
        if (!control({u"set-default-sink"_s, u"nullsink"_s}))
            return u"no null sink: "_s + serverLog();

        // An idle null sink's monitor delivers nothing; a silent stream keeps it running.
        m_keepAlive.setStandardInputFile(u"/dev/zero"_s);
        m_keepAlive.setStandardOutputFile(QProcess::nullDevice());
        m_keepAlive.setStandardErrorFile(QProcess::nullDevice());
        m_keepAlive.start(u"pacat"_s,
                          {u"--playback"_s, u"--raw"_s, u"--format=s16le"_s, u"--rate=44100"_s,
                           u"--channels=2"_s, u"--latency-msec=10"_s, u"-d"_s, u"nullsink"_s});
        // Recorded into a file, not a pipe: the recording must keep up while the test computes.
        m_capture.setStandardOutputFile(recordingPath());
        m_capture.setStandardErrorFile(QProcess::nullDevice());
        m_capture.start(u"parec"_s,
                        {u"-d"_s, u"nullsink.monitor"_s, u"--raw"_s, u"--format=s16le"_s,
                         u"--rate=44100"_s, u"--channels=2"_s, u"--latency-msec=5"_s});
        if (!m_keepAlive.waitForStarted(5000) || !m_capture.waitForStarted(5000))
            return u"pacat or parec does not start"_s;
        const QDeadlineTimer recording(5000);
        while (frames() < ms(100)) {
            if (recording.hasExpired())
                return u"the null sink's monitor records nothing"_s;
            QTest::qWait(10);
        }
        return {};
    }

    void stop()
    {
        if (m_capture.state() != QProcess::NotRunning)
            ::kill(pid_t(m_capture.processId()), SIGINT);
        m_keepAlive.terminate();
        m_server.terminate();
        for (QProcess *p : {&m_capture, &m_keepAlive, &m_server}) {
            if (p->state() != QProcess::NotRunning && !p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(1000);
            }
        }
    }

    QString serverAddress() const { return u"unix:"_s + m_socket; }
    QString recordingPath() const { return m_root.filePath(u"recording.raw"_s); }
    qint64 frames() const { return QFileInfo(recordingPath()).size() / 4; }

    // Both channels averaged, as the service plays mono files to both.
    Signal recorded() const
    {
        QFile file(recordingPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray pcm = file.readAll();
        const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
        Signal mono;
        mono.reserve(size_t(pcm.size() / 4));
        for (qsizetype i = 0; i < pcm.size() / 4; ++i)
            mono.push_back((s[2 * i] + s[2 * i + 1]) / 65536.0);
        return mono;
    }

    // Waits until the recording holds the given number of frames: the server's clock, not ours.
    bool recordUntil(qint64 frame)
    {
        const QDeadlineTimer deadline(10000 + 1000 * (frame - frames()) / kRate);
        while (frames() < frame && !deadline.hasExpired())
            QTest::qWait(5);
        return frames() >= frame;
    }

    // Clients of the server started by the executable of that name.
    int clientsOf(const QString &binary)
    {
        if (!control({u"list"_s, u"short"_s, u"clients"_s}))
            return -1;
        int count = 0;
        for (const QByteArray &line : m_controlOutput.split('\n'))
            count += line.split('\t').contains(binary.toLocal8Bit());
        return count;
    }

    int playbackStreams()
    {
        if (!control({u"list"_s, u"short"_s, u"sink-inputs"_s}))
            return -1;
        return int(m_controlOutput.count('\n'));
    }

private:
    bool control(const QStringList &arguments)
    {
        m_control.start(u"pactl"_s, arguments);
        const bool ok = m_control.waitForFinished(3000) &&
                        m_control.exitStatus() == QProcess::NormalExit && m_control.exitCode() == 0;
        if (m_control.state() != QProcess::NotRunning) {
            m_control.kill();
            m_control.waitForFinished(1000);
        }
        m_controlOutput = m_control.readAllStandardOutput();
        return ok;
    }

    QString serverLog() const
    {
        QFile log(m_root.filePath(u"server.log"_s));
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(600))
                                             : QString();
    }

    QTemporaryDir m_root;
    QString m_socket;
    QProcess m_server;
    QProcess m_keepAlive;
    QProcess m_capture;
    QProcess m_control;
    QByteArray m_controlOutput;
};

// sndPlaySoundA comes back at once whatever it is asked to do. It takes a few milliseconds, but
// opening a stream waits for the server, which a busy machine may not schedule for a while; the
// bound is for real faults such as blocking on a file or decoding a huge one.
bool callPromptly(const char *name, unsigned flags, bool *result = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const bool played = sndPlaySoundA(name, flags);
    if (result)
        *result = played;
    return timer.elapsed() < 200;
}

} // namespace

class TestSoundService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstInput_connectsToTheServer();
    void loop_repeatsSeamlesslyUntilStopped();
    void ticks_eachHeardInFull();
    void newSound_cutsThePreviousOne();
    void busyProgram_soundGoesOn();
    void formats_play_data();
    void formats_play();
    void unplayable_playsDefaultSound_data();
    void unplayable_playsDefaultSound();
    void manySounds_oneStreamAndFlatResources();

private:
    QString soundPath(const QString &name) const { return m_work.filePath(name); }

    PulseServer m_pulse;
    QTemporaryDir m_work;
};

void TestSoundService::initTestCase()
{
    const QString failure = m_pulse.start();
    if (!failure.isEmpty())
        QSKIP(qPrintable(u"no private PulseAudio server for this test: "_s + failure));
    // Before the first sound, so that Qt Multimedia connects to our server and no other.
    qputenv("PULSE_SERVER", m_pulse.serverAddress().toLocal8Bit());
    // The server runs at this priority; a desktop also gives its sound a head start. Without it
    // a loaded machine can starve the feeding of the sink long enough for gaps in the sound.
    // Allowed or not (it needs the privilege), the threads Qt Multimedia starts inherit it.
    ::setpriority(PRIO_PROCESS, 0, -11);

    // The program's folder layout: sounds/ under the current directory.
    QVERIFY(m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkpath(u"sounds"_s));
    for (const QString &name : {u"click.wav"_s, u"tick.wav"_s, u"long.wav"_s, u"loop.wav"_s}) {
        QVERIFY(QFile::copy(QStringLiteral(QUORVALE_SOUNDS_DIR "/") + name,
                            m_work.filePath(u"sounds/"_s + name)));
    }
    QVERIFY(QDir::setCurrent(m_work.path()));
}

void TestSoundService::cleanupTestCase()
{
    sndPlaySoundA(nullptr, SND_ASYNC);
    m_pulse.stop();
}

// Runs before any sound: the first input, not the first sound, makes the connection.
void TestSoundService::firstInput_connectsToTheServer()
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The keep-alive and the capture (parec is pacat): the listing is read right.
    QCOMPARE(m_pulse.clientsOf(u"pacat"_s), 2);
    prepareSoundOnFirstInput();
    QObject window;
    QEvent move(QEvent::Move);
    QCoreApplication::sendEvent(&window, &move);
    QTest::qWait(200);
    QCOMPARE(m_pulse.clientsOf(self), 0);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&window, &enter);
    QTRY_COMPARE(m_pulse.clientsOf(self), 1);
    QCoreApplication::sendEvent(&window, &enter);
    QTest::qWait(200);
    QCOMPARE(m_pulse.clientsOf(self), 1);
}

void TestSoundService::loop_repeatsSeamlesslyUntilStopped()
{
    const Signal period = readMono(soundPath(u"sounds/loop.wav"_s));
    QVERIFY(!period.empty());
    const qint64 length = qint64(period.size());

    const qint64 started = m_pulse.frames();
    bool played = false;
    QVERIFY(callPromptly("sounds\\loop.wav", SND_ASYNC | SND_LOOP, &played));
    QVERIFY(played);
    // Into the second pass, while its first strokes sound.
    QVERIFY(m_pulse.recordUntil(started + length + ms(300)));
    const qint64 stopped = m_pulse.frames();
    QVERIFY(callPromptly(nullptr, SND_ASYNC, &played));
    QVERIFY(played);
    QVERIFY(m_pulse.recordUntil(stopped + ms(500)));

    const Signal heard = m_pulse.recorded();
    // A whole pass and the start of the next, sample for sample, up to where the stop may have
    // cut in: any gap or overlap at the seam would shift everything after it.
    const Match m = align(heard, repeated(period, stopped - started - ms(150)), started - ms(20),
                          started + ms(150));
    QVERIFY2(heardAsIs(m), m.describe().constData());
    for (const qint64 gap : m.gaps) {
        const qint64 fromSeam = std::min(gap % length, length - gap % length);
        QVERIFY2(fromSeam > ms(10), "silence at the seam");
    }
    QVERIFY2(peak(heard, stopped + ms(200), stopped + ms(500)) < 0.002,
             "still sounding 200 ms after the stop");
}

void TestSoundService::ticks_eachHeardInFull()
{
    const Signal tick = readMono(soundPath(u"sounds/tick.wav"_s));
    QVERIFY(!tick.empty());
    std::vector<qint64> calls;
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            QVERIFY(m_pulse.recordUntil(calls.back() + kRate));
        calls.push_back(m_pulse.frames());
        bool played = false;
        QVERIFY(callPromptly("sounds\\tick.wav", SND_ASYNC, &played));
        QVERIFY(played);
    }
    QVERIFY(m_pulse.recordUntil(calls.back() + ms(300)));

    const Signal heard = m_pulse.recorded();
    for (size_t i = 0; i < calls.size(); ++i) {
        const Match m = align(heard, tick, calls[i] - ms(20), calls[i] + ms(150));
        QVERIFY2(heardAsIs(m),
                 qPrintable(u"tick %1: "_s.arg(i + 1) + QString::fromLatin1(m.describe())));
        const qint64 next = i + 1 < calls.size() ? calls[i + 1] : calls[i] + ms(300);
        QVERIFY2(peak(heard, m.end + ms(5), next) < 0.002,
                 qPrintable(u"sound after tick %1"_s.arg(i + 1)));
    }
}

void TestSoundService::newSound_cutsThePreviousOne()
{
    const Signal alarm = readMono(soundPath(u"sounds/long.wav"_s));
    const Signal click = readMono(soundPath(u"sounds/click.wav"_s));
    QVERIFY(!alarm.empty() && !click.empty());

    const qint64 alarmCall = m_pulse.frames();
    QVERIFY(callPromptly("sounds\\long.wav", SND_ASYNC));
    QVERIFY(m_pulse.recordUntil(alarmCall + ms(700)));
    const qint64 clickCall = m_pulse.frames();
    QVERIFY(callPromptly("sounds\\click.wav", SND_ASYNC));
    QVERIFY(m_pulse.recordUntil(clickCall + ms(900)));

    const Signal heard = m_pulse.recorded();
    const Match a = align(heard, Signal(alarm.begin(), alarm.begin() + ms(500)), alarmCall - ms(20),
                          alarmCall + ms(150));
    QVERIFY2(heardAsIs(a), ("the long alarm did not start: " + a.describe()).constData());
    // The click alone, in full, and then silence: nothing of the alarm goes on under or after it.
    const Match c = align(heard, click, clickCall - ms(20), clickCall + ms(150));
    QVERIFY2(heardAsIs(c), ("the click: " + c.describe()).constData());
    QVERIFY2(peak(heard, c.end + ms(5), clickCall + ms(900)) < 0.002,
             "the alarm goes on after the click");
}

void TestSoundService::busyProgram_soundGoesOn()
{
    // A handler that keeps the event loop from running starves the sink: the server runs dry,
    // and the sound must go on once the program is back, not end there.
    const qint64 call = m_pulse.frames();
    QVERIFY(callPromptly("sounds\\long.wav", SND_ASYNC));
    QVERIFY(m_pulse.recordUntil(call + ms(100)));
    QThread::msleep(400);
    QVERIFY(m_pulse.recordUntil(call + ms(1300)));
    QVERIFY(callPromptly(nullptr, SND_ASYNC));

    const Signal heard = m_pulse.recorded();
    QVERIFY2(rms(heard, call + ms(1000), call + ms(1300)) > 0.01,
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

    const qint64 call = m_pulse.frames();
    bool played = false;
    QVERIFY(
        callPromptly(QFile::encodeName(file).replace('/', '\\').constData(), SND_ASYNC, &played));
    QVERIFY(played);
    QVERIFY(m_pulse.recordUntil(call + ms(seconds * 1000 + 200)));

    const Signal heard = m_pulse.recorded();
    if (lossless) {
        const Match m = align(heard, reference, call - ms(20), call + ms(150));
        QVERIFY2(heardAsIs(m), m.describe().constData());
    } else {
        // Resampled or lossy: the same length and loudness, not the same samples.
        const Span span = audibleSpan(heard, call - ms(20), call + ms(seconds * 1000 + 200));
        const Span want = audibleSpan(reference, 0, qint64(reference.size()));
        QVERIFY2(span.first >= 0 && span.first < call + ms(150), "nothing heard");
        QVERIFY2(
            std::abs(span.seconds() - want.seconds()) < 0.05,
            qPrintable(
                u"heard for %1 s, the file lasts %2 s"_s.arg(span.seconds()).arg(want.seconds())));
        const double level =
            rms(heard, span.first, span.last) / rms(reference, want.first, want.last);
        QVERIFY2(level > 0.7 && level < 1.4, qPrintable(u"level %1 of the file's"_s.arg(level)));
    }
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
    }

    const Signal chime = toSignal(defaultSound());
    const qint64 call = m_pulse.frames();
    bool played = false;
    QVERIFY(callPromptly(name.constData(), SND_ASYNC, &played));
    QVERIFY(played);
    QVERIFY(m_pulse.recordUntil(call + qint64(chime.size()) + ms(200)));

    const Signal heard = m_pulse.recorded();
    const Match m = align(heard, chime, call - ms(20), call + ms(150));
    QVERIFY2(heardAsIs(m), ("not the default sound: " + m.describe()).constData());
    QVERIFY2(peak(heard, m.end + ms(5), call + qint64(chime.size()) + ms(200)) < 0.002,
             "more than the default sound");
}

void TestSoundService::manySounds_oneStreamAndFlatResources()
{
    const auto openFiles = [] {
        return QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size();
    };
    const auto residentKiB = [] {
        QFile statm(u"/proc/self/statm"_s);
        if (!statm.open(QIODevice::ReadOnly))
            return qint64(-1);
        return statm.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const auto burst = [this](int count) {
        for (int i = 0; i < count; ++i) {
            if (!callPromptly("sounds\\click.wav", SND_ASYNC))
                return false;
            QTest::qWait(1);
        }
        // Let the last click end and every sink go.
        return m_pulse.recordUntil(m_pulse.frames() + ms(400));
    };

    QVERIFY(burst(30));
    QCOMPARE(m_pulse.playbackStreams(), 1);
    const qsizetype filesBefore = openFiles();
    const qint64 memoryBefore = residentKiB();
    for (int round = 0; round < 3; ++round) {
        QVERIFY(burst(100));
        QVERIFY(callPromptly("sounds\\loop.wav", SND_ASYNC | SND_LOOP));
        QVERIFY(m_pulse.recordUntil(m_pulse.frames() + ms(100)));
        // Ours and the silent keep-alive stream; never one left over per sound.
        QCOMPARE(m_pulse.playbackStreams(), 2);
        QVERIFY(callPromptly(nullptr, SND_ASYNC));
    }
    QVERIFY(m_pulse.recordUntil(m_pulse.frames() + ms(200)));
    QCOMPARE(m_pulse.playbackStreams(), 1);
    QCOMPARE(openFiles(), filesBefore);
    QVERIFY2(residentKiB() - memoryBefore < 4096,
             qPrintable(u"resident memory grew by %1 KiB over 300 sounds"_s.arg(residentKiB() -
                                                                                memoryBefore)));
}

QTEST_GUILESS_MAIN(TestSoundService)
#include "tst_soundservice.moc"
