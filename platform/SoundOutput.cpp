#include "SoundOutput.h"

#include "SoundDecoder.h"
#include "SoundLibraries.h"
#include "SoundStream.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How much of the sound the server holds: what a busy machine may withhold from the main loop's
// thread before the server runs dry. It does not delay the start: the server mixes a new stream
// in at once.
constexpr auto kServerBuffer = 250ms;
// How often the server asks for more, asked early: the step its output (and PipeWire's graph)
// runs in while a sound plays. Short for a prompt start on PipeWire, long enough to wake the
// program only some fifty times a second.
constexpr auto kRefill = 20ms;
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

struct ProplistDeleter
{
    void operator()(pa_proplist *p) const { pulse().pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistDeleter>;

class MainLoopLock
{
public:
    explicit MainLoopLock(pa_threaded_mainloop *loop) : m_loop(loop)
    {
        pulse().pa_threaded_mainloop_lock(m_loop);
    }
    ~MainLoopLock() { pulse().pa_threaded_mainloop_unlock(m_loop); }
    MainLoopLock(const MainLoopLock &) = delete;
    MainLoopLock &operator=(const MainLoopLock &) = delete;

private:
    pa_threaded_mainloop *const m_loop;
};

} // namespace

// One sound's stream, from the server making it to its last played sample. The stream is asked
// for as soon as the file's format is known, and the samples follow as they are decoded, so that
// the server makes the stream while the first block is decoded. Used and destroyed with the main
// loop's lock held; destroying it takes the sound off the server.
class SoundOutput::Playback
{
public:
    Playback(SoundOutput *owner, SoundFormat format, bool loop, QByteArray mediaName)
        : m_owner(owner), m_format(format), m_loop(loop), m_mediaName(std::move(mediaName))
    {
    }

    ~Playback()
    {
        if (m_drain) {
            pulse().pa_operation_cancel(m_drain);
            pulse().pa_operation_unref(m_drain);
        }
        if (m_stream) {
            pulse().pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pulse().pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pulse().pa_stream_disconnect(m_stream);
            pulse().pa_stream_unref(m_stream);
        }
    }

    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    const SoundFormat &format() const { return m_format; }

    bool start(pa_context *context)
    {
        if (m_stream)
            return true;
        const pa_sample_spec serverFormat{PA_SAMPLE_S16NE, uint32_t(m_format.sampleRate),
                                          uint8_t(m_format.channels)};
        const Proplist props(pulse().pa_proplist_new());
        pulse().pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, m_mediaName.constData());
        m_stream = pulse().pa_stream_new_with_proplist(context, m_mediaName.constData(),
                                                       &serverFormat, nullptr, props.get());
        if (!m_stream)
            return false;
        pulse().pa_stream_set_state_callback(m_stream, &Playback::stateChanged, this);
        pulse().pa_stream_set_write_callback(m_stream, &Playback::writable, this);
        const auto bytes = [&serverFormat](std::chrono::microseconds time) {
            return uint32_t(pulse().pa_usec_to_bytes(pa_usec_t(time.count()), &serverFormat));
        };
        const pa_buffer_attr attr{uint32_t(-1), bytes(kServerBuffer), uint32_t(-1), bytes(kRefill),
                                  uint32_t(-1)};
        // No volume of ours: the server restores the one the user gave the program.
        return pulse().pa_stream_connect_playback(m_stream, nullptr, &attr,
                                                  PA_STREAM_EARLY_REQUESTS, nullptr, nullptr) == 0;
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
        return m_stream && pulse().pa_stream_get_state(m_stream) == PA_STREAM_READY && !m_stopping;
    }

    // Silences the stream at once and keeps it for a next sound of the same format, which the
    // server then need not make anew: on PipeWire that is most of the time to a sound's start.
    void park()
    {
        if (m_drain) {
            pulse().pa_operation_cancel(m_drain);
            pulse().pa_operation_unref(std::exchange(m_drain, nullptr));
        }
        m_source.reset();
        m_corked = true;
        done(pulse().pa_stream_cork(m_stream, 1, nullptr, nullptr));
        done(pulse().pa_stream_flush(m_stream, nullptr, nullptr));
    }

    void reuse(bool loop, const QByteArray &mediaName)
    {
        m_loop = loop;
        if (mediaName == m_mediaName)
            return;
        m_mediaName = mediaName;
        const Proplist props(pulse().pa_proplist_new());
        pulse().pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, m_mediaName.constData());
        done(pulse().pa_stream_proplist_update(m_stream, PA_UPDATE_REPLACE, props.get(), nullptr,
                                               nullptr));
    }

    // Silences the stream and tells whether it must be kept until the server has made it: the
    // server cannot be told to remove a stream before that, and would play it for ever.
    bool stopWhenMade()
    {
        if (!m_stream || pulse().pa_stream_get_state(m_stream) != PA_STREAM_CREATING)
            return false;
        pulse().pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        m_stopping = true;
        return true;
    }

