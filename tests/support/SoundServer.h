#pragma once

// A private sound server for a test, started by the test harness (PulseAudio, or PipeWire with
// WirePlumber and its PulseAudio service), with one null sink whose monitor is recorded for as
// long as the server runs, so that a test checks what was actually heard.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <vector>

class SoundServer
{
public:
    static constexpr int kRate = 44100;

    // One entry of the server's listing of clients or playback streams.
    struct Entry
    {
        QMap<QByteArray, QByteArray> properties;
        int volumePercent = -1; // of the first channel; playback streams only
        bool corked = false;    // paused; playback streams only
    };

    // `kind` is "pulse" or "pipewire"; empty takes QUORVALE_SOUND_SERVER, then "pulse".
    explicit SoundServer(QString kind = {});
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Empty when the server runs and is being recorded; otherwise why not.
    QString start();
    void stop();

    const QString &kind() const { return m_kind; }
    // What a client needs to reach this server (PULSE_SERVER, XDG_RUNTIME_DIR ...).
    const QMap<QString, QString> &clientEnvironment() const { return m_clientEnv; }

    qint64 frames() const;
    // Both channels averaged, full scale 1.0.
    std::vector<double> recorded() const;
    // Waits until the recording holds `frame` frames: the server's clock, not ours.
    bool recordUntil(qint64 frame);
    // Waits, as long as a busy machine may take, for the first frame from `frame` on that is
    // louder than `level` (full scale 1.0); -1 when none came.
    qint64 heardFrom(qint64 frame, double level = 0.001);

    // From the server's own listing; an empty list when it cannot be read.
    std::vector<Entry> clients();
    std::vector<Entry> playbackStreams();

private:
    bool pactl(const QStringList &arguments);
    std::vector<Entry> listing(const QString &what);
    QString recordingPath() const { return m_root.filePath(QStringLiteral("recording.raw")); }

    QString m_kind;
    QTemporaryDir m_root;
    QMap<QString, QString> m_clientEnv;
    QProcessEnvironment m_env;
    QProcess m_server;
    QProcess m_keepAlive;
    QProcess m_capture;
    QProcess m_control;
    QByteArray m_controlOutput;
};
