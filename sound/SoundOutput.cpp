#include "SoundOutput.h"

#include "SoundDecoder.h"
#include "SoundStream.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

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
// How long a file may take to open or to give a block before it is taken for unreadable: a
// share that stalls for longer gives the default sound, or the end of what was read, where a
// sound that stopped would leave the user waiting for an alarm. Within it, what was read ahead
// and what the server holds play on.
constexpr auto kStalled = 2s;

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

class FileSource final : public SoundOutput::Source
{
public:
    explicit FileSource(std::unique_ptr<SoundFile> file) : m_file(std::move(file)) {}
    SoundFormat format() const override { return m_file->format(); }
    qint64 frames() const override { return m_file->frames(); }
    qint64 read(qint16 *out, qint64 frames) override { return m_file->read(out, frames); }
    bool rewind() override { return m_file->rewind(); }

private:
    const std::unique_ptr<SoundFile> m_file;
};

} // namespace

std::unique_ptr<SoundOutput::Source> SoundOutput::openFile(const QByteArray &path,
                                                           const SoundLimits &limits)
{
    std::unique_ptr<SoundFile> file = SoundFile::open(path, limits);
    return file ? std::make_unique<FileSource>(std::move(file)) : nullptr;
}

// The reader threads still running, for the exit to wait for a while.
struct SoundOutput::Readers
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// One sound's file and the thread that opens and reads it, a task at a time. The thread holds a
// share of this object and touches nothing else, so that, whoever lets go of it last, nothing it
// uses is freed under it.
class SoundOutput::Reader
{
public:
    static std::shared_ptr<Reader> start(const Opener &opener, SoundLimits limits, QByteArray name,
                                         std::shared_ptr<Readers> readers)
    {
        auto reader = std::make_shared<Reader>(opener, limits, std::move(name));
        {
            const std::lock_guard lock(readers->mutex);
            ++readers->running;
        }
        std::thread(&Reader::serve, reader, std::move(readers)).detach();
        return reader;
    }

    Reader(Opener opener, SoundLimits limits, QByteArray name)
        : m_opener(std::move(opener)), m_limits(limits), m_name(std::move(name))
    {
    }

    // The loader's calls. Once a task was not done in time, none of what it sets may be used.
    template <typename Abandoned> bool perform(ReadTask task, Abandoned abandoned)
    {
        std::unique_lock lock(m_mutex);
        m_task = task;
        m_changed.notify_all();
        m_changed.wait_for(lock, kStalled, [&] { return m_task == ReadTask::None || abandoned(); });
        return m_task == ReadTask::None;
    }
    // The loader is to look at whether the sound is still wanted.
    void wake()
    {
        const std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    // No more tasks: the thread ends once its task, if any, returns.
    void leave()
    {
        const std::lock_guard lock(m_mutex);
        m_left = true;
        m_changed.notify_all();
    }

    // Set by the tasks.
    const QByteArray &path() const { return m_path; }
    Source *source() const { return m_source.get(); }
    const qint16 *block() const { return m_block.data(); }
    qint64 got() const { return m_got; }
    bool rewound() const { return m_rewound; }

private:
    static void serve(std::shared_ptr<Reader> self, std::shared_ptr<Readers> readers)
    {
        self->run();
        // The file is closed here unless the loader still has it.
        self.reset();
        const std::lock_guard lock(readers->mutex);
        --readers->running;
        readers->idle.notify_all();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_left || m_task != ReadTask::None; });
            if (m_left)
                return;
            const ReadTask task = m_task;
            lock.unlock();
            switch (task) {
            case ReadTask::Open:
                m_path = resolveName(m_name.constData());
                m_source = m_opener(m_path, m_limits);
                if (m_source)
                    m_block.resize(std::size_t(kDecodeFrames) *
                                   std::size_t(m_source->format().channels));
                break;
            case ReadTask::Read:
                m_got = m_source->read(m_block.data(), kDecodeFrames);
                break;
            case ReadTask::Rewind:
                m_rewound = m_source->rewind();
                break;
            case ReadTask::None:
                break;
            }
            lock.lock();
            m_task = ReadTask::None;
            m_changed.notify_all();
        }
    }

    const Opener m_opener;
    const SoundLimits m_limits;
    const QByteArray m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ReadTask m_task = ReadTask::None;
    bool m_left = false;
    QByteArray m_path;
    std::unique_ptr<Source> m_source;
    std::vector<qint16> m_block;
    qint64 m_got = 0;
    bool m_rewound = false;
};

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

    bool hasStream() const { return m_stream != nullptr; }
    // Asked for and not made by the server yet.
    bool beingMade() const
    {
        return m_stream && m_stream->state() == SoundBackend::State::Connecting;
    }

    bool parkable() const
    {
        return m_stream && m_stream->state() != SoundBackend::State::Gone && !m_stopping;
    }

    // Silences the stream at once and keeps it for a next sound of the same format, which the
    // server then need not make anew: on PipeWire that is most of the time to a sound's start.
    // One still being made is kept too: a burst of sounds takes it over rather than asking for a
    // stream each.
    void park()
    {
        m_source.reset();
        // The next sound on it starts as promptly as on a new stream.
        m_started = false;
        // The server takes no orders for a stream it has not made: it is corked once made.
        if (m_stream->state() != SoundBackend::State::Ready)
            return;
        m_stream->cancelDrain();
        m_draining = false;
        m_corked = true;
        m_stream->cork(true);
        m_stream->flush();
        if (std::exchange(m_fed, false))
            m_stream->setBuffering(SoundBackend::Stream::Buffering::Short);
    }

    void reuse(bool loop, const QByteArray &mediaName)
    {
        m_loop = loop;
        if (mediaName == m_mediaName)
            return;
        m_mediaName = mediaName;
        // Renamed once made, where it is still being made.
        m_renamed = m_stream->state() != SoundBackend::State::Ready;
        if (!m_renamed)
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
            (state == SoundBackend::State::Ready && m_stopping)) {
            m_owner->finished(this);
            return;
        }
        if (state != SoundBackend::State::Ready)
            return;
        // What it was told while being made.
        if (std::exchange(m_renamed, false))
            m_stream->rename(m_mediaName);
        if (!m_source) {
            m_corked = true;
            m_stream->cork(true);
        }
        // A sound that waited for it may have a stream of its own now.
        m_owner->startPending();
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
    bool m_renamed = false; // while being made: to be renamed once made
    bool m_started = false; // its first samples went to the server
    bool m_fed = false;     // the server holds a long buffer of it
};

