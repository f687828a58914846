/*
 * Serves decoded samples in pieces of whatever size is asked for, silence first, with two sample
 * counts remembering where the next read goes on.
 */
#include "SoundStream.h"

#include <algorithm>
#include <cstring>

// 100000 microseconds at 44100 Hz make 4410 frames, in stereo 8820 samples. This reads m_pcm,
// which must stay declared before m_leadIn.
SoundStream::SoundStream(SoundPcm pcm, bool loop, std::chrono::microseconds leadIn)
    : m_pcm(std::move(pcm)), m_loop(loop),
      m_leadIn(std::size_t(qint64(m_pcm.sampleRate) * leadIn.count() / 1000000) *
               std::size_t(std::max(m_pcm.channels, 1)))
{
}

std::size_t SoundStream::read(void *out, std::size_t bytes)
{
    const std::size_t total = m_pcm.samples.size();
    const std::size_t frameSamples = std::size_t(std::max(m_pcm.channels, 1));
    // Rounded down to whole frames: 10 bytes in stereo hold 5 samples, so 4 are served.
    std::size_t wanted = bytes / sizeof(qint16) / frameSamples * frameSamples;
    auto *to = static_cast<qint16 *>(out);
    std::size_t done = std::min(wanted, total > 0 ? m_leadIn : 0);
    std::memset(to, 0, done * sizeof(qint16));
    m_leadIn -= done;
    wanted -= done;
    // An empty sound must not enter here: looped, it would spin forever.
    while (wanted > 0 && total > 0) {
        if (m_position == total) {
            if (!m_loop)
                break;
            m_position = 0;
        }
        const std::size_t n = std::min(wanted, total - m_position);
        std::memcpy(to + done, m_pcm.samples.data() + m_position, n * sizeof(qint16));
        m_position += n;
        done += n;
        wanted -= n;
    }
    return done * sizeof(qint16);
}

bool SoundStream::atEnd() const
{
    return !m_loop && m_position == m_pcm.samples.size();
}
