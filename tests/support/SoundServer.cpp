/*
 * Runs the sound server and its three helpers as child processes, and turns what they write into
 * answers for a test. start() launches the harness, reads the client environment from its output,
 * then starts a silent player and a recorder that appends the sink's monitor to a raw file.
 * frames(), recorded(), recordUntil() and heardFrom() work from that growing file alone, so
 * positions count recorded frames rather than wall time. clients() and playbackStreams() run pactl
 * and parse its text. start() has to succeed before these mean anything, and stop() ends the
 * helpers before the server they are connected to.
 */
#include "SoundServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

// One budget for the whole startup, not for each line the harness prints.
constexpr int kServerTimeoutMs = 30000;

} // namespace

SoundServer::SoundServer(QString kind) : m_kind(std::move(kind))
{
    if (m_kind.isEmpty())
        m_kind = qEnvironmentVariable("QUORVALE_SOUND_SERVER", u"pulse"_s);
}

SoundServer::~SoundServer()
{
    // The processes must end here, while m_root still exists: the log and the recording they write
    // lie in it.
    stop();
}

QString SoundServer::start()
{
    if (!m_root.isValid())
        return u"no temporary directory"_s;
    QProcessEnvironment harnessEnv = QProcessEnvironment::systemEnvironment();
    harnessEnv.insert(u"PYTHONPATH"_s, QStringLiteral(QUORVALE_TESTS_DIR));
    harnessEnv.insert(u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s);
    m_server.setProcessEnvironment(harnessEnv);
    m_server.setStandardErrorFile(m_root.filePath(u"server.log"_s));
    // Gone with the test even when it is killed: the harness stops the server when its input
    // closes or it is told to end.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start(u"/usr/bin/python3"_s, {u"-m"_s, u"harness"_s, u"serve-sound"_s, m_kind});
    if (!m_server.waitForStarted(5000))
        return u"the harness does not start: "_s + m_server.errorString();

    const QDeadlineTimer up(kServerTimeoutMs);
    for (bool ready = false; !ready;) {
        // Fails when the time is up and also as soon as the harness exits, so a server that cannot
        // start is reported early, with its log as the reason.
        if (!m_server.canReadLine() && !m_server.waitForReadyRead(int(up.remainingTime()))) {
            QFile log(m_root.filePath(u"server.log"_s));
            log.open(QIODevice::ReadOnly);
            return m_kind + u" does not come up: "_s + QString::fromLocal8Bit(log.readAll());
        }
        // One wakeup may bring several lines or part of one; only complete lines are taken, and
        // the rest stays buffered for the next round.
        while (m_server.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_server.readLine()).trimmed();
            if (line == u"READY"_s) {
                ready = true;
                break;
            }
            // Splits at the first equals sign, so a value may hold more of them: "A=b=c" gives key
            // "A" and value "b=c". Lines without a key are skipped.
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                m_clientEnv.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    // Without this variable, pacat, parec and pactl would look for the user's own server instead
    // of this one.
    if (!m_clientEnv.contains(u"PULSE_SERVER"_s))
        return u"the harness names no PULSE_SERVER"_s;

    m_env = QProcessEnvironment::systemEnvironment();
    for (auto it = m_clientEnv.cbegin(); it != m_clientEnv.cend(); ++it)
        m_env.insert(it.key(), it.value());
    for (QProcess *p : {&m_keepAlive, &m_capture, &m_control}) {
        p->setProcessEnvironment(m_env);
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    if (m_kind == u"pipewire"_s) {
        // PipeWire runs its graph at 48 kHz and would resample the 44.1 kHz sink and recording;
        // the sample-for-sample checks need them at the files' own rate. Left to itself it also
        // runs the graph in the recorder's 5 ms, cycles of 128 frames that a server without
        // real-time priority on a shared machine misses, playing silence for each: even pacat's
        // sound then has gaps. 1024 frames is a desktop's default.
        const std::pair<const char *, int> settings[] = {{"clock.force-rate", kRate},
                                                         {"clock.force-quantum", 1024}};
        for (const auto &[key, value] : settings) {
            QProcess metadata;
            metadata.setProcessEnvironment(m_env);
            metadata.start(u"pw-metadata"_s, {u"-n"_s, u"settings"_s, u"0"_s,
                                              QString::fromLatin1(key), QString::number(value)});
            if (!metadata.waitForFinished(5000) || metadata.exitCode() != 0)
                return u"pw-metadata cannot set the graph's "_s + QString::fromLatin1(key);
        }
    }
    const QString sink = m_clientEnv.value(u"SINK"_s, u"nullsink"_s);
    // An idle null sink's monitor delivers nothing; a silent stream keeps it running.
    m_keepAlive.setStandardInputFile(u"/dev/zero"_s);
    m_keepAlive.setStandardOutputFile(QProcess::nullDevice());
    m_keepAlive.setStandardErrorFile(QProcess::nullDevice());
    m_keepAlive.start(u"pacat"_s, {u"--playback"_s, u"--raw"_s, u"--format=s16le"_s,
                                   u"--rate=44100"_s, u"--channels=2"_s, u"--latency-msec=10"_s,
                                   u"--client-name=keep-alive"_s, u"-d"_s, sink});
    // Recorded into a file, not a pipe: the recording must keep up while the test computes.
    m_capture.setStandardOutputFile(recordingPath());
    m_capture.setStandardErrorFile(QProcess::nullDevice());
    m_capture.start(u"parec"_s, {u"-d"_s, sink + u".monitor"_s, u"--raw"_s, u"--format=s16le"_s,
                                 u"--rate=44100"_s, u"--channels=2"_s, u"--latency-msec=5"_s,
                                 u"--client-name=capture"_s});
    if (!m_keepAlive.waitForStarted(5000) || !m_capture.waitForStarted(5000))
        return u"pacat or parec does not start"_s;
    const QDeadlineTimer recording(10000);
    // Waits for a tenth of a second of sound, 4410 frames or 17640 bytes, as proof that the
    // recorder is running and data reaches the file.
    while (frames() < kRate / 10) {
        if (recording.hasExpired())
            return u"the null sink's monitor records nothing"_s;
        QTest::qWait(10);
    }
    return {};
}

void SoundServer::stop()
{
    // The state check matters: processId() is 0 when nothing runs, and kill() with 0 would signal
    // the test's own process group.
    if (m_capture.state() != QProcess::NotRunning)
        ::kill(pid_t(m_capture.processId()), SIGINT);
    m_keepAlive.terminate();
    for (QProcess *p : {&m_capture, &m_keepAlive}) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
    if (m_server.state() != QProcess::NotRunning) {
        // The end of its input is the harness's request to shut down and lets it stop the server
        // itself; SIGTERM and then SIGKILL follow only if that takes too long.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(10000)) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(1000);
            }
        }
    }
}

