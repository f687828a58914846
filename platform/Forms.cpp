#include "Forms.h"

#include "FrameExtents.h"
#include "Placement.h"
#include "SysUtils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

namespace {

class RealMessageBox : public MessageBoxService
{
public:
    void showError(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
};

// Waits for the window's native window to be shown, then for its first exposure.
class FirstFrameHook : public QObject
{
public:
    FirstFrameHook(QWidget *window, std::function<void()> place)
        : QObject(window), m_window(window), m_place(std::move(place))
    {
        // Called from a show event, the window's own show has already been announced.
        m_native = window->windowHandle();
        if (m_native)
            m_native->installEventFilter(this);
        else
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !m_native) {
            m_native = m_window->windowHandle();
            if (m_native)
                m_native->installEventFilter(this);
        } else if (watched == m_native && event->type() == QEvent::Expose &&
                   m_native->isExposed()) {
            m_native->removeEventFilter(this);
            m_window->removeEventFilter(this);
            m_place();
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
    QPointer<QWindow> m_native;
    std::function<void()> m_place;
};

// The frame of the window's owner, the best guess of what the window manager will give a window
// it has not framed yet.
QMargins ownersFrame(const QWidget *window)
{
    const QWidget *const owner = window->parentWidget();
    return owner && owner->isVisible() ? frameMargins(owner->window()) : QMargins();
}

} // namespace

TApplication *Application = nullptr;

QString exceptionDisplayText(const QString &message)
{
    // The full-stop rule works on the 8-bit text, so compare the last byte unsigned.
    const QByteArray bytes = AnsiString::fromUnicode(message).bytes();
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.')
        return message + u'.';
    return message;
}

void setFontPixelSize(QWidget *control, int pixels)
{
    QFont font = control->font();
    font.setPixelSize(pixels);
    control->setFont(font);
}

void condenseToFit(QLabel *label, int room)
{
    // Measured as the label measures itself, on a copy, and set only when it changes: a new
    // font asks for a new layout, which calls here again.
    const auto width = [label](const QFont &font) {
        return QFontMetrics(font).size(0, label->text()).width();
    };
    const int frame = label->sizeHint().width() - width(label->font());
    QFont font = label->font();
    font.setStretch(QFont::AnyStretch);
    for (int stretch = QFont::Unstretched;
         stretch > QFont::UltraCondensed && frame + width(font) > room; --stretch)
        font.setStretch(stretch - 1);
    if (font != label->font())
        label->setFont(font);
}

void showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

QMargins frameMargins(const QWidget *window)
{
    // Asked of the native window itself: the widget's own copy is brought up to date only when
    // the window moves, and may still hold what the window manager had half set up.
    const QWindow *const native = window->windowHandle();
    return native ? native->frameMargins() : QMargins();
}

QRect windowFrame(const QWidget *window)
{
    if (const std::optional<QRect> hidden =
            Application ? Application->hiddenFrame(window) : std::nullopt)
        return *hidden;
    const QWindow *const native = window->windowHandle();
    return native ? native->frameGeometry() : window->frameGeometry();
}

void moveFrame(QWidget *window, QPoint position)
{
    window->move(position);
    if (QWindow *const native = window->windowHandle())
        native->setFramePosition(position);
}

void onFirstFramed(QWidget *window, std::function<void()> place)
{
    new FirstFrameHook(window, std::move(place));
}

void centreOnFirstShow(QWidget *window)
{
    if (window->testAttribute(Qt::WA_Moved))
        return;
    const auto centre = [window](const QMargins &frame) {
        const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
        moveFrame(window, centreOnDesktop(window->size().grownBy(frame), desktop));
    };
    centre(ownersFrame(window));
    // The window shows before its own frame is known; it moves only if its frame differs.
    onFirstFramed(window, [window, centre] { centre(frameMargins(window)); });
}

void TApplication::ShowException(const QString &message) const
{
    static RealMessageBox realMessageBox;
    MessageBoxService *const service = m_messageBox ? m_messageBox : &realMessageBox;
    service->showError(m_title, exceptionDisplayText(message));
}

void TApplication::Guard(const std::function<void()> &handler) const
{
    try {
        handler();
    } catch (const Exception &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    }
}

MessageBoxService *TApplication::installMessageBoxService(MessageBoxService *service)
{
    MessageBoxService *const previous = m_messageBox;
    m_messageBox = service;
    return previous;
}

void TApplication::Minimize()
{
    // Menus, tooltips and the tray icon's own window are not the program's windows: hiding the
    // tray icon's window would take the icon out of the notification area.
    m_minimized = true;
    for (QWidget *const w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog) &&
            !w->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
            m_hiddenWindows.append({w, windowFrame(w)});
            w->hide();
        }
    }
}

std::optional<QRect> TApplication::hiddenFrame(const QWidget *window) const
{
    for (const HiddenWindow &hidden : m_hiddenWindows) {
        if (hidden.window == window)
            return hidden.frame;
    }
    return std::nullopt;
}

void TApplication::Restore()
{
    if (!m_minimized)
        return;
    for (const HiddenWindow &hidden : std::as_const(m_hiddenWindows)) {
        QWidget *const w = hidden.window;
        const QPoint frame = hidden.frame.topLeft();
        if (!w)
            continue;
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        // A window manager that let go of the hidden window may have left it at its frame's
        // place and frame it anew from there, higher by its title bar: once framed again, the
        // frame goes back where it was.
        moveFrame(w, frame);
        onFirstFramed(w, [w, frame] {
            if (windowFrame(w).topLeft() != frame)
                moveFrame(w, frame);
            if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                requestKeepAbove(w);
        });
        w->show();
    }
    m_hiddenWindows.clear();
    // Only now: a window shown again from the tray can tell that it is no new show.
    m_minimized = false;
}
