#include "SoundOutput.h"

#include "SoundDecoder.h"
#include "SoundStream.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

// Off unless asked for: what the sound server did that a listener hears.
Q_LOGGING_CATEGORY(lcSound, "quorvale.sound", QtWarningMsg)

namespace {

// More than the server drops from the start of a new stream: up to one block of the sink, which
// was 2.5 ms on a null sink.
constexpr auto kLeadIn = 5ms;
// How long a stream is kept for the next sound once its own has ended or was cut.
constexpr auto kParked = 3s;
// How far decoding runs ahead of the server: what a busy machine may withhold from the loader
// before the sound runs dry, at little memory. A sound no longer than this is held whole.
constexpr auto kReadAhead = 2s;
constexpr qint64 kReadAheadBytes = qint64(1) << 20;
// Frames decoded at a time: the first block goes to the server at once.
constexpr qint64 kDecodeFrames = 4096;

qint64 readAheadFrames(const SoundFormat &format)
{
    const qint64 frameBytes = qint64(sizeof(qint16)) * format.channels;
    return std::min(qint64(format.sampleRate) * kReadAhead.count(), kReadAheadBytes / frameBytes);
}

// File names are bytes: they are used as they are, never decoded, so that any name plays.
QByteArray resolveName(const char *name)
{
    QByteArray path(name);
    // Names written for the other platform use "\"; a file whose name really holds one is kept.
    if (path.contains('\\') && ::access(path.constData(), F_OK) != 0)
        path.replace('\\', '/');
    return path;
}

// What the mixer lists the stream as when the caller gave no name: the file's own name.
QByteArray fileNameOf(const QByteArray &path)
{
    return QFileInfo(QFile::decodeName(path)).fileName().toUtf8();
}

} // namespace

// One sound's stream, from the server making it to its last played sample. The stream is asked
// for as soon as the file's format is known, and the samples follow as they are decoded, so that
// the server makes the stream while the first block is decoded. Used and destroyed with the
// backend's lock held; destroying it takes the sound off the server.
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

    // The whole sound, in the stream's format; what the server asked for so far is sent at once.
    void supply(SoundPcm pcm)
    {
        m_source.emplace(std::move(pcm), m_loop, kLeadIn);
        feed();
    }

    // The samples are to follow with append() and finish(). A loop held whole repeats in the
    // stream; a longer one is appended again from its start.
    void begin(bool heldWhole) { m_source.emplace(m_format, m_loop && heldWhole, kLeadIn); }

    void append(const qint16 *samples, qint64 frames)
    {
        m_source->append(samples, std::size_t(frames) * std::size_t(m_format.channels));
        feed();
    }

    void finish()
    {
        m_source->finish();
        feed();
    }

    qint64 framesAhead() const { return m_source ? m_source->framesAhead() : 0; }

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
        // The next sound on it starts as promptly as on a new stream.
        m_started = false;
        if (std::exchange(m_fed, false))
            m_stream->setBuffering(SoundBackend::Stream::Buffering::Short);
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
    // Sends what the server asked for and has not had yet.
    void feed()
    {
        if (!m_stream || m_stream->state() != SoundBackend::State::Ready)
            return;
        send(m_stream->writableSize());
        if (std::exchange(m_corked, false))
            m_stream->cork(false);
    }

    void stateChanged(SoundBackend::State state) override
    {
        if (state == SoundBackend::State::Gone ||
            (state == SoundBackend::State::Ready && m_stopping))
            m_owner->finished(this);
    }

    void writable(std::size_t bytes) override
    {
        // The server asks again once it played from its first samples: the sound is under way.
        if (m_source && m_stream && !m_stopping && m_started && !m_fed && !m_source->atEnd()) {
            m_fed = true;
            m_stream->setBuffering(SoundBackend::Stream::Buffering::Long);
        }
        send(bytes);
    }

    void send(std::size_t bytes)
    {
        if (!m_source || !m_stream || m_stopping)
            return;
        const qint64 ahead = m_source->framesAhead();
        m_stream->write(*m_source, bytes);
        m_started = m_started || m_source->framesAhead() < ahead || m_source->atEnd();
        // Room for the loader to decode more: woken once half of what it read ahead has gone,
        // it decodes that much at once, rather than a block at each request.
        const qint64 refill = readAheadFrames(m_format) / 2;
        if (ahead >= refill && m_source->framesAhead() < refill)
            m_owner->m_backend->signal();
        // The stream ends only once the server has played its last sample.
        if (m_source->atEnd() && !m_draining)
            m_draining = m_stream->drain();
    }

    void drained() override
    {
        m_draining = false;
        m_owner->ended(this);
    }

    void ranDry() override
    {
        // A gap in the sound, not its end: said, so that it is not taken for a fault elsewhere.
        if (m_started && m_source && !m_source->atEnd() && !m_stopping)
            qCInfo(lcSound, "the sound server ran dry while \"%s\" played",
                   m_mediaName.constData());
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
    bool m_started = false; // its first samples went to the server
    bool m_fed = false;     // the server holds a long buffer of it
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
    // A sound being decoded is abandoned, and its loader woken from waiting for room.
    ++m_generation;
    {
        const std::lock_guard lock(*m_backend);
        m_backend->signal();
    }
    m_loader.join();
    {
        const std::lock_guard lock(*m_backend);
        m_current.reset();
        m_pending.reset();
        m_parked.reset();
        m_stopping.clear();
    }
    // While the members its calls touch are still there.
    m_backend.reset();
}

