#pragma once

#include "SoundDecoder.h"

#include <chrono>
#include <cstddef>

// Hands out a sound's samples in the pieces the sound server asks for: once to the end, or,
// looped, repeated sample-exactly without end. The samples are all there from the start, or
// follow while it plays as they are decoded. A little silence goes first: the server may drop
// the first moments of a new stream, and they must not be the sound's.
class SoundStream
{
public:
    // A sound at hand in full.
    SoundStream(SoundPcm pcm, bool loop, std::chrono::microseconds leadIn);
    // A sound whose samples follow through append() until finish(). Played samples are let go,
    // unless it loops: then every sample is kept, and once finished they repeat, which is for a
    // sound short enough to be held whole. A longer loop is fed again from its start instead.
    SoundStream(SoundFormat format, bool loop, std::chrono::microseconds leadIn);

    // Whole frames, in the stream's format.
    void append(const qint16 *samples, std::size_t count);
    // No more samples will follow.
    void finish();
    // Appended but not handed out yet.
    qint64 framesAhead() const;

    // Copies whole frames, at most `bytes` of them, to `out`; returns the bytes copied. Short of
    // what was asked when the samples to follow have not come yet.
    std::size_t read(void *out, std::size_t bytes);
    bool atEnd() const;

private:
    const SoundFormat m_format;
    const bool m_loop;
    std::vector<qint16> m_samples;
    bool m_finished = false;
    std::size_t m_leadIn;       // samples of silence still to go
    std::size_t m_position = 0; // in samples, into m_samples
};
