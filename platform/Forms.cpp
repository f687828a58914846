#include "Forms.h"

#include "SysUtils.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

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

void showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void centreOnFirstShow(QWidget *window)
{
    if (window->testAttribute(Qt::WA_Moved))
        return;
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    window->move(desktop.x() + (desktop.width() - window->width()) / 2,
                 desktop.y() + (desktop.height() - window->height()) / 2);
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
            m_hiddenWindows.append(w);
            w->hide();
        }
    }
}

void TApplication::Restore()
{
    if (!m_minimized)
        return;
    for (const QPointer<QWidget> &w : std::as_const(m_hiddenWindows)) {
        if (!w)
            continue;
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
    }
    m_hiddenWindows.clear();
    // Only now: a window shown again from the tray can tell that it is no new show.
    m_minimized = false;
}