private:
    static void done(pa_operation *operation)
    {
        if (operation)
            pulse().pa_operation_unref(operation);
    }

    // Sends what the server asked for and has not had yet.
    void feed()
    {
        if (!m_stream || pulse().pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        writable(m_stream, pulse().pa_stream_writable_size(m_stream), this);
        if (std::exchange(m_corked, false))
            done(pulse().pa_stream_cork(m_stream, 0, nullptr, nullptr));
    }

    static void stateChanged(pa_stream *stream, void *self)
    {
        auto *const playback = static_cast<Playback *>(self);
        const pa_stream_state_t state = pulse().pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
            (state == PA_STREAM_READY && playback->m_stopping))
            playback->m_owner->finished(playback);
    }

    static void writable(pa_stream *stream, size_t bytes, void *self)
    {
        auto *const playback = static_cast<Playback *>(self);
        std::optional<SoundStream> &source = playback->m_source;
        if (!source)
            return;
        const qint64 ahead = source->framesAhead();
        while (bytes > 0 && !source->atEnd()) {
            void *buffer = nullptr;
            size_t size = bytes;
            if (pulse().pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer)
                return;
            size = source->read(buffer, std::min(size, bytes));
            if (size == 0) {
                pulse().pa_stream_cancel_write(stream);
                break;
            }
            pulse().pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
        }
        // Room for the loader to decode more.
        if (source->framesAhead() < ahead)
            pulse().pa_threaded_mainloop_signal(playback->m_owner->m_mainLoop, 0);
        // The stream ends only once the server has played its last sample.
        if (source->atEnd() && !playback->m_drain)
            playback->m_drain = pulse().pa_stream_drain(stream, &Playback::drained, playback);
    }

    static void drained(pa_stream *, int, void *self)
    {
        auto *const playback = static_cast<Playback *>(self);
        pulse().pa_operation_unref(std::exchange(playback->m_drain, nullptr));
        playback->m_owner->ended(playback);
    }

    SoundOutput *const m_owner;
    const SoundFormat m_format;
    bool m_loop;
    QByteArray m_mediaName;
    std::optional<SoundStream> m_source;
    pa_stream *m_stream = nullptr;
    pa_operation *m_drain = nullptr;
    bool m_stopping = false;
    bool m_corked = false;
};

SoundOutput::SoundOutput(QObject *parent) : QObject(parent) {}

SoundOutput::~SoundOutput()
{
    if (!m_mainLoop)
        return;
    {
        const std::lock_guard lock(m_requestMutex);
        m_quit = true;
    }
    m_requestPosted.notify_one();
    // A sound being decoded is abandoned, and its loader woken from waiting for room.
    ++m_generation;
    {
        const MainLoopLock lock(m_mainLoop);
        pulse().pa_threaded_mainloop_signal(m_mainLoop, 0);
    }
    m_loader.join();
    {
        const MainLoopLock lock(m_mainLoop);
        m_current.reset();
        m_pending.reset();
        m_parked.reset();
        m_stopping.clear();
        if (m_parkExpiry)
            pulse().pa_threaded_mainloop_get_api(m_mainLoop)->time_free(m_parkExpiry);
        if (m_context) {
            pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
            pulse().pa_context_disconnect(m_context);
            pulse().pa_context_unref(m_context);
        }
    }
    pulse().pa_threaded_mainloop_stop(m_mainLoop);
    pulse().pa_threaded_mainloop_free(m_mainLoop);
}

bool SoundOutput::play(const char *name, unsigned flags, const char *mediaName)
{
    // Before the lock: a sound still loading sees that it is no longer wanted.
    const std::uint64_t generation = ++m_generation;
    if (m_mainLoop) {
        const MainLoopLock lock(m_mainLoop);
        park(std::move(m_current));
        m_pending.reset();
        pulse().pa_threaded_mainloop_signal(m_mainLoop, 0);
    }
    if (!name || !*name)
        return true;
    startThreads();
    if (!m_mainLoop)
        return false;
    post({generation, QByteArray(name), bool(flags & SND_LOOP), QByteArray(mediaName)});
    return !m_serverDown;
}

void SoundOutput::prepare()
{
    startThreads();
    if (m_mainLoop)
        post({m_generation, {}, false, {}});
}

