#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// Interleaved signed 16-bit samples, as the audio output plays them.
struct SoundPcm
{
    int sampleRate = 0;
    int channels = 0;
    std::vector<qint16> samples;

    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
};

// The whole file decoded into memory, or nothing when it is not a regular file, cannot be
// opened or holds no audio. More than two channels are mixed down to one. Only the first
// kMaxSoundSeconds are kept, which bounds the time and memory that a very long file costs.
constexpr int kMaxSoundSeconds = 600;
std::optional<SoundPcm> decodeSoundFile(const QString &path);

// The sound played in place of a file that cannot be played: synthesised, so it always exists.
SoundPcm defaultSound();
