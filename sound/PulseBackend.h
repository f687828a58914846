#pragma once

#include "SoundBackend.h"

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

// The sound server through PulseAudio's client library: PulseAudio itself, or PipeWire's
// PulseAudio service. The library is opened at start(), not linked.
class PulseBackend final : public SoundBackend
{
public:
    PulseBackend() = default;
    ~PulseBackend() override;
    PulseBackend(const PulseBackend &) = delete;
    PulseBackend &operator=(const PulseBackend &) = delete;

    SoundLimits limits() const override;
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
    class PulseStream;

    Listener *m_listener = nullptr;
    pa_threaded_mainloop *m_mainLoop = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_timer = nullptr;
};
