#include "Program.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char *argv[])
{
    // On a Wayland session the window could neither place itself nor stay on top: use XWayland
    // unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    const QApplication app(argc, argv);
    return RunProgram();
}
