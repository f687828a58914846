#pragma once

#include "SoundDecoder.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>

class SoundStream;

// What the sound engine needs of a sound server: a connection made in the background, playback
// streams that ask for samples as they need them, and a timer. The server runs its own thread;
// the engine calls in with lock() held, and every listener call comes on that thread with the
// lock held.
class SoundBackend
{
public:
    enum class State { Connecting, Ready, Gone };

    class Listener
    {
    public:
        virtual void connectionChanged() = 0;
        virtual void timerExpired() = 0;

    protected:
        ~Listener() = default;
    };

    // One playback stream. Destroying it takes its sound off the server.
    class Stream
    {
    public:
        class Listener
        {
        public:
            // Also while the stream is being opened.
            virtual void stateChanged(State state) = 0;
            // The server can take `bytes` more.
            virtual void writable(std::size_t bytes) = 0;
            // All that was written has been played.
            virtual void drained() = 0;
            // The server played all it had and waits for more: the end of a sound, or, before
            // it, a dropout that is heard.
            virtual void ranDry() = 0;

        protected:
            ~Listener() = default;
        };

        virtual ~Stream() = default;

        // Ready once the server has made it; Gone when it failed or was removed.
        virtual State state() const = 0;
        virtual std::size_t writableSize() const = 0;
        // Hands the server up to `bytes` from `source`, in whole frames.
        virtual void write(SoundStream &source, std::size_t bytes) = 0;
        // Asks for drained() once what was written has played; false when the server refused.
        virtual bool drain() = 0;
        virtual void cancelDrain() = 0;
        // A corked stream plays nothing and keeps its place.
        virtual void cork(bool corked) = 0;
        // Drops what was written and not played yet.
        virtual void flush() = 0;
        // Short: the server holds little and asks often, for a prompt start. Long: once a sound
        // is under way, the server holds seconds of it and asks seldom, which wakes it and the
        // program far less and rides out a busy machine; a cut still silences it at once.
        enum class Buffering { Short, Long };
        virtual void setBuffering(Buffering buffering) = 0;
        // What the mixer lists the stream as.
        virtual void rename(const QByteArray &mediaName) = 0;
    };

    virtual ~SoundBackend() = default;

    // The most the server takes: the engine plays no file beyond it. Fixed, and asked from any
    // thread without the lock.
    virtual SoundLimits limits() const = 0;
    // Starts the server's thread; false when the server's library or the thread is missing.
    virtual bool start(Listener &listener) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // With the lock held: wait() lets go of it until a signal(), then takes it again.
    virtual void wait() = 0;
    virtual void signal() = 0;

    // Connects, or connects anew once the connection is gone; does nothing while it is being
    // made or is up. False when the attempt failed at once.
    virtual bool connect() = 0;
    virtual State state() const = 0;
    // A stream in `format`, to be made by the server while its first samples are decoded; only
    // while the connection is ready. Null when the server refused at once.
    virtual std::unique_ptr<Stream> openStream(SoundFormat format, const QByteArray &mediaName,
                                               Stream::Listener &listener) = 0;
    // timerExpired() after `delay`; a second call moves the time. Only while connected.
    virtual void startTimer(std::chrono::microseconds delay) = 0;
};

// The backend the program plays through: PulseAudio's client library, which PipeWire serves too.
// Made without touching the server; start() does that.
std::unique_ptr<SoundBackend> makeSoundBackend();