SoundOutput::SoundOutput(QObject *parent, std::unique_ptr<SoundBackend> backend, Opener opener)
    : QObject(parent), m_backend(std::move(backend)), m_opener(std::move(opener)),
      m_readers(std::make_shared<Readers>())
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
    wakeReader();
    // Never long: the loader waits for a file only within a bound, and not once woken.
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
    // Readers close their files as they end; one whose file stalls is left behind, holding
    // nothing of ours.
    std::unique_lock lock(m_readers->mutex);
    m_readers->idle.wait_for(lock, kStalled, [this] { return m_readers->running == 0; });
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
    wakeReader();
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
    const std::shared_ptr<Reader> reader =
        Reader::start(m_opener, m_backend->limits(), request.name, m_readers);
    {
        const std::lock_guard lock(m_requestMutex);
        m_reading = reader;
    }
    const auto done = qScopeGuard([this, &reader] {
        reader->leave();
        const std::lock_guard lock(m_requestMutex);
        m_reading.reset();
    });
    // A file that does not open in time is one that cannot be played.
    const bool opened = perform(request, *reader, ReadTask::Open);
    if (abandoned(request))
        return;
    Source *const file = opened ? reader->source() : nullptr;
    if (!opened)
        qCInfo(lcSound, "opening \"%s\" stalled: given up", request.name.constData());
    const QByteArray named = opened ? reader->path() : QByteArray(request.name).replace('\\', '/');
    const QByteArray mediaName =
        request.mediaName.isEmpty() ? fileNameOf(named) : request.mediaName;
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
        stream(request, *reader, asked, heldWhole, mediaName);
}

void SoundOutput::stream(const Request &request, Reader &reader, Playback *asked, bool heldWhole,
                         const QByteArray &mediaName)
{
    const qint64 ahead = readAheadFrames(reader.source()->format());
    bool played = false;     // any samples at all
    bool passPlayed = false; // any in this pass
    for (;;) {
        const bool read = perform(request, reader, ReadTask::Read);
        const qint64 got = read ? reader.got() : 0;
        if (!read && !abandoned(request))
            qCInfo(lcSound, "reading \"%s\" stalled: given up", mediaName.constData());
        // A longer loop goes on from the file's start, seamlessly: the next pass is appended
        // right after this one's last sample.
        if (read && got == 0 && request.loop && !heldWhole && passPlayed &&
            perform(request, reader, ReadTask::Rewind) && reader.rewound()) {
            passPlayed = false;
            continue;
        }
        passPlayed = passPlayed || got > 0;
        const std::lock_guard lock(*m_backend);
        // Gone when stopped, or when the server went away meanwhile.
        if (abandoned(request) || (m_current.get() != asked && m_pending.get() != asked))
            return;
        if (got == 0 && !played) {
            // The header promised sound that is not there, or it stalled: the default sound.
            playInstead(asked, chime(), request.loop, mediaName);
            return;
        }
        if (got == 0) {
            // At its end, or the file was cut short or stalled meanwhile: what was decoded still
            // plays.
            asked->finish();
            return;
        }
        played = true;
        asked->append(reader.block(), got);
        if (asked->framesAhead() < ahead)
            continue;
        while (asked->framesAhead() >= ahead / 2) {
            m_backend->wait();
            if (abandoned(request) || (m_current.get() != asked && m_pending.get() != asked))
                return;
        }
    }
}

bool SoundOutput::perform(const Request &request, Reader &reader, ReadTask task)
{
    return reader.perform(task, [this, &request] { return abandoned(request); });
}

void SoundOutput::wakeReader()
{
    const std::lock_guard lock(m_requestMutex);
    if (m_reading)
        m_reading->wake();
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
    // One stream is asked for at a time: a burst of sounds of other formats, while a busy server
    // makes one, would otherwise leave a stream for each, kept until the server has made it.
    const auto beingMade = [](const std::unique_ptr<Playback> &p) { return p && p->beingMade(); };
    if (!m_pending->hasStream() &&
        (beingMade(m_current) || beingMade(m_parked) || !m_stopping.empty()))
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
    stop(std::exchange(m_parked, std::move(playback)));
    // Kept while sounds follow each other (the ticks of a countdown), not for ever.
    m_backend->startTimer(kParked);
}

void SoundOutput::timerExpired()
{
    stop(std::move(m_parked));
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
    startPending();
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