void SoundOutput::startThreads()
{
    if (m_mainLoop || !soundLibrariesLoaded())
        return;
    pa_threaded_mainloop *const loop = pulse().pa_threaded_mainloop_new();
    if (!loop)
        return;
    pulse().pa_threaded_mainloop_set_name(loop, "sound server");
    if (pulse().pa_threaded_mainloop_start(loop) < 0) {
        pulse().pa_threaded_mainloop_free(loop);
        return;
    }
    m_mainLoop = loop;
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
        const MainLoopLock lock(m_mainLoop);
        connectIfNeeded();
        return;
    }
    static const SoundPcm chime = defaultSound();
    const QByteArray path = resolveName(request.name.constData());
    const QByteArray mediaName = request.mediaName.isEmpty() ? fileNameOf(path) : request.mediaName;
    const std::unique_ptr<SoundFile> file = SoundFile::open(path);
    const SoundFormat format = file ? file->format() : chime.format();
    const qint64 ahead = readAheadFrames(format);
    const bool heldWhole = file && file->frames() <= ahead;
    Playback *asked = nullptr;
    {
        const MainLoopLock lock(m_mainLoop);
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
            asked->supply(chime);
        startPending();
    }
    if (!file)
        return;

    std::vector<qint16> block(std::size_t(kDecodeFrames) * std::size_t(format.channels));
    bool played = false;     // any samples at all
    bool passPlayed = false; // any in this pass
    for (;;) {
        const qint64 got = file->read(block.data(), kDecodeFrames);
        // A longer loop goes on from the file's start, seamlessly: the next pass is appended
        // right after this one's last sample.
        if (got == 0 && request.loop && !heldWhole && passPlayed && file->rewind()) {
            passPlayed = false;
            continue;
        }
        passPlayed = passPlayed || got > 0;
        const MainLoopLock lock(m_mainLoop);
        // Gone when stopped, or when the server went away meanwhile.
        if (abandoned(request) || (m_current.get() != asked && m_pending.get() != asked))
            return;
        if (got == 0 && !played) {
            // The header promised sound that is not there: the default sound.
            playInstead(asked, chime, request.loop, mediaName);
            return;
        }
        if (got == 0) {
            // At its end, or the file was cut short meanwhile: what was decoded still plays.
            asked->finish();
            return;
        }
        played = true;
        asked->append(block.data(), got);
        while (asked->framesAhead() >= ahead) {
            pulse().pa_threaded_mainloop_wait(m_mainLoop);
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
    if (m_context) {
        const pa_context_state_t state = pulse().pa_context_get_state(m_context);
        if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED)
            return;
        // The server went away: this sound tries a new connection.
        pulse().pa_context_unref(std::exchange(m_context, nullptr));
    }
    const Proplist props(pulse().pa_proplist_new());
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Quorvale");
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "quorvale");
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "quorvale");
    m_context = pulse().pa_context_new_with_proplist(
        pulse().pa_threaded_mainloop_get_api(m_mainLoop), "Quorvale", props.get());
    if (!m_context) {
        m_serverDown = true;
        return;
    }
    pulse().pa_context_set_state_callback(m_context, &SoundOutput::contextStateChanged, this);
    // Starting a server of our own would outlive the program.
    if (pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        m_serverDown = true;
}

void SoundOutput::startPending()
{
    if (!m_pending || !m_context || pulse().pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    stop(std::exchange(m_current, std::move(m_pending)));
    if (!m_current->start(m_context))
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
    const pa_usec_t expiry =
        pulse().pa_rtclock_now() + pa_usec_t(std::chrono::microseconds(kParked).count());
    if (m_parkExpiry)
        pulse().pa_context_rttime_restart(m_context, m_parkExpiry, expiry);
    else
        m_parkExpiry =
            pulse().pa_context_rttime_new(m_context, expiry, &SoundOutput::parkExpired, this);
}

void SoundOutput::parkExpired(pa_mainloop_api *, pa_time_event *, const timeval *, void *self)
{
    static_cast<SoundOutput *>(self)->m_parked.reset();
}

void SoundOutput::ended(const Playback *playback)
{
    if (m_current.get() == playback)
        park(std::move(m_current));
}

void SoundOutput::finished(const Playback *playback)
{
    pulse().pa_threaded_mainloop_signal(m_mainLoop, 0);
    if (m_current.get() == playback)
        m_current.reset();
    if (m_parked.get() == playback)
        m_parked.reset();
    std::erase_if(m_stopping, [playback](const auto &p) { return p.get() == playback; });
}

void SoundOutput::contextStateChanged(pa_context *context, void *self)
{
    auto *const output = static_cast<SoundOutput *>(self);
    switch (pulse().pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        output->m_serverDown = false;
        output->startPending();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Let go of the sound; the connection is made again at the next one.
        output->m_serverDown = true;
        output->m_current.reset();
        output->m_pending.reset();
        output->m_parked.reset();
        output->m_stopping.clear();
        pulse().pa_threaded_mainloop_signal(output->m_mainLoop, 0);
        break;
    default:
        break;
    }
}
