#pragma once

// A sound server in the test's hands: the engine talks to it through the backend interface as it
// would to PulseAudio, and the test plays the mix, a period at a time, by calling hear(). Nothing
// runs on a clock: each period waits (generously) for the sound that plays to have its samples,
// so what is heard depends on what the engine does, never on how fast the machine is.

#include "SoundBackend.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class FakeSoundServer final : public SoundBackend
{
public:
    // What the server holds of a stream at first, as PulseAudio's target length: 250 ms at
    // 44.1 kHz; two seconds once the engine asks for a long buffer.
    static constexpr std::size_t kBufferFrames = 11025;
    // Frames mixed at a time.
    static constexpr qint64 kPeriod = 1024;
    // Less than PulseAudio takes, as a sound card's own server might: what the engine plays is
    // what its backend says it takes.
    static constexpr SoundLimits kLimits{96000, 8};

    struct Heard
    {
        std::vector<qint16> samples; // interleaved, in the format of the stream that played
        int channels = 1;
        bool ended = false;    // the sound that played drained and stopped
        bool timedOut = false; // a period waited for samples that never came
    };

    FakeSoundServer() = default;
    ~FakeSoundServer() override;
    FakeSoundServer(const FakeSoundServer &) = delete;
    FakeSoundServer &operator=(const FakeSoundServer &) = delete;

    // Plays up to `frames`, a period at a time, each once a stream has it to play; stops early
    // once the sound that played has drained.
    Heard hear(qint64 frames);
    // Plays `frames` at once, whatever the streams hold: silence where nothing plays.
    Heard listen(qint64 frames);

    // While held, new streams stay unmade (Connecting), as on a busy server.
    void holdStreams(bool held);
    // The connection and every stream go, as when the server stops.
    void goAway();
    // The engine's timer, if set, expires now.
    void expireTimer();

    // Streams that exist, made or not.
    int streamCount();
    // Streams whose samples were played together in one period, at any time: never allowed.
    bool overlapped();
    int connections();
    // Streams the engine asked to hold seconds of sound.
    int longBuffered();
    std::vector<QByteArray> streamNames();

    // The backend interface.
    SoundLimits limits() const override { return kLimits; }
    bool start(Listener &listener) override;
    void lock() override;
    void unlock() override;
    void wait() override;
    void signal() override;
    bool connect() override;
    State state() const override;
    std::unique_ptr<Stream> openStream(SoundFormat format, const QByteArray &mediaName,
                                       Stream::Listener &listener) override;
    void startTimer(std::chrono::microseconds delay) override;

private:
    class FakeStream;

    // With the lock held: makes what is waiting to be made, and asks streams for samples.
    void serve();
    bool soundReady(std::size_t frames) const;
    // Mixes one period into `heard`, and asks the streams for what was taken.
    void mix(qint64 frames, Heard &heard);
    bool registered(const FakeStream *stream) const;

    Listener *m_listener = nullptr;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_signalled; // wait() and signal()
    std::condition_variable_any m_activity;  // anything written, drained or asked for
    State m_state = State::Gone;
    int m_connections = 0;
    bool m_held = false;
    bool m_timerSet = false;
    bool m_overlapped = false;
    std::vector<FakeStream *> m_streams;
};