qint64 SoundServer::frames() const
{
    // A frame is two 16-bit samples, 4 bytes. The division drops a frame that is only partly
    // written: 17642 bytes are 4410 frames.
    return QFileInfo(recordingPath()).size() / 4;
}

std::vector<double> SoundServer::recorded() const
{
    QFile file(recordingPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pcm = file.readAll();
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    std::vector<double> mono;
    mono.reserve(size_t(pcm.size() / 4));
    // Dividing the sum by 65536 both averages the channels and scales to 1.0: 16384 in each gives
    // 32768 / 65536 = 0.5. Equal samples of opposite sign cancel to silence.
    for (qsizetype i = 0; i < pcm.size() / 4; ++i)
        mono.push_back((s[2 * i] + s[2 * i + 1]) / 65536.0);
    return mono;
}

bool SoundServer::recordUntil(qint64 frame)
{
    // Ten seconds of grace plus the playing time of the frames still to come: 88200 missing frames
    // add 2000 ms.
    const QDeadlineTimer deadline(10000 + 1000 * (frame - frames()) / kRate);
    while (frames() < frame && !deadline.hasExpired())
        QTest::qWait(5);
    return frames() >= frame;
}

qint64 SoundServer::heardFrom(qint64 frame, double level)
{
    QFile file(recordingPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(frame, 0) * 4))
        return -1;
    // Same scale as recorded(), but compared as integers: the default level 0.001 becomes 65, so
    // the two channels must sum to at least 66 in magnitude.
    const int threshold = int(level * 65536);
    qint64 at = std::max<qint64>(frame, 0);
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Reads whole frames only. A partly written one stays for the next pass; taking it would
        // shift every later sample out of step with `at`.
        const QByteArray pcm = file.read((file.size() - file.pos()) / 4 * 4);
        const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
        for (qsizetype i = 0; i < pcm.size() / 4; ++i, ++at) {
            if (std::abs(s[2 * i] + s[2 * i + 1]) > threshold)
                return at;
        }
        QTest::qWait(5);
    }
    return -1;
}

std::vector<SoundServer::Entry> SoundServer::clients()
{
    return listing(u"clients"_s);
}

std::vector<SoundServer::Entry> SoundServer::playbackStreams()
{
    return listing(u"sink-inputs"_s);
}

bool SoundServer::pactl(const QStringList &arguments)
{
    m_control.start(u"pactl"_s, arguments);
    const bool ok = m_control.waitForFinished(5000) &&
                    m_control.exitStatus() == QProcess::NormalExit && m_control.exitCode() == 0;
    // m_control is used for every call and cannot start again while it runs, so a pactl that hangs
    // is killed here.
    if (m_control.state() != QProcess::NotRunning) {
        m_control.kill();
        m_control.waitForFinished(1000);
    }
    m_controlOutput = m_control.readAllStandardOutput();
    return ok;
}

std::vector<SoundServer::Entry> SoundServer::listing(const QString &what)
{
    std::vector<Entry> entries;
    if (!pactl({u"list"_s, what}))
        return entries;
    // Matches an indented line such as `application.name = "x"`. The value runs to the last quote
    // on the line, so quotes inside it are kept.
    static const QRegularExpression property(uR"re(^\s+([\w.-]+) = "(.*)"$)re"_s);
    // From "Volume: front-left: 65536 / 100% / 0.00 dB" this takes 100, the first channel's
    // percentage.
    static const QRegularExpression volume(uR"re(^\s+Volume: [\w-]+: \d+ /\s*(\d+)%)re"_s);
    for (const QByteArray &raw : m_controlOutput.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Each entry starts unindented: "Client #3", "Sink Input #12".
        if (!line.isEmpty() && !line.front().isSpace()) {
            entries.emplace_back();
        } else if (entries.empty()) {
            // Properties belong to the entry opened last, so indented lines before the first
            // heading have no owner and are dropped.
            continue;
        } else if (const auto m = property.match(line); m.hasMatch()) {
            entries.back().properties.insert(m.captured(1).toUtf8(), m.captured(2).toUtf8());
        } else if (const auto v = volume.match(line); v.hasMatch()) {
            entries.back().volumePercent = v.captured(1).toInt();
        } else if (line.trimmed() == u"Corked: yes"_s) {
            entries.back().corked = true;
        }
    }
    return entries;
}
