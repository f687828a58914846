/*
 * Plays sound through a PulseAudio server, with libpulse's threaded main loop doing the talking on
 * a thread of its own. start() must succeed first; connect() then opens a context on the loop, and
 * openStream() makes playback streams on that context once it is ready. Progress comes back
 * through the listeners, called on the loop's thread with its lock held. Apart from the backend's
 * destructor, nothing here takes that lock itself, so other threads hold lock() around calls on
 * the backend and its streams.
 */
#include "PulseBackend.h"

#include "PulseLibrary.h"
#include "SoundStream.h"

#include <utility>

using namespace std::chrono_literals;

namespace {

// How much of the sound the server holds at first, and how often it asks for more, asked early:
// the step its output (and PipeWire's graph) runs in. Short for a prompt start on PipeWire; the
// server mixes a new stream in at once.
constexpr auto kServerBuffer = 250ms;
constexpr auto kRefill = 20ms;
// Once the sound is under way: what a busy machine may withhold from the main loop's thread
// before the server runs dry, asked for a second at a time, as a plain player does.
constexpr auto kLongBuffer = 2s;
constexpr auto kLongRefill = 1s;

struct ProplistDeleter
{
    void operator()(pa_proplist *p) const { pulse().pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistDeleter>;

// For requests whose outcome nobody waits for: dropping the reference does not cancel the
// operation. Null, which libpulse returns when a request could not be made, is accepted.
void done(pa_operation *operation)
{
    if (operation)
        pulse().pa_operation_unref(operation);
}

// The steps between connecting and ready, such as authorising, all count as Connecting; failed and
// terminated are final for a context.
SoundBackend::State stateOf(pa_context_state_t state)
{
    switch (state) {
    case PA_CONTEXT_READY:
        return SoundBackend::State::Ready;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        return SoundBackend::State::Gone;
    default:
        return SoundBackend::State::Connecting;
    }
}

SoundBackend::State stateOf(pa_stream_state_t state)
{
    switch (state) {
    case PA_STREAM_READY:
        return SoundBackend::State::Ready;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        return SoundBackend::State::Gone;
    default:
        return SoundBackend::State::Connecting;
    }
}

// At 44100 Hz in 16-bit stereo a second is 176400 bytes: the short setting gives a target of 44100
// bytes and a refill of 3528, the long one 352800 and 176400, while playback starts at 44100 in
// both. The first -1 leaves the maximum length to the server; the last field matters only for
// recording.
pa_buffer_attr bufferOf(const pa_sample_spec &format, std::chrono::microseconds target,
                        std::chrono::microseconds refill)
{
    const auto bytes = [&format](std::chrono::microseconds time) {
        return uint32_t(pulse().pa_usec_to_bytes(pa_usec_t(time.count()), &format));
    };
    // Played from as soon as the short buffer's worth is there, at the start and after the
    // server ran dry alike.
    return {uint32_t(-1), bytes(target), bytes(kServerBuffer), bytes(refill), uint32_t(-1)};
}

} // namespace

// Owns one reference to the pa_stream. Its address is the callbacks' user data, so it can be
// neither copied nor moved, and the listener has to outlive it.
class PulseBackend::PulseStream final : public SoundBackend::Stream
{
public:
    PulseStream(pa_stream *stream, const pa_sample_spec &format, Stream::Listener &listener)
        : m_stream(stream), m_format(format), m_listener(listener)
    {
        pulse().pa_stream_set_state_callback(m_stream, &PulseStream::stateChanged, this);
        pulse().pa_stream_set_write_callback(m_stream, &PulseStream::writable, this);
        pulse().pa_stream_set_underflow_callback(m_stream, &PulseStream::ranDry, this);
    }

    ~PulseStream() override
    {
        // The drain and the callbacks go before the disconnect: libpulse may keep the stream alive
        // until the server confirms, and a late callback would reach a destroyed object.
        cancelDrain();
        pulse().pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pulse().pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pulse().pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pulse().pa_stream_disconnect(m_stream);
        pulse().pa_stream_unref(m_stream);
    }

    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    State state() const override { return stateOf(pulse().pa_stream_get_state(m_stream)); }

    std::size_t writableSize() const override { return pulse().pa_stream_writable_size(m_stream); }

