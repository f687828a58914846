#include "TrayIcon.h"

#include "Forms.h"
#include "StatusNotifierItem.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

using namespace Qt::StringLiterals;

namespace {

// An autostarted program can start before the panel has made its notification area; the
// panel's comes about a second later, GNOME Shell's extension a few seconds after it, later
// still on a machine busy with the rest of the session's start.
constexpr std::chrono::seconds AreaWait{8};
constexpr std::chrono::milliseconds AreaRetryInterval{250};

// The desktop's notification area: a StatusNotifier host where one runs, which draws the menu
// and the label itself, else an XEmbed tray through QSystemTrayIcon, whose menu pops up at the
// mouse.
class DesktopTrayBackend : public TrayBackend
{
public:
    bool add(const QIcon &icon, const QString &toolTip) override
    {
        // Asked before QSystemTrayIcon is: from its first look on, Qt's own icon would speak
        // to a StatusNotifier host itself, with neither our label nor a later host.
        if (StatusNotifierItem::hostRegistered(QDBusConnection::sessionBus())) {
            auto item = std::make_unique<StatusNotifierItem>(
                Application ? Application->Title() : QString(), m_menu);
            item->onActivate = [this] { release(Release::Left); };
            item->onContextMenu = [this] { release(Release::Right); };
            item->setIcon(icon);
            item->setToolTip(toolTip);
            item->setLabel(m_label);
            if (item->publish()) {
                m_item = std::move(item);
                return true;
            }
        }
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
    void remove() override
    {
        m_item.reset();
        m_icon.reset();
    }
    void setIcon(const QIcon &icon) override
    {
        if (m_item)
            m_item->setIcon(icon);
        if (m_icon)
            m_icon->setIcon(icon);
    }
    void setToolTip(const QString &toolTip) override
    {
        if (m_item)
            m_item->setToolTip(toolTip);
        if (m_icon)
            m_icon->setToolTip(toolTip);
    }
    void setLabel(const QString &label) override
    {
        m_label = label;
        if (m_item)
            m_item->setLabel(label);
    }
    void setMenu(QMenu *menu) override
    {
        m_menu = menu;
        if (m_item)
            m_item->setMenu(menu);
    }
    std::chrono::milliseconds areaWait() const override
    {
        // Offscreen and without a session bus no notification area can come.
        const bool possible = QGuiApplication::platformName() == u"xcb"_s ||
                              QDBusConnection::sessionBus().isConnected();
        return possible ? AreaWait : std::chrono::milliseconds::zero();
    }

private:
    void release(Release button) const
    {
        if (onRelease)
            onRelease(button);
    }

    // A double click arrives as Trigger then DoubleClick; only the Trigger counts, so a double
    // click does what one click does.
    void activated(QSystemTrayIcon::ActivationReason reason) const
    {
        if (reason == QSystemTrayIcon::Trigger)
            release(Release::Left);
        else if (reason == QSystemTrayIcon::Context)
            release(Release::Right);
    }

    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QString m_label;
    QPointer<QMenu> m_menu;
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
        m_ownBackend = std::make_unique<DesktopTrayBackend>();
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
        if (!m_backend->add(currentIcon(), m_hint) && !waitForArea())
            throw EOutOfResources(u"Cannot Create System Shell Notification Icon"_s);
    } else {
        m_backend->remove();
    }
    m_visible = visible;
}

bool TTrayIcon::waitForArea()
{
    const std::chrono::milliseconds wait = m_backend->areaWait();
    if (wait <= std::chrono::milliseconds::zero())
        return false;
    // The event loop runs meanwhile: that is how news of a new tray reaches the program.
    const QDeadlineTimer deadline(wait);
    QEventLoop loop;
    QTimer retry;
    retry.setInterval(AreaRetryInterval);
    bool added = false;
    connect(&retry, &QTimer::timeout, &loop, [&] {
        added = m_backend->add(currentIcon(), m_hint);
        if (added || deadline.hasExpired())
            loop.quit();
    });
    retry.start();
    loop.exec();
    return added;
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

void TTrayIcon::SetLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    m_backend->setLabel(m_label);
}

void TTrayIcon::SetPopupMenu(QMenu *menu)
{
    m_popupMenu = menu;
    m_backend->setMenu(menu);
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