bool SoundOutput::play(const char *name, bool loop, const char *mediaName)
{
    // Before the lock: a sound still loading sees that it is no longer wanted.
    const std::uint64_t generation = ++m_generation;
    if (m_started) {
        const std::lock_guard lock(*m_backend);
        park(std::move(m_current));
        m_pending.reset();
        m_backend->signal();
    }
    if (!name || !*name)
        return true;
    startThreads();
    if (!m_started)
        return false;
    post({generation, QByteArray(name), loop, QByteArray(mediaName)});
    return !m_serverDown;
}

void SoundOutput::prepare()
{
    startThreads();
    if (m_started)
        post({m_generation, {}, false, {}});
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

const SoundPcm &SoundOutput::chime()
{
    static const SoundPcm sound = defaultSound();
    return sound;
}

void SoundOutput::load(const Request &request)
{
    if (request.name.isEmpty()) {
        const std::lock_guard lock(*m_backend);
        connectIfNeeded();
        return;
    }
    const QByteArray path = resolveName(request.name.constData());
    const QByteArray mediaName = request.mediaName.isEmpty() ? fileNameOf(path) : request.mediaName;
    const std::unique_ptr<SoundFile> file = SoundFile::open(path);
    const SoundFormat format = file ? file->format() : chime().format();
    const bool heldWhole = file && file->frames() <= readAheadFrames(format);
    Playback *asked = nullptr;
    {
        const std::lock_guard lock(*m_backend);
        // Checked under the lock: a newer sound or a stop takes the lock after raising the count.
        if (abandoned(request))
            return;
        connectIfNeeded();
        if (m_parked && m_parked->format() == format) {
            m_pending = std::move(m_parked);
            m_pending->reuse(request.loop, mediaName);
        } else {
            m_pending = std::make_unique<Playback>(this, format, request.loop, mediaName);
        }
        asked = m_pending.get();
        if (file)
            asked->begin(heldWhole);
        else
            asked->supply(chime());
        startPending();
    }
    if (file)
        stream(request, *file, asked, heldWhole, mediaName);
}

void SoundOutput::stream(const Request &request, SoundFile &file, Playback *asked, bool heldWhole,
                         const QByteArray &mediaName)
{
    const qint64 ahead = readAheadFrames(file.format());
    std::vector<qint16> block(std::size_t(kDecodeFrames) * std::size_t(file.format().channels));
    bool played = false;     // any samples at all
    bool passPlayed = false; // any in this pass
    for (;;) {
        const qint64 got = file.read(block.data(), kDecodeFrames);
        // A longer loop goes on from the file's start, seamlessly: the next pass is appended
        // right after this one's last sample.
        if (got == 0 && request.loop && !heldWhole && passPlayed && file.rewind()) {
            passPlayed = false;
            continue;
        }
        passPlayed = passPlayed || got > 0;
        const std::lock_guard lock(*m_backend);
        // Gone when stopped, or when the server went away meanwhile.
        if (abandoned(request) || (m_current.get() != asked && m_pending.get() != asked))
            return;
        if (got == 0 && !played) {
            // The header promised sound that is not there: the default sound.
            playInstead(asked, chime(), request.loop, mediaName);
            return;
        }
        if (got == 0) {
            // At its end, or the file was cut short meanwhile: what was decoded still plays.
            asked->finish();
            return;
        }
        played = true;
        asked->append(block.data(), got);
        if (asked->framesAhead() < ahead)
            continue;
        while (asked->framesAhead() >= ahead / 2) {
            m_backend->wait();
            if (abandoned(request) || (m_current.get() != asked && m_pending.get() != asked))
                return;
        }
    }
}

bool SoundOutput::abandoned(const Request &request) const
{
    return m_generation != request.generation;
}

void SoundOutput::playInstead(Playback *asked, const SoundPcm &pcm, bool loop,
                              const QByteArray &mediaName)
{
    if (pcm.format() == asked->format()) {
        asked->supply(pcm);
        return;
    }
    // A stream of its own in the sound's format.
    const bool wasCurrent = m_current.get() == asked;
    m_pending = std::make_unique<Playback>(this, pcm.format(), loop, mediaName);
    m_pending->supply(pcm);
    if (wasCurrent)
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
    m_backend->signal();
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
        m_backend->signal();
        break;
    case SoundBackend::State::Connecting:
        break;
    }
}
