/*
 * Plays a sound server's part in memory, on no clock of its own. hear() and listen() advance it
 * period by period: serve() brings the connection and waiting streams to Ready and tells their
 * listeners, then mix() takes samples from the playing streams and asks the listeners for more.
 * m_mutex guards the state the server and its streams share; hear(), listen() and the other test
 * calls take it themselves, while backend and stream calls rely on the caller holding it through
 * lock(). Listeners are called with it held.
 */
#include "FakeSoundServer.h"

#include "SoundStream.h"

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Far longer than any engine step takes on a loaded machine: only a fault waits this long.
constexpr auto kPatience = 60s;

} // namespace

// Stands in the server's m_streams as a raw pointer from construction to destruction, so it must
// not be copied or outlive the server. It holds samples and flags; serve(), mix() and goAway() act
// on them and call the listener.
class FakeSoundServer::FakeStream final : public SoundBackend::Stream
{
public:
    FakeStream(FakeSoundServer &server, SoundFormat format, QByteArray name,
               Stream::Listener &listener)
        : m_server(server), m_format(format), m_name(std::move(name)), m_listener(listener)
    {
        m_server.m_streams.push_back(this);
    }

    ~FakeStream() override { std::erase(m_server.m_streams, this); }

    FakeStream(const FakeStream &) = delete;
    FakeStream &operator=(const FakeStream &) = delete;

    State state() const override { return m_state; }

    // Long buffering aims at two seconds of sound: at 44100 Hz stereo that is 88200 frames of 4
    // bytes, 352800 bytes, less what is held.
    std::size_t writableSize() const override
    {
        const std::size_t held = m_buffer.size() * sizeof(qint16);
        const std::size_t frames =
            m_buffering == Buffering::Long ? std::size_t(m_format.sampleRate) * 2 : kBufferFrames;
        const std::size_t target = frames * frameBytes();
        // After a change from Long to Short the buffer can hold more than the new target, and the
        // plain unsigned difference would wrap to a huge size.
        return held < target ? target - held : 0;
    }

    void write(SoundStream &source, std::size_t bytes) override
    {
        // Whole samples only: room for 5 bytes asks for 2 samples. The piece is then cut to what
        // the source really gave.
        std::vector<qint16> piece(std::min(bytes, writableSize()) / sizeof(qint16));
        if (piece.empty())
            return;
        piece.resize(source.read(piece.data(), piece.size() * sizeof(qint16)) / sizeof(qint16));
        m_buffer.insert(m_buffer.end(), piece.begin(), piece.end());
        m_server.m_activity.notify_all();
    }

    // As PulseAudio's, these are refused for a stream not made yet.
    bool drain() override
    {
        if (m_state != State::Ready)
            return false;
        // Just a mark: mix() reports the end once the buffer has run empty.
        m_draining = true;
        m_server.m_activity.notify_all();
        return true;
    }

    void cancelDrain() override { m_draining = false; }
    void cork(bool corked) override
    {
        if (m_state == State::Ready)
            m_corked = corked;
    }
    void flush() override
    {
        if (m_state == State::Ready)
            m_buffer.clear();
    }
    void rename(const QByteArray &mediaName) override
    {
        if (m_state == State::Ready)
            m_name = mediaName;
    }
    void setBuffering(Buffering buffering) override
    {
        if (m_state == State::Ready)
            m_buffering = buffering;
    }

    std::size_t frameBytes() const { return sizeof(qint16) * std::size_t(m_format.channels); }
    bool playing() const { return m_state == State::Ready && !m_corked; }

    FakeSoundServer &m_server;
    const SoundFormat m_format;
    QByteArray m_name;
    Stream::Listener &m_listener;
    State m_state = State::Connecting;
    std::vector<qint16> m_buffer;
    bool m_draining = false;
    bool m_corked = false;
    Buffering m_buffering = Buffering::Short;
};

FakeSoundServer::~FakeSoundServer() = default;

// Waits for real sound before each step, so silence from a slow writer is not recorded. The one
// deadline covers the whole call, and the result is shorter than asked when a drain ends or time
// runs out.
FakeSoundServer::Heard FakeSoundServer::hear(qint64 frames)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Heard heard;
    for (qint64 done = 0; done < frames && !heard.ended;) {
        const qint64 step = std::min(kPeriod, frames - done);
        // Waiting releases the mutex, so streams may have been opened or filled meanwhile; serve()
        // runs again before each new check.
        for (serve(); !soundReady(std::size_t(step)); serve()) {
            if (m_activity.wait_until(lock, deadline) == std::cv_status::timeout) {
                heard.timedOut = true;
                return heard;
            }
        }
        mix(step, heard);
        done += step;
    }
    return heard;
}

// Never waits: a period with nothing buffered is heard as silence, and a finished drain does not
// stop it.
FakeSoundServer::Heard FakeSoundServer::listen(qint64 frames)
{
    const std::lock_guard lock(m_mutex);
    Heard heard;
    for (qint64 done = 0; done < frames; done += kPeriod) {
        serve();
        mix(std::min(kPeriod, frames - done), heard);
    }
    return heard;
}

// While held, new streams stay Connecting; a change shows when serve() next runs.
void FakeSoundServer::holdStreams(bool held)
{
    const std::lock_guard lock(m_mutex);
    m_held = held;
}

void FakeSoundServer::goAway()
{
    const std::lock_guard lock(m_mutex);
    m_state = State::Gone;
    // All streams are marked Gone before the first callback, so no listener finds another stream
    // still Ready.
    for (FakeStream *stream : std::vector(m_streams))
        stream->m_state = State::Gone;
    m_listener->connectionChanged();
    for (FakeStream *stream : std::vector(m_streams)) {
        // An earlier callback may have destroyed this stream; the copied pointer is looked up
        // before it is used.
        if (registered(stream))
            stream->m_listener.stateChanged(State::Gone);
    }
}

