#include "SoundStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Played samples are let go once they are this many and at least half of those held, so that
// dropping them costs little per sample.
constexpr std::size_t kReleaseSamples = 16384;

} // namespace

SoundStream::SoundStream(SoundPcm pcm, bool loop, std::chrono::microseconds leadIn)
    : SoundStream(pcm.format(), loop, leadIn)
{
    m_samples = std::move(pcm.samples);
    m_finished = true;
}

SoundStream::SoundStream(SoundFormat format, bool loop, std::chrono::microseconds leadIn)
    : m_format(format), m_loop(loop),
      m_leadIn(std::size_t(qint64(format.sampleRate) * leadIn.count() / 1000000) *
               std::size_t(std::max(format.channels, 1)))
{
}

void SoundStream::append(const qint16 *samples, std::size_t count)
{
    if (!m_loop && m_position >= kReleaseSamples && m_position * 2 >= m_samples.size()) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(m_position));
        m_position = 0;
    }
    m_samples.insert(m_samples.end(), samples, samples + count);
}

void SoundStream::finish()
{
    m_finished = true;
}

qint64 SoundStream::framesAhead() const
{
    return qint64(m_samples.size() - m_position) / std::max(m_format.channels, 1);
}

std::size_t SoundStream::read(void *out, std::size_t bytes)
{
    const std::size_t total = m_samples.size();
    const std::size_t frameSamples = std::size_t(std::max(m_format.channels, 1));
    std::size_t wanted = bytes / sizeof(qint16) / frameSamples * frameSamples;
    auto *to = static_cast<qint16 *>(out);
    // The lead-in goes out with the first samples, not before: a stream that gets none (a file
    // that turned out unplayable) stays silent.
    std::size_t done = std::min(wanted, total > 0 ? m_leadIn : 0);
    std::memset(to, 0, done * sizeof(qint16));
    m_leadIn -= done;
    wanted -= done;
    while (wanted > 0 && total > 0) {
        if (m_position == total) {
            if (!m_loop || !m_finished)
                break;
            m_position = 0;
        }
        const std::size_t n = std::min(wanted, total - m_position);
        std::memcpy(to + done, m_samples.data() + m_position, n * sizeof(qint16));
        m_position += n;
        done += n;
        wanted -= n;
    }
    return done * sizeof(qint16);
}

bool SoundStream::atEnd() const
{
    return m_finished && !m_loop && m_position == m_samples.size();
}
