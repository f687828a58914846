#include "SoundOutput.h"

#include "SoundDecoder.h"
#include "SoundStream.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <optional>
#include <utility>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// More than the server drops from the start of a new stream: up to one block of the sink, which
// was 2.5 ms on a null sink.
constexpr auto kLeadIn = 5ms;
// How long a stream is kept for the next sound once its own has ended or was cut.
constexpr auto kParked = 3s;

// File names are bytes: they are used as they are, never decoded, so that any name plays.
QByteArray resolveName(const char *name)
{
    QByteArray path(name);
    // Names written for the other platform use "\"; a file whose name really holds one is kept.
    if (path.contains('\\') && ::access(path.constData(), F_OK) != 0)
        path.replace('\\', '/');
    return path;
}

// What the mixer lists the stream as: the program's own cues by their use, any other file by
// its name.
QByteArray mediaNameOf(const QByteArray &path)
{
    struct Cue
    {
        const char *path;
        const char *name;
    };
    static constexpr Cue cues[] = {{"sounds/click.wav", "Click"},
                                   {"sounds/tick.wav", "Tick"},
                                   {"sounds/short.wav", "Alarm"},
                                   {"sounds/long.wav", "Alarm"},
                                   {"sounds/loop.wav", "Alarm"}};
    for (const Cue &cue : cues) {
        if (path == cue.path)
            return cue.name;
    }
    return QFileInfo(QFile::decodeName(path)).fileName().toUtf8();
}

class ServerLock
{
public:
    explicit ServerLock(SoundBackend &backend) : m_backend(backend) { m_backend.lock(); }
    ~ServerLock() { m_backend.unlock(); }
    ServerLock(const ServerLock &) = delete;
    ServerLock &operator=(const ServerLock &) = delete;

private:
    SoundBackend &m_backend;
};

} // namespace

// One sound's stream, from the server making it to its last played sample. The stream is asked
// for as soon as the file's format is known, and the samples follow once decoded, so that the
// server makes the stream while the file is decoded. Used and destroyed with the backend's lock
// held; destroying it takes the sound off the server.
class SoundOutput::Playback final : public SoundBackend::Stream::Listener
{
public:
    Playback(SoundOutput *owner, SoundFormat format, bool loop, QByteArray mediaName)
        : m_owner(owner), m_format(format), m_loop(loop), m_mediaName(std::move(mediaName))
    {
    }

    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    const SoundFormat &format() const { return m_format; }

    bool start(SoundBackend &backend)
    {
        if (m_stream)
            return true;
        m_stream = backend.openStream(m_format, m_mediaName, *this);
        return m_stream != nullptr;
    }

    // The samples, in the stream's format; what the server asked for so far is sent at once.
    void supply(SoundPcm pcm)
    {
        m_source.emplace(std::move(pcm), m_loop, kLeadIn);
        if (!m_stream || m_stream->state() != SoundBackend::State::Ready)
            return;
        writable(m_stream->writableSize());
        if (std::exchange(m_corked, false))
            m_stream->cork(false);
    }

    bool parkable() const
    {
        return m_stream && m_stream->state() == SoundBackend::State::Ready && !m_stopping;
    }

    // Silences the stream at once and keeps it for a next sound of the same format, which the
    // server then need not make anew: on PipeWire that is most of the time to a sound's start.
    void park()
    {
        m_stream->cancelDrain();
        m_draining = false;
        m_source.reset();
        m_corked = true;
        m_stream->cork(true);
        m_stream->flush();
    }

    void reuse(bool loop, const QByteArray &mediaName)
    {
        m_loop = loop;
        if (mediaName == m_mediaName)
            return;
        m_mediaName = mediaName;
        m_stream->rename(m_mediaName);
    }

    // Silences the stream and tells whether it must be kept until the server has made it: the
    // server cannot be told to remove a stream before that, and would play it for ever.
    bool stopWhenMade()
    {
        if (!m_stream || m_stream->state() != SoundBackend::State::Connecting)
            return false;
        m_stopping = true;
        return true;
    }

private:
    void stateChanged(SoundBackend::State state) override
    {
        if (state == SoundBackend::State::Gone ||
            (state == SoundBackend::State::Ready && m_stopping))
            m_owner->finished(this);
    }

    void writable(std::size_t bytes) override
    {
        if (!m_source || !m_stream || m_stopping)
            return;
        m_stream->write(*m_source, bytes);
        // The stream ends only once the server has played its last sample.
        if (m_source->atEnd() && !m_draining)
            m_draining = m_stream->drain();
    }

    void drained() override
    {
        m_draining = false;
        m_owner->ended(this);
    }

    SoundOutput *const m_owner;
    const SoundFormat m_format;
    bool m_loop;
    QByteArray m_mediaName;
    std::optional<SoundStream> m_source;
    std::unique_ptr<SoundBackend::Stream> m_stream;
    bool m_draining = false;
    bool m_stopping = false;
    bool m_corked = false;
};

SoundOutput::SoundOutput(QObject *parent, std::unique_ptr<SoundBackend> backend)
    : QObject(parent), m_backend(std::move(backend))
{
}

SoundOutput::~SoundOutput()
{
    if (!m_started)
        return;
    {
        const std::lock_guard lock(m_requestMutex);
        m_quit = true;
    }
    m_requestPosted.notify_one();
    m_loader.join();
    {
        const ServerLock lock(*m_backend);
        m_current.reset();
        m_pending.reset();
        m_parked.reset();
        m_stopping.clear();
    }
    // While the members its calls touch are still there.
    m_backend.reset();
}

