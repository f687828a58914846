#pragma once

#include "MMSystem.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;
struct pa_threaded_mainloop;
class SoundStream;
struct SoundPcm;

// The real sound service, a client of the sound server (PulseAudio, or PipeWire's PulseAudio
// service). Three threads meet here:
// - the caller's (the GUI thread) only records what is asked and stops what plays, under the
//   main loop's lock, which no thread holds for longer than it takes to queue a message, hand
//   over decoded samples or set up a connection: never while waiting for the server;
// - a loader opens the file, starts its stream under the lock and decodes it as it plays, a
//   little ahead of the server, handing each block over under the lock; when far enough ahead,
//   it waits for the stream to take more (or for the sound to be cut), so that a file of any
//   length costs little memory, and the stream never waits for the file;
// - libpulse's own main loop talks to the server and feeds the stream, so that a busy GUI
//   thread never starves it.
// Nothing waits for the server: a server that is down, dies or hangs only goes unheard, and the
// next sound connects again. A stream whose sound ended or was cut stays, silent, for a few
// seconds, for a next sound of the same format to start on at once. Threads and the connection are
// made on the first sound or prepare(), never at start-up.
class SoundOutput : public QObject, public SoundPlayer
{
public:
    explicit SoundOutput(QObject *parent);
    ~SoundOutput() override;

    bool play(const char *name, unsigned flags, const char *mediaName) override;
    // Connects to the sound server now rather than at the first sound.
    void prepare();

private:
    struct Request
    {
        std::uint64_t generation = 0;
        QByteArray name; // empty: connect only
        bool loop = false;
        QByteArray mediaName; // empty: the file's name
    };
    class Playback;

    void startThreads();
    void post(Request request);
    void loaderRun();
    void load(const Request &request);
    bool abandoned(const Request &request) const;

    // With the main loop's lock held.
    void connectIfNeeded();
    void startPending();
    void stop(std::unique_ptr<Playback> playback);
    void park(std::unique_ptr<Playback> playback);
    // The sound that plays when the file did not keep its header's promise.
    void playInstead(Playback *asked, const SoundPcm &pcm, bool loop, const QByteArray &mediaName);
    // Its sound played to the end.
    void ended(const Playback *playback);
    // Its stream is gone.
    void finished(const Playback *playback);

    static void contextStateChanged(pa_context *context, void *self);
    static void parkExpired(pa_mainloop_api *, pa_time_event *, const timeval *, void *self);

    pa_threaded_mainloop *m_mainLoop = nullptr;
    pa_context *m_context = nullptr;
    std::unique_ptr<Playback> m_pending; // waiting for the connection
    std::unique_ptr<Playback> m_current;
    std::unique_ptr<Playback> m_parked; // silent, kept for the next sound
    pa_time_event *m_parkExpiry = nullptr;
    std::vector<std::unique_ptr<Playback>> m_stopping; // stopped before the server made them

    std::atomic<std::uint64_t> m_generation = 0;
    std::atomic<bool> m_serverDown = false;

    std::mutex m_requestMutex;
    std::condition_variable m_requestPosted;
    std::optional<Request> m_request;
    bool m_quit = false;
    std::thread m_loader;
};
