#include "MMSystem.h"

#include "SoundOutput.h"

#include <QCoreApplication>

#include <utility>

namespace {

SoundPlayer *installedPlayer = nullptr;
// Made on the first sound and owned by the application object, so that it goes before Qt does.
SoundOutput *realOutput = nullptr;

SoundPlayer *realPlayer()
{
    if (!realOutput) {
        QCoreApplication *const app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        realOutput = new SoundOutput(app);
        QObject::connect(realOutput, &QObject::destroyed, [] { realOutput = nullptr; });
    }
    return realOutput;
}

} // namespace

bool sndPlaySoundA(const char *name, unsigned flags)
{
    SoundPlayer *const player = installedPlayer ? installedPlayer : realPlayer();
    return player && player->play(name, flags);
}

SoundPlayer *installSoundPlayer(SoundPlayer *player)
{
    return std::exchange(installedPlayer, player);
}
