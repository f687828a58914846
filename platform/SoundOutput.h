#pragma once

#include "MMSystem.h"

#include <QObject>

#include <memory>
#include <vector>

class QAudioDevice;
class QAudioSink;
class SoundStream;
struct SoundPcm;

// The real sound service: each sound gets a fresh QAudioSink on the default output, fed from
// memory. Audio objects are made on the first sound or prepare(), never at start-up.
class SoundOutput : public QObject, public SoundPlayer
{
    Q_OBJECT

public:
    explicit SoundOutput(QObject *parent);
    ~SoundOutput() override;

    bool play(const char *name, unsigned flags) override;
    // Connects to the sound server now rather than at the first sound.
    void prepare();

private:
    struct Playback
    {
        // The sink reads the stream until it is destroyed, so it goes first.
        std::unique_ptr<SoundStream> stream;
        std::unique_ptr<QAudioSink> sink;
    };

    bool start(const QAudioDevice &device, SoundPcm pcm, bool loop);
    void stopAll();
    void stopCurrent();
    Playback &retire(std::unique_ptr<Playback> playback);
    void deleteRetired();

    std::unique_ptr<Playback> m_current;
    std::vector<std::unique_ptr<Playback>> m_retired;
};
