#pragma once

// Runs the real program's four windows with the services a test must observe replaced: the
// sound player records its calls, the message box records its texts, the tray icon has no
// notification area behind it.

#include "FakeTray.h"
#include "Forms.h"
#include "MMSystem.h"
#include "Program.h"
#include "TrayIcon.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

struct SoundCall
{
    QByteArray name;
    unsigned flags;
    friend bool operator==(const SoundCall &, const SoundCall &) = default;
};

class RecordingSoundPlayer : public SoundPlayer
{
public:
    QList<SoundCall> calls;
    // What the mixer would list each played file as; empty: by its file name.
    QHash<QByteArray, QByteArray> mediaNames;
    bool play(const char *name, unsigned flags, const char *mediaName) override
    {
        calls.append({name ? QByteArray(name) : QByteArray(), flags});
        if (name && *name)
            mediaNames.insert(name, QByteArray(mediaName));
        return true;
    }
};

class RecordingMessageBox : public MessageBoxService
{
public:
    QStringList texts;
    void showError(const QString &, const QString &text) override { texts.append(text); }
};

// Each test gets its own current directory, so that options files of one never reach another.
class ProgramFixture
{
public:
    explicit ProgramFixture(const QByteArray &optionsFile = {})
    {
        previousDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        if (!optionsFile.isNull()) {
            QFile file(dir.filePath(QStringLiteral("options.qv")));
            file.open(QIODevice::WriteOnly);
            file.write(optionsFile);
        }
        application.SetTitle(QStringLiteral("Quorvale"));
        Application = &application;
        application.installMessageBoxService(&messageBox);
        installSoundPlayer(&sound);
        TTrayIcon::installBackend(&tray);
        forms.emplace();
    }
    ~ProgramFixture()
    {
        forms.reset();
        TTrayIcon::installBackend(nullptr);
        installSoundPlayer(nullptr);
        Application = nullptr;
        QDir::setCurrent(previousDir);
    }

    QTemporaryDir dir;
    QString previousDir;
    TApplication application;
    RecordingMessageBox messageBox;
    RecordingSoundPlayer sound;
    FakeTray tray;
    std::optional<TForms> forms;
};
