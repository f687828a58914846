#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct SoundFormat
{
    int sampleRate = 0;
    int channels = 0;

    bool operator==(const SoundFormat &) const = default;
};

// Interleaved signed 16-bit samples, as the audio output plays them.
struct SoundPcm
{
    int sampleRate = 0;
    int channels = 0;
    std::vector<qint16> samples;

    SoundFormat format() const { return {sampleRate, channels}; }
    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
};

// What a sound server takes, as its backend states it.
struct SoundLimits
{
    int maxSampleRate = 0;
    int maxChannels = 0;
};

// What a file may be to be played, judged from its header before any of it is decoded. Below
// the lowest rate no file carries sound worth hearing (the lowest rate in use is 8000 Hz); the
// highest is the sound server's. Files of up to the server's channel count are mixed down to
// mono. A file may be of any length: it is decoded as it plays.
constexpr int kMinSoundRate = 1000;

// A sound file open for reading, decoded a block at a time. Opened without waiting and only as a
// regular file; it keeps its descriptor, so a name swapped for another file meanwhile changes
// nothing, and a file cut short while it is read only ends sooner.
class SoundFile
{
public:
    // Nothing when the file is not a regular file, cannot be opened, holds no audio or is
    // outside the bounds above for a server of these limits.
    static std::unique_ptr<SoundFile> open(const QByteArray &path, const SoundLimits &limits);
    ~SoundFile();
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    // What read() gives: more than two channels are mixed down to one.
    const SoundFormat &format() const { return m_format; }
    // The length the header claims; no pass reads more, whatever the file holds.
    qint64 frames() const { return m_frames; }

    // Decodes up to `frames` frames into `out` (interleaved, format().channels to a frame);
    // returns the frames decoded, 0 at the end of the pass or when the file can be read no more.
    qint64 read(qint16 *out, qint64 frames);
    // Back to the first frame for another pass; false when the file cannot go back.
    bool rewind();

private:
    struct Handle;
    SoundFile(std::unique_ptr<Handle> handle, SoundFormat format, qint64 frames, int fileChannels);

    std::unique_ptr<Handle> m_handle;
    const SoundFormat m_format;
    const qint64 m_frames;
    const int m_fileChannels;
    qint64 m_passRead = 0;
    std::vector<float> m_block;
};

// The format in which SoundFile would give the file, from its header alone; nothing when it
// would be refused.
std::optional<SoundFormat> soundFileFormat(const QByteArray &path, const SoundLimits &limits);

// The sound played in place of a file that cannot be played: synthesised, so it always exists.
SoundPcm defaultSound();
