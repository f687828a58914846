#include "Program.h"

#include "CloseOnSignal.h"
#include "FAboutForm.h"
#include "Forms.h"
#include "FrameExtents.h"
#include "InputMessageFormUnit.h"
#include "MMSystem.h"
#include "MessageForm.h"
#include "SaveOnSessionEnd.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

using namespace Qt::StringLiterals;

namespace {

QIcon smallSizes(const QIcon &icon)
{
    QIcon small;
    for (const QSize size : icon.availableSizes()) {
        if (size.width() <= 48)
            small.addPixmap(icon.pixmap(size));
    }
    return small;
}

} // namespace

TForms::TForms(const std::function<void()> &mainCreated)
{
    // Each global is set as soon as its window exists, so later windows can reach earlier ones.
    m_form1 = std::make_unique<TForm1>();
    Form1 = m_form1.get();
    if (mainCreated)
        mainCreated();
    // The windows without an owner (a message box, the tray's embedded window) take the main
    // window's icon in its small sizes: the 256 px picture, a quarter megabyte sent to X11 for
    // each window, serves the docks, which show the main window's. Given only once the main
    // window is on the display: a window made while the program has an icon is sent that one
    // first and then its own.
    QGuiApplication::setWindowIcon(smallSizes(Form1->windowIcon()));
    // Owned by the main window, and so transient for it: the window manager lists the program
    // once and keeps these windows with the main window.
    AboutForm = new TAboutForm(Form1);
    InputMessageForm = new TInputMessageForm(Form1);
    ShowMessageForm = new TShowMessageForm(Form1);
}

TForms::~TForms()
{
    ShowMessageForm = nullptr;
    InputMessageForm = nullptr;
    AboutForm = nullptr;
    Form1 = nullptr;
}

int RunProgram()
{
    TApplication application;
    Application = &application;
    try {
        Application->SetTitle(u"Quorvale"_s);
        // Only closing the main window ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        // The main window goes to the display before the other three are made, which are not
        // seen until asked for: the user sees it while they are.
        const TForms forms([] {
            Form1->show();
            sendToDisplay();
        });
        // Closed as the close box closes it, once the program has taken in what the X server
        // last said (a move a moment ago).
        const auto closeNow = [] {
            catchUpWithDisplay();
            Form1->close();
        };
        // Ended by the session or by `kill`.
        const CloseOnSignal closeOnSignal(closeNow);
        // Ended by the session manager or by the loss of the display: the options are written
        // all the same.
        const SaveOnSessionEnd saveOnSessionEnd(
            [] { Application->Guard([] { Form1->writeOptions(); }); }, closeNow);
        prepareSoundOnFirstInput();
        QApplication::exec();
    } catch (const Exception &e) {
        Application->ShowException(e.Message());
    }
    Application = nullptr;
    return 0;
}
