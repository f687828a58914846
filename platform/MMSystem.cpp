/*
 * Routes each sound call to an installed player, or else to a real output made when first needed.
 * The first input to the program can make and prepare that output early, through an event filter
 * on the application object.
 */
#include "MMSystem.h"

#include "SoundOutput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <utility>

namespace {

SoundPlayer *installedPlayer = nullptr;
// Made on the first sound and owned by the application object, so that it goes before Qt does.
SoundOutput *realOutput = nullptr;

SoundOutput *realPlayer()
{
    if (!realOutput) {
        QCoreApplication *const app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        realOutput = new SoundOutput(app, makeSoundBackend());
        // Clears the pointer when the application deletes its child, so that a later call does not
        // use a dead object.
        QObject::connect(realOutput, &QObject::destroyed, [] { realOutput = nullptr; });
    }
    return realOutput;
}

// Removes itself at the first input it sees.
class FirstInputWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, it sees events for its objects and lets them go on to their
    // receivers.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
            // After the input is handled, not in its way.
            QTimer::singleShot(0, QCoreApplication::instance(), [] {
                // Looks at installedPlayer when the timer fires, not when the input came.
                if (SoundOutput *const output = installedPlayer ? nullptr : realPlayer())
                    output->prepare();
            });
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void prepareSoundOnFirstInput()
{
    if (QCoreApplication *const app = QCoreApplication::instance())
        app->installEventFilter(new FirstInputWatch(app));
}

bool sndPlaySoundA(const char *name, unsigned flags, const char *mediaName)
{
    if (installedPlayer)
        return installedPlayer->play(name, flags, mediaName);
    SoundOutput *const output = realPlayer();
    // Of the flags, only SND_LOOP reaches the real output; an installed player gets them
    // unchanged.
    return output && output->play(name, (flags & SND_LOOP) != 0, mediaName);
}

SoundPlayer *installSoundPlayer(SoundPlayer *player)
{
    return std::exchange(installedPlayer, player);
}
