#include "SoundOutput.h"

#include "SoundDecoder.h"
#include "SoundStream.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace {

// "Idle" means the server took the last byte, not that it played it; the silence after a sound
// must outlast the server's buffer or the sound's end is cut off.
constexpr auto kMinTrailingSilence = 250ms;
constexpr auto kSilenceBeyondBuffer = 100ms;
// More than the server drops from the start of a new stream (up to one block of the sink, which
// was 2.5 ms on a null sink).
constexpr auto kLeadIn = 5ms;

QString resolveName(const char *name)
{
    QString path = QFile::decodeName(name);
    // Names written for the other platform use "\"; a file whose name really holds one is kept.
    if (path.contains(u'\\') && !QFileInfo::exists(path))
        path.replace(u'\\', u'/');
    return path;
}

QAudioFormat formatOf(const SoundPcm &pcm)
{
    QAudioFormat format;
    format.setSampleRate(pcm.sampleRate);
    format.setChannelCount(pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

SoundOutput::SoundOutput(QObject *parent) : QObject(parent)
{
    // Sinks are let go while the application can still run their clean-up.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &SoundOutput::stopAll);
}

SoundOutput::~SoundOutput()
{
    // Before the members go: a pending deletion may run inside a sink's destructor.
    stopAll();
}

void SoundOutput::stopAll()
{
    stopCurrent();
    deleteRetired();
}

bool SoundOutput::play(const char *name, unsigned flags)
{
    stopCurrent();
    if (!name || !*name)
        return true;
    // Without a sound server there is no output: nothing to decode for.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;

    const bool loop = flags & SND_LOOP;
    if (auto pcm = decodeSoundFile(resolveName(name)); pcm && start(device, std::move(*pcm), loop))
        return true;
    return start(device, defaultSound(), loop);
}

void SoundOutput::prepare()
{
    // The first query of the devices makes Qt Multimedia's connection to the server; it is kept.
    QMediaDevices::defaultAudioOutput();
}

bool SoundOutput::start(const QAudioDevice &device, SoundPcm pcm, bool loop)
{
    const QAudioFormat format = formatOf(pcm);
    if (!device.isFormatSupported(format))
        return false;

    auto playback = std::make_unique<Playback>();
    playback->stream = std::make_unique<SoundStream>(
        std::move(pcm.samples), loop,
        format.bytesForDuration(std::chrono::microseconds(kLeadIn).count()));
    playback->stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    playback->sink = std::make_unique<QAudioSink>(device, format);
    QAudioSink *const sink = playback->sink.get();
    sink->start(playback->stream.get());
    if (sink->state() == QAudio::StoppedState) {
        retire(std::move(playback));
        return false;
    }

    // The server's buffer is known only once the stream is open; nothing has been read yet.
    const std::chrono::microseconds buffered(format.durationForBytes(qint32(sink->bufferSize())));
    const std::chrono::microseconds silence =
        std::max<std::chrono::microseconds>(kMinTrailingSilence, buffered + kSilenceBeyondBuffer);
    playback->stream->setTrailingSilence(format.bytesForDuration(silence.count()));

    // Emitted from inside the sink, and after an underrun from the server's thread, queued: so
    // the sink's state is read afresh, and the sink is only handed over here, never deleted.
    connect(sink, &QAudioSink::stateChanged, this, [this, sink] {
        if (!m_current || m_current->sink.get() != sink)
            return;
        // Idle before the end is an underrun (the program was busy): the sink goes on when fed.
        const QAudio::State state = sink->state();
        if (state == QAudio::StoppedState ||
            (state == QAudio::IdleState && m_current->stream->atEnd()))
            retire(std::exchange(m_current, nullptr));
    });
    m_current = std::move(playback);
    return true;
}

void SoundOutput::stopCurrent()
{
    if (m_current)
        retire(std::exchange(m_current, nullptr)).sink->stop();
}

SoundOutput::Playback &SoundOutput::retire(std::unique_ptr<Playback> playback)
{
    playback->sink->disconnect(this);
    m_retired.push_back(std::move(playback));
    if (m_retired.size() == 1)
        QTimer::singleShot(0, this, &SoundOutput::deleteRetired);
    return *m_retired.back();
}

void SoundOutput::deleteRetired()
{
    // A sink's destructor processes events, which may start and retire another sound.
    std::vector<std::unique_ptr<Playback>> retired;
    retired.swap(m_retired);
    for (const auto &playback : retired)
        playback->sink->stop();
}
