#pragma once

#include "SoundDecoder.h"

#include <chrono>
#include <cstddef>

// Hands out a decoded sound's samples in the pieces the sound server asks for: once to the end,
// or, looped, repeated sample-exactly without end. A little silence goes first: the server may
// drop the first moments of a new stream, and they must not be the sound's.
class SoundStream
{
public:
    SoundStream(SoundPcm pcm, bool loop, std::chrono::microseconds leadIn);

    // Copies whole frames, at most `bytes` of them, to `out`; returns the bytes copied.
    std::size_t read(void *out, std::size_t bytes);
    bool atEnd() const;

private:
    const SoundPcm m_pcm;
    const bool m_loop;
    std::size_t m_leadIn;       // samples of silence still to go
    std::size_t m_position = 0; // in samples
};