void FakeSoundServer::expireTimer()
{
    const std::lock_guard lock(m_mutex);
    // Cleared before the call, so that a timer the listener starts from within it stays set.
    if (std::exchange(m_timerSet, false))
        m_listener->timerExpired();
}

int FakeSoundServer::streamCount()
{
    const std::lock_guard lock(m_mutex);
    return int(m_streams.size());
}

bool FakeSoundServer::overlapped()
{
    const std::lock_guard lock(m_mutex);
    return m_overlapped;
}

int FakeSoundServer::connections()
{
    const std::lock_guard lock(m_mutex);
    return m_connections;
}

int FakeSoundServer::longBuffered()
{
    const std::lock_guard lock(m_mutex);
    return int(std::ranges::count_if(
        m_streams, [](const FakeStream *s) { return s->m_buffering == Stream::Buffering::Long; }));
}

std::vector<QByteArray> FakeSoundServer::streamNames()
{
    const std::lock_guard lock(m_mutex);
    std::vector<QByteArray> names;
    for (const FakeStream *stream : m_streams) {
        if (stream->playing())
            names.push_back(stream->m_name);
    }
    return names;
}

bool FakeSoundServer::start(Listener &listener)
{
    m_listener = &listener;
    return true;
}

void FakeSoundServer::lock()
{
    m_mutex.lock();
}

void FakeSoundServer::unlock()
{
    m_mutex.unlock();
}

void FakeSoundServer::wait()
{
    // Adopts the mutex the caller already holds and, by release(), leaves it locked on return. A
    // wake-up can be spurious, so callers must check their condition again.
    std::unique_lock lock(m_mutex, std::adopt_lock);
    m_signalled.wait(lock);
    lock.release();
}

void FakeSoundServer::signal()
{
    m_signalled.notify_all();
}

bool FakeSoundServer::connect()
{
    // Repeated calls while connecting or connected change nothing and are not counted.
    if (m_state == State::Gone) {
        m_state = State::Connecting;
        ++m_connections;
        m_activity.notify_all();
    }
    return true;
}

SoundBackend::State FakeSoundServer::state() const
{
    return m_state;
}

std::unique_ptr<SoundBackend::Stream> FakeSoundServer::openStream(SoundFormat format,
                                                                  const QByteArray &mediaName,
                                                                  Stream::Listener &listener)
{
    // A server refuses a stream it cannot play.
    if (m_state != State::Ready || format.sampleRate > kLimits.maxSampleRate ||
        format.channels > kLimits.maxChannels)
        return nullptr;
    auto stream = std::make_unique<FakeStream>(*this, format, mediaName, listener);
    m_activity.notify_all();
    return stream;
}

// The duration is ignored: the timer fires when expireTimer() is called.
void FakeSoundServer::startTimer(std::chrono::microseconds)
{
    m_timerSet = true;
}

void FakeSoundServer::serve()
{
    if (m_state == State::Connecting) {
        m_state = State::Ready;
        m_listener->connectionChanged();
    }
    // Also those asked for as others were made.
    for (bool made = true; made && !m_held;) {
        // Callbacks can open streams that this pass's copy lacks, so passes repeat until one makes
        // nothing.
        made = false;
        for (FakeStream *stream : std::vector(m_streams)) {
            if (!registered(stream) || stream->m_state != State::Connecting)
                continue;
            made = true;
            stream->m_state = State::Ready;
            stream->m_listener.stateChanged(State::Ready);
            if (registered(stream))
                stream->m_listener.writable(stream->writableSize());
        }
    }
}

// A draining stream counts with any amount left, as no more may come. Otherwise 100 stereo frames
// need 200 samples.
bool FakeSoundServer::soundReady(std::size_t frames) const
{
    return std::ranges::any_of(m_streams, [frames](const FakeStream *s) {
        return s->playing() &&
               (s->m_draining || s->m_buffer.size() >= frames * std::size_t(s->m_format.channels));
    });
}

void FakeSoundServer::mix(qint64 frames, Heard &heard)
{
    // Samples are not summed: a later giver replaces an earlier one's period, and m_overlapped
    // records that they met.
    int givers = 0;
    std::vector<qint16> period;
    for (FakeStream *stream : m_streams) {
        if (!stream->playing() || stream->m_buffer.empty())
            continue;
        ++givers;
        heard.channels = stream->m_format.channels;
        const std::size_t n =
            std::min(stream->m_buffer.size(), std::size_t(frames) * std::size_t(heard.channels));
        period.assign(stream->m_buffer.begin(), stream->m_buffer.begin() + std::ptrdiff_t(n));
        stream->m_buffer.erase(stream->m_buffer.begin(),
                               stream->m_buffer.begin() + std::ptrdiff_t(n));
    }
    m_overlapped = m_overlapped || givers > 1;
    // Pads a short or silent period with zeros: 60 samples left for 100 stereo frames gain 140.
    period.resize(std::size_t(frames) * std::size_t(heard.channels), 0);
    heard.samples.insert(heard.samples.end(), period.begin(), period.end());
    for (FakeStream *stream : std::vector(m_streams)) {
        if (!registered(stream) || !stream->playing())
            continue;
        if (stream->m_draining && stream->m_buffer.empty()) {
            // Reset before drained(), so the listener may ask for a new drain there.
            stream->m_draining = false;
            heard.ended = true;
            stream->m_listener.drained();
            continue;
        }
        if (const std::size_t room = stream->writableSize(); room > 0)
            stream->m_listener.writable(room);
    }
}

bool FakeSoundServer::registered(const FakeStream *stream) const
{
    return std::ranges::find(m_streams, stream) != m_streams.end();
}