    void write(SoundStream &source, std::size_t bytes) override
    {
        // begin_write may grant a smaller or larger block than asked for, so the read is capped
        // and the loop goes on with the rest. If 100000 bytes are wanted and 60000 granted and
        // filled, the second pass asks for 40000.
        while (bytes > 0 && !source.atEnd()) {
            void *buffer = nullptr;
            size_t size = bytes;
            if (pulse().pa_stream_begin_write(m_stream, &buffer, &size) < 0 || !buffer)
                return;
            size = source.read(buffer, std::min(size, bytes));
            if (size == 0) {
                // A block obtained from begin_write has to be either written or cancelled before
                // the next one.
                pulse().pa_stream_cancel_write(m_stream);
                return;
            }
            pulse().pa_stream_write(m_stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
        }
    }

    bool drain() override
    {
        // Unlike the other requests this one keeps its operation, so that cancelDrain() can stop
        // it. There is room for one, so a pending drain is cancelled before another is started.
        m_drain = pulse().pa_stream_drain(m_stream, &PulseStream::drained, this);
        return m_drain != nullptr;
    }

    void cancelDrain() override
    {
        if (m_drain) {
            pulse().pa_operation_cancel(m_drain);
            pulse().pa_operation_unref(std::exchange(m_drain, nullptr));
        }
    }

    void cork(bool corked) override
    {
        done(pulse().pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr));
    }

    void flush() override { done(pulse().pa_stream_flush(m_stream, nullptr, nullptr)); }

    void setBuffering(Buffering buffering) override
    {
        const pa_buffer_attr attr = buffering == Buffering::Long
                                        ? bufferOf(m_format, kLongBuffer, kLongRefill)
                                        : bufferOf(m_format, kServerBuffer, kRefill);
        done(pulse().pa_stream_set_buffer_attr(m_stream, &attr, nullptr, nullptr));
    }

    void rename(const QByteArray &mediaName) override
    {
        const Proplist props(pulse().pa_proplist_new());
        pulse().pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, mediaName.constData());
        // PA_UPDATE_REPLACE overwrites the media name and keeps the stream's other properties.
        done(pulse().pa_stream_proplist_update(m_stream, PA_UPDATE_REPLACE, props.get(), nullptr,
                                               nullptr));
    }

private:
    static void stateChanged(pa_stream *stream, void *self)
    {
        static_cast<PulseStream *>(self)->m_listener.stateChanged(
            stateOf(pulse().pa_stream_get_state(stream)));
    }

    static void writable(pa_stream *, size_t bytes, void *self)
    {
        static_cast<PulseStream *>(self)->m_listener.writable(bytes);
    }

    static void ranDry(pa_stream *, void *self)
    {
        static_cast<PulseStream *>(self)->m_listener.ranDry();
    }

    static void drained(pa_stream *, int, void *self)
    {
        auto *const stream = static_cast<PulseStream *>(self);
        // Cleared before the listener hears of it, so that a cancelDrain() made from there finds
        // nothing left to release.
        pulse().pa_operation_unref(std::exchange(stream->m_drain, nullptr));
        stream->m_listener.drained();
    }

