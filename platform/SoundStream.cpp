#include "SoundStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

qint64 frameAligned(qint64 bytes)
{
    return bytes - bytes % qint64(sizeof(qint16));
}

} // namespace

SoundStream::SoundStream(std::vector<qint16> samples, bool loop, qint64 leadInBytes)
    : m_samples(std::move(samples)), m_loop(loop), m_leadInBytes(frameAligned(leadInBytes))
{
}

void SoundStream::setTrailingSilence(qint64 bytes)
{
    m_silenceBytes = frameAligned(bytes);
}

qint64 SoundStream::size() const
{
    return m_loop ? std::numeric_limits<qint64>::max()
                  : m_leadInBytes + soundBytes() + m_silenceBytes;
}

bool SoundStream::atEnd() const
{
    return !m_loop && pos() >= size();
}

qint64 SoundStream::readData(char *data, qint64 maxSize)
{
    const auto *sound = reinterpret_cast<const char *>(m_samples.data());
    const qint64 soundSize = soundBytes();
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize && soundSize > 0) {
        const qint64 wanted = maxSize - done;
        const qint64 inSound = at - m_leadInBytes;
        qint64 n = 0;
        if (inSound < 0) {
            n = std::min(wanted, -inSound);
            std::memset(data + done, 0, size_t(n));
        } else if (m_loop || inSound < soundSize) {
            const qint64 offset = inSound % soundSize;
            n = std::min(wanted, soundSize - offset);
            std::memcpy(data + done, sound + offset, size_t(n));
        } else {
            n = std::min(wanted, size() - at);
            if (n <= 0)
                break;
            std::memset(data + done, 0, size_t(n));
        }
        done += n;
        at += n;
    }
    return done;
}

qint64 SoundStream::writeData(const char *, qint64)
{
    return -1;
}