bool SoundOutput::play(const char *name, bool loop)
{
    // Before the lock: a sound still loading sees that it is no longer wanted.
    const std::uint64_t generation = ++m_generation;
    if (m_started) {
        const ServerLock lock(*m_backend);
        park(std::move(m_current));
        m_pending.reset();
    }
    if (!name || !*name)
        return true;
    startThreads();
    if (!m_started)
        return false;
    post({generation, QByteArray(name), loop});
    return !m_serverDown;
}

void SoundOutput::prepare()
{
    startThreads();
    if (m_started)
        post({m_generation, {}, false});
}

void SoundOutput::startThreads()
{
    if (m_started || !m_backend->start(*this))
        return;
    m_started = true;
    m_loader = std::thread(&SoundOutput::loaderRun, this);
}

void SoundOutput::post(Request request)
{
    {
        const std::lock_guard lock(m_requestMutex);
        // Only the newest request counts: each one cuts off those before it.
        if (!m_request || !request.name.isEmpty() || m_request->name.isEmpty())
            m_request = std::move(request);
    }
    m_requestPosted.notify_one();
}

void SoundOutput::loaderRun()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_requestMutex);
            m_requestPosted.wait(lock, [this] { return m_quit || m_request; });
            if (m_quit)
                return;
            request = std::move(*m_request);
            m_request.reset();
        }
        load(request);
    }
}

void SoundOutput::load(const Request &request)
{
    if (request.name.isEmpty()) {
        const ServerLock lock(*m_backend);
        connectIfNeeded();
        return;
    }
    const auto abandoned = [this, &request] { return m_generation != request.generation; };
    static const SoundPcm chime = defaultSound();
    const QByteArray path = resolveName(request.name.constData());
    const QByteArray mediaName = mediaNameOf(path);
    const std::optional<SoundFormat> format = soundFileFormat(path);
    const Playback *asked = nullptr;
    {
        const ServerLock lock(*m_backend);
        // Checked under the lock: a newer sound or a stop takes the lock after raising the count.
        if (abandoned())
            return;
        connectIfNeeded();
        if (m_parked && m_parked->format() == format.value_or(chime.format())) {
            m_pending = std::move(m_parked);
            m_pending->reuse(request.loop, mediaName);
        } else {
            m_pending = std::make_unique<Playback>(this, format.value_or(chime.format()),
                                                   request.loop, mediaName);
        }
        asked = m_pending.get();
        startPending();
    }

    std::optional<SoundPcm> pcm = format ? decodeSoundFile(path, abandoned) : std::nullopt;
    if (!pcm)
        pcm = chime;
    const ServerLock lock(*m_backend);
    // Gone when stopped, or when the server went away meanwhile.
    if (abandoned() || (m_current.get() != asked && m_pending.get() != asked))
        return;
    if (pcm->format() == asked->format()) {
        (m_current.get() == asked ? m_current : m_pending)->supply(std::move(*pcm));
        return;
    }
    // Not what the header promised (a broken file, or one replaced meanwhile): a stream of its own.
    m_pending = std::make_unique<Playback>(this, pcm->format(), request.loop, mediaName);
    m_pending->supply(std::move(*pcm));
    if (m_current.get() == asked)
        stop(std::move(m_current));
    startPending();
}

void SoundOutput::connectIfNeeded()
{
    // When the server went away, this sound tries a new connection.
    if (!m_backend->connect())
        m_serverDown = true;
}

void SoundOutput::startPending()
{
    if (!m_pending || m_backend->state() != SoundBackend::State::Ready)
        return;
    stop(std::exchange(m_current, std::move(m_pending)));
    if (!m_current->start(*m_backend))
        m_current.reset();
}

void SoundOutput::stop(std::unique_ptr<Playback> playback)
{
    if (playback && playback->stopWhenMade())
        m_stopping.push_back(std::move(playback));
}

void SoundOutput::park(std::unique_ptr<Playback> playback)
{
    if (!playback || !playback->parkable()) {
        stop(std::move(playback));
        return;
    }
    playback->park();
    m_parked = std::move(playback);
    // Kept while sounds follow each other (the ticks of a countdown), not for ever.
    m_backend->startTimer(kParked);
}

void SoundOutput::timerExpired()
{
    m_parked.reset();
}

void SoundOutput::ended(const Playback *playback)
{
    if (m_current.get() == playback)
        park(std::move(m_current));
}

void SoundOutput::finished(const Playback *playback)
{
    if (m_current.get() == playback)
        m_current.reset();
    if (m_parked.get() == playback)
        m_parked.reset();
    std::erase_if(m_stopping, [playback](const auto &p) { return p.get() == playback; });
}

void SoundOutput::connectionChanged()
{
    switch (m_backend->state()) {
    case SoundBackend::State::Ready:
        m_serverDown = false;
        startPending();
        break;
    case SoundBackend::State::Gone:
        // Let go of the sound; the connection is made again at the next one.
        m_serverDown = true;
        m_current.reset();
        m_pending.reset();
        m_parked.reset();
        m_stopping.clear();
        break;
    case SoundBackend::State::Connecting:
        break;
    }
}
