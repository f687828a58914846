#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

#include <functional>
#include <memory>
#include <optional>

// What the exception display shows its text with; a test replaces it to read the text.
class MessageBoxService
{
public:
    virtual ~MessageBoxService() = default;
    virtual void showError(const QString &caption, const QString &text) = 0;
};

// The application object: its title, its exception display and the guard around every event
// handler, and minimising or restoring the program as a whole.
class TApplication
{
public:
    const QString &Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }

    // Shows the message in an error box captioned with the title; a full stop is added when the
    // message does not end in one or in a character that sorts below it.
    void ShowException(const QString &message) const;

    // Runs an event handler; an exception that leaves it is shown and the event loop goes on.
    void Guard(const std::function<void()> &handler) const;

    // Returns the previous service; nullptr restores the real message box. Does not own.
    MessageBoxService *installMessageBoxService(MessageBoxService *service);

    // The windows that were visible when the program was minimised, shown again by Restore
    // where their frames were.
    void Minimize();
    void Restore();
    bool IsMinimized() const { return m_minimized; }
    // Where a window that Minimize hid had its frame: out of sight it has none, and the window
    // manager may say it is elsewhere.
    std::optional<QRect> hiddenFrame(const QWidget *window) const;

private:
    QString m_title;
    MessageBoxService *m_messageBox = nullptr;
    struct HiddenWindow
    {
        QPointer<QWidget> window;
        QRect frame;
    };
    QList<HiddenWindow> m_hiddenWindows;
    bool m_minimized = false;
};

extern TApplication *Application;

// A form with a single fixed border, a title and a system menu with its close box; forms add
// their own boxes to these.
constexpr Qt::WindowFlags FixedFormFlags = Qt::Window | Qt::CustomizeWindowHint |
                                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowCloseButtonHint;

// A secondary form: a dialog in the window system's terms, which is what makes it transient for
// the window that owns it (the window manager lists only the owner and keeps the two together).
// It is never modal.
constexpr Qt::WindowFlags SecondaryFormFlags = FixedFormFlags | Qt::Dialog;

// Gives a control its font at the pixel height its layout was made for.
void setFontPixelSize(QWidget *control, int pixels);

// Keeps a label's text whole in room pixels: where the label's font is wider than the one the
// layout was made for (the desktop's sans-serif standing in for a narrower one), it is
// condensed just enough. Its size is left as it is.
void condenseToFit(QLabel *label, int room);

// Shows a window without a modal loop; one already visible comes to the front.
void showWindow(QWidget *window);

// The frame the window manager gives a window: known once the window is on the screen, none
// before that and none without a window manager.
QMargins frameMargins(const QWidget *window);

// Where the window's frame is, as the window system last said, or where it was when the program
// went to the tray. Read this, not the widget's frameGeometry() or pos(): a window manager's late
// notice of an earlier place can leave the widget's copy of its position behind, while its
// native window has the place it moved to.
QRect windowFrame(const QWidget *window);

// Moves a window so that its frame's top left corner is at position, also before the window
// is shown: a move of a native window that is not shown yet would place its client area there.
void moveFrame(QWidget *window, QPoint position);

// Runs place once, when the window first appears on the screen: its frame is known then, so
// place can put the window where its outer size belongs. Call before the window is shown.
void onFirstFramed(QWidget *window, std::function<void()> place);

// Places a window's frame at the centre of the desktop the first time it is shown; after that it
// stays where the user left it. Until the window has a frame of its own, the frame of the window
// that owns it stands in for it, so that the window rarely moves once it is shown. Call
// from the window's showEvent.
void centreOnFirstShow(QWidget *window);

// The text the exception display shows for a message.
QString exceptionDisplayText(const QString &message);

// Wraps a member handler so that it runs inside the application's guard, for use with connect.
template <typename Form> auto handler(Form *form, void (Form::*method)())
{
    return
        [form, method](auto &&...) { Application->Guard([form, method] { (form->*method)(); }); };
}
