#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <functional>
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

// What a file may be to be played, judged from its header before any of it is decoded. Below
// the lowest rate no file carries sound worth hearing (the lowest rate in use is 8000 Hz); the
// highest is the sound server's. Files of up to the server's channel count are mixed down to
// mono. The decoded samples may take 128 MiB: over twelve minutes of CD-quality stereo. The
// sound backend checks that its server takes the highest rate and channel count.
constexpr int kMinSoundRate = 1000;
constexpr int kMaxSoundRate = 384000;
constexpr int kMaxSoundChannels = 32;
constexpr std::size_t kMaxDecodedBytes = std::size_t(128) << 20;

// The format in which decodeSoundFile would give the file, from its header alone; nothing when
// it would give nothing for the reasons known before decoding.
std::optional<SoundFormat> soundFileFormat(const QByteArray &path);

// The whole file decoded into memory, or nothing when it is not a regular file, cannot be
// opened, holds no audio or is outside the bounds above. More than two channels are mixed down
// to one. `abandoned` is asked between blocks; when it turns true, decoding gives up.
std::optional<SoundPcm> decodeSoundFile(const QByteArray &path,
                                        const std::function<bool()> &abandoned = {});

// The sound played in place of a file that cannot be played: synthesised, so it always exists.
SoundPcm defaultSound();
