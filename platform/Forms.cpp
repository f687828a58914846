#include "Forms.h"

#include "SysUtils.h"

#include <QApplication>
#include <QMessageBox>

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
    if (m_minimized)
        return;
    m_minimized = true;
    m_hiddenWindows.clear();
    for (QWidget *const w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !w->inherits("QMenu")) {
            m_hiddenWindows.append(w);
            w->hide();
        }
    }
}

void TApplication::Restore()
{
    const bool wasMinimized = m_minimized;
    m_minimized = false;
    QWidget *front = nullptr;
    if (wasMinimized) {
        for (const QPointer<QWidget> &w : std::as_const(m_hiddenWindows)) {
            if (!w)
                continue;
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
            front = w;
        }
        m_hiddenWindows.clear();
    }
    if (QWidget *const active = QApplication::activeWindow())
        front = active;
    if (front) {
        front->raise();
        front->activateWindow();
    }
}
