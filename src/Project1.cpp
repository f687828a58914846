#include "Program.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Qt ends a program that finds no display with a fatal error, an abort and a core dump; the
// application object's construction is watched for that, to say so in one line and exit 1.
QtMessageHandler qtHandler = nullptr;

void noDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "quorvale: %s; it runs on an X11 or Wayland desktop\n",
                 display.isEmpty() ? "no display is set (DISPLAY is empty)"
                                   : ("cannot open the display \"" + display + '"').constData());
    std::fflush(stderr);
    // Nothing of the program exists yet, and Qt is half set up: end without its clean-up.
    ::_exit(1);
}

void watchStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg)
        noDisplay();
    // Qt's own account of the missing display is replaced by the line above.
    if (QByteArrayView(context.category ? context.category : "").startsWith("qt.qpa"))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // On a Wayland session the window could neither place itself nor stay on top: use XWayland
    // unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        noDisplay();
    // Qt's X11 backing store sends each repaint through shared memory and then waits for the
    // server's completion event: three wake-ups for every second the fields change. For windows
    // this small the pixels cost less through the X connection itself.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // A fractional scale (Xft.dpi 100 gives 1.04) draws every picture resampled and blurred;
    // a whole one keeps them pixel for pixel, and the text still follows the DPI. Halves go up,
    // as in Qt 5, where the text would otherwise be too small to read. A user's own
    // QT_SCALE_FACTOR or QT_SCALE_FACTOR_ROUNDING_POLICY still decides.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // The installed desktop entry, by which desktops name the program and find its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvale.Quorvale"));
    qtHandler = qInstallMessageHandler(watchStart);
    const QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    return RunProgram();
}