    pa_stream *const m_stream;
    const pa_sample_spec m_format;
    Stream::Listener &m_listener;
    pa_operation *m_drain = nullptr;
};

// Streams have to be destroyed before this, as they still call into the context and its loop.
PulseBackend::~PulseBackend()
{
    if (!m_mainLoop)
        return;
    lock();
    if (m_timer)
        pulse().pa_threaded_mainloop_get_api(m_mainLoop)->time_free(m_timer);
    if (m_context) {
        pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
        pulse().pa_context_disconnect(m_context);
        pulse().pa_context_unref(m_context);
    }
    // Stopping joins the loop's thread, which needs the lock to finish; holding it here would
    // deadlock.
    unlock();
    pulse().pa_threaded_mainloop_stop(m_mainLoop);
    pulse().pa_threaded_mainloop_free(m_mainLoop);
}

SoundLimits PulseBackend::limits() const
{
    // PA_CHANNELS_MAX is 32, so a channel count within it fits the uint8_t that openStream()
    // narrows it to.
    return {PA_RATE_MAX, PA_CHANNELS_MAX};
}

bool PulseBackend::start(Listener &listener)
{
    if (!pulseLoaded())
        return false;
    pa_threaded_mainloop *const loop = pulse().pa_threaded_mainloop_new();
    if (!loop)
        return false;
    pulse().pa_threaded_mainloop_set_name(loop, "sound server");
    if (pulse().pa_threaded_mainloop_start(loop) < 0) {
        pulse().pa_threaded_mainloop_free(loop);
        return false;
    }
    // Set only once the loop runs: after a failed start the destructor finds no loop and returns
    // at once.
    m_listener = &listener;
    m_mainLoop = loop;
    return true;
}

void PulseBackend::lock()
{
    pulse().pa_threaded_mainloop_lock(m_mainLoop);
}

void PulseBackend::unlock()
{
    pulse().pa_threaded_mainloop_unlock(m_mainLoop);
}

// Called with the lock held, which is released during the sleep and taken again before returning.
// A wake-up does not say which condition changed, so callers check theirs again. On the loop's own
// thread it would block forever.
void PulseBackend::wait()
{
    pulse().pa_threaded_mainloop_wait(m_mainLoop);
}

void PulseBackend::signal()
{
    pulse().pa_threaded_mainloop_signal(m_mainLoop, 0);
}

// True means only that a connection is up or under way; the outcome arrives through
// connectionChanged(), after which state() tells Ready from Gone.
bool PulseBackend::connect()
{
    if (m_context) {
        if (state() != State::Gone)
            return true;
        // The server went away: a new connection.
        pulse().pa_context_unref(std::exchange(m_context, nullptr));
    }
    const Proplist props(pulse().pa_proplist_new());
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Quorvale");
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "quorvale");
    pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "quorvale");
    m_context = pulse().pa_context_new_with_proplist(
        pulse().pa_threaded_mainloop_get_api(m_mainLoop), "Quorvale", props.get());
    if (!m_context)
        return false;
    pulse().pa_context_set_state_callback(
        m_context,
        [](pa_context *, void *self) {
            static_cast<PulseBackend *>(self)->m_listener->connectionChanged();
        },
        this);
    // Starting a server of our own would outlive the program.
    return pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

SoundBackend::State PulseBackend::state() const
{
    // Before the first connect() there is no context, which reads the same as a lost server.
    return m_context ? stateOf(pulse().pa_context_get_state(m_context)) : State::Gone;
}

std::unique_ptr<SoundBackend::Stream> PulseBackend::openStream(SoundFormat format,
                                                               const QByteArray &mediaName,
                                                               Stream::Listener &listener)
{
    const pa_sample_spec serverFormat{PA_SAMPLE_S16NE, uint32_t(format.sampleRate),
                                      uint8_t(format.channels)};
    const Proplist props(pulse().pa_proplist_new());
    pulse().pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, mediaName.constData());
    pa_stream *const stream = pulse().pa_stream_new_with_proplist(
        m_context, mediaName.constData(), &serverFormat, nullptr, props.get());
    if (!stream)
        return nullptr;
    // Wrapped before connecting, so the callbacks are in place for the first state change and a
    // failed connect is cleaned up by the destructor.
    auto playback = std::make_unique<PulseStream>(stream, serverFormat, listener);
    const pa_buffer_attr attr = bufferOf(serverFormat, kServerBuffer, kRefill);
    // No volume of ours: the server restores the one the user gave the program.
    if (pulse().pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_EARLY_REQUESTS,
                                           nullptr, nullptr) != 0)
        return nullptr;
    return playback;
}

// Fires once per call; a call while the timer is pending moves its expiry instead of adding a
// second one. The event belongs to the main loop rather than the context, so it is kept when
// connect() replaces the context.
void PulseBackend::startTimer(std::chrono::microseconds delay)
{
    const pa_usec_t expiry = pulse().pa_rtclock_now() + pa_usec_t(delay.count());
    if (m_timer) {
        pulse().pa_context_rttime_restart(m_context, m_timer, expiry);
        return;
    }
    m_timer = pulse().pa_context_rttime_new(
        m_context, expiry,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *self) {
            static_cast<PulseBackend *>(self)->m_listener->timerExpired();
        },
        this);
}
