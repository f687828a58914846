#include "TrayIcon.h"

#include "Forms.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QWindowStateChangeEvent>

using namespace Qt::StringLiterals;

namespace {

class QtTrayBackend : public TrayBackend
{
public:
    bool add(const QIcon &icon, const QString &toolTip) override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        m_icon = std::make_unique<QSystemTrayIcon>(icon);
        m_icon->setToolTip(toolTip);
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
        // Docked once the event loop runs: a window shown at start is on the screen first.
        QMetaObject::invokeMethod(m_icon.get(), &QSystemTrayIcon::show, Qt::QueuedConnection);
        return true;
    }
    void remove() override { m_icon.reset(); }
    void setIcon(const QIcon &icon) override
    {
        if (m_icon)
            m_icon->setIcon(icon);
    }
    void setToolTip(const QString &toolTip) override
    {
        if (m_icon)
            m_icon->setToolTip(toolTip);
    }

private:
    // A double click arrives as Trigger then DoubleClick; only the Trigger counts, so a double
    // click does what one click does.
    void activated(QSystemTrayIcon::ActivationReason reason) const
    {
        if (!onRelease)
            return;
        if (reason == QSystemTrayIcon::Trigger)
            onRelease(Release::Left);
        else if (reason == QSystemTrayIcon::Context)
            onRelease(Release::Right);
    }

    std::unique_ptr<QSystemTrayIcon> m_icon;
};

TrayBackend *installedBackend = nullptr;

// Ordinary windows of the program, as opposed to menus, tooltips and the tray icon's own window.
bool isProgramWindow(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return (type == Qt::Window || type == Qt::Dialog) &&
           !window->flags().testFlag(Qt::BypassWindowManagerHint);
}

} // namespace

TTrayIcon::TTrayIcon(QWidget *owner) : QObject(owner), m_owner(owner)
{
    if (installedBackend) {
        m_backend = installedBackend;
    } else {
        m_ownBackend = std::make_unique<QtTrayBackend>();
        m_backend = m_ownBackend.get();
    }
    m_backend->onRelease = [this](TrayBackend::Release button) { released(button); };
    m_owner->installEventFilter(this);

    // Clicking the icon does not make the program active, so remember which of its windows was.
    QWindow *const focus = QGuiApplication::focusWindow();
    if (focus && isProgramWindow(focus))
        m_lastActive = focus;
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window && isProgramWindow(window))
            m_lastActive = window;
    });
}

TTrayIcon::~TTrayIcon()
{
    m_backend->onRelease = nullptr;
    if (m_visible)
        m_backend->remove();
}

void TTrayIcon::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    if (visible) {
        if (!m_backend->add(currentIcon(), m_hint))
            throw EOutOfResources(u"Cannot Create System Shell Notification Icon"_s);
    } else {
        m_backend->remove();
    }
    m_visible = visible;
}

void TTrayIcon::SetHint(const QString &hint)
{
    // The notification area keeps at most 63 characters of a tooltip.
    if (hint == m_hint || hint.size() >= 64)
        return;
    m_hint = hint;
    if (m_visible)
        m_backend->setToolTip(m_hint);
}

void TTrayIcon::SetIcons(const QList<QIcon> &icons)
{
    m_icons = icons;
    if (m_visible)
        m_backend->setIcon(currentIcon());
}

void TTrayIcon::SetIconIndex(int index)
{
    m_iconIndex = index;
    if (m_visible)
        m_backend->setIcon(currentIcon());
}

QIcon TTrayIcon::currentIcon() const
{
    return m_icons.value(m_iconIndex);
}

void TTrayIcon::Restore()
{
    Application->Restore();
    m_owner->raise();
    m_owner->activateWindow();
}

TrayBackend *TTrayIcon::installBackend(TrayBackend *backend)
{
    TrayBackend *const previous = installedBackend;
    installedBackend = backend;
    return previous;
}

bool TTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    // Without the icon there would be no way back, so then the window only minimises.
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_visible) {
        const auto *const change = static_cast<QWindowStateChangeEvent *>(event);
        if (m_owner->isMinimized() && !change->oldState().testFlag(Qt::WindowMinimized))
            Application->Minimize();
    }
    return QObject::eventFilter(watched, event);
}

void TTrayIcon::released(TrayBackend::Release button)
{
    Application->Guard([this, button] {
        if (button == TrayBackend::Release::Left)
            Restore();
        else
            popUp();
    });
}

void TTrayIcon::popUp()
{
    if (!m_popupMenu)
        return;
    if (m_lastActive && m_lastActive->isVisible())
        m_lastActive->requestActivate();
    m_popupMenu->popup(QCursor::pos());
}
