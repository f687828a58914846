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
    // Qt's X11 backing store sends each repaint through shared memory and then waits for the
    // server's completion event: three wake-ups for every second the fields change. For windows
    // this small the pixels cost less through the X connection itself.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    const QApplication app(argc, argv);
    return RunProgram();
}
