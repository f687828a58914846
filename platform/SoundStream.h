#pragma once

#include <QIODevice>

#include <vector>

// Serves decoded samples to an audio sink from memory. A little silence goes first: the server
// may drop the first moments of a new stream, and they must not be the sound's. Played once, the
// samples are followed by silence so that the server has played the last of them before the
// sink reports that it is idle; looped, they repeat sample-exactly and the stream never ends.
class SoundStream : public QIODevice
{
public:
    SoundStream(std::vector<qint16> samples, bool loop, qint64 leadInBytes);

    void setTrailingSilence(qint64 bytes);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    qint64 soundBytes() const { return qint64(m_samples.size() * sizeof(qint16)); }

    const std::vector<qint16> m_samples;
    const bool m_loop;
    const qint64 m_leadInBytes;
    qint64 m_silenceBytes = 0;
};
