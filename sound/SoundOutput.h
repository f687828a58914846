#pragma once

#include "SoundBackend.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct SoundFormat;
struct SoundPcm;

// The real sound service, a client of the sound server through its backend (PulseAudio, or
// PipeWire's PulseAudio service). Three threads meet here:
// - the caller's (the GUI thread) only records what is asked and stops what plays, under the
//   backend's lock, which no thread holds for longer than it takes to queue a message, hand
//   over decoded samples or set up a connection: never while waiting for the server;
// - a loader opens the file, starts its stream under the lock and decodes it as it plays, a
//   little ahead of the server, handing each block over under the lock; when far enough ahead,
//   it waits for the stream to take more (or for the sound to be cut), so that a file of any
//   length costs little memory, and the stream never waits for the file;
// - the backend's own thread talks to the server and feeds the stream, so that a busy GUI
//   thread never starves it.
// The file itself is opened and read on a reader thread of each sound's own, which the loader
// waits for a bounded time only: a file whose reads stall (a network share that stopped
// answering) is given up as unreadable, its reader left behind, and the next sound and the exit
// wait for nothing.
// Nothing waits for the server: a server that is down, dies or hangs only goes unheard, and the
// next sound connects again. A stream whose sound ended or was cut stays, silent, for a few
// seconds, for a next sound of the same format to start on at once; so does one cut while the
// server still makes it, and a new stream is asked for only once none of ours is being made, so
// that a burst of sounds on a busy server leaves no stream behind for each. Threads and the
// connection are made on the first sound or prepare(), never at start-up.
class SoundOutput : public QObject, private SoundBackend::Listener
{
public:
    // A sound file open for reading, as SoundFile reads one.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual SoundFormat format() const = 0;
        virtual qint64 frames() const = 0;
        virtual qint64 read(qint16 *out, qint64 frames) = 0;
        virtual bool rewind() = 0;
    };
    // Opens a file on its reader's thread; nothing when it cannot be played on a server of
    // these limits (the backend's). Whatever it captures must outlive a reader it leaves stalled.
    using Opener =
        std::function<std::unique_ptr<Source>(const QByteArray &path, const SoundLimits &limits)>;
    static std::unique_ptr<Source> openFile(const QByteArray &path, const SoundLimits &limits);

    SoundOutput(QObject *parent, std::unique_ptr<SoundBackend> backend, Opener opener = openFile);
    ~SoundOutput() override;

    // Starts the named file, or stops what plays when the name is null or empty; false when the
    // last attempt to reach the sound server failed. mediaName is what the mixer lists it as;
    // without one, its file name.
    bool play(const char *name, bool loop, const char *mediaName);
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
    enum class ReadTask { None, Open, Read, Rewind };
    class Reader;
    struct Readers;

    void startThreads();
    void post(Request request);
    void loaderRun();
    // Opens the request's file and starts its playback: the file's sound, or the default
    // sound where the file cannot be read.
    void load(const Request &request);
    // Decodes the file into its playback as it plays, keeping about two seconds ahead.
    void stream(const Request &request, Reader &reader, Playback *asked, bool heldWhole,
                const QByteArray &mediaName);
    // Has the reader do `task`: false when it did not within the bound, or the sound was
    // abandoned meanwhile; the reader is then left to end on its own.
    bool perform(const Request &request, Reader &reader, ReadTask task);
    void wakeReader();
    static const SoundPcm &chime();
    bool abandoned(const Request &request) const;

    // With the backend's lock held.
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

    void connectionChanged() override;
    void timerExpired() override;

    std::unique_ptr<SoundBackend> m_backend;
    const Opener m_opener;
    const std::shared_ptr<Readers> m_readers;
    bool m_started = false;
    std::unique_ptr<Playback> m_pending; // waiting for the connection
    std::unique_ptr<Playback> m_current;
    std::unique_ptr<Playback> m_parked;                // silent, kept for the next sound
    std::vector<std::unique_ptr<Playback>> m_stopping; // stopped before the server made them

    std::atomic<std::uint64_t> m_generation = 0;
    std::atomic<bool> m_serverDown = false;

    std::mutex m_requestMutex;
    std::condition_variable m_requestPosted;
    std::optional<Request> m_request;
    std::shared_ptr<Reader> m_reading; // the loader's, while it has one
    bool m_quit = false;
    std::thread m_loader;
};
