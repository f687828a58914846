#include "TrayIcon.h"

#include "DBusMenu.h"
#include "Forms.h"
#include "StatusNotifierItem.h"
#include "SysUtils.h"
#include "XEmbedTrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An autostarted program can start before the panel has made its notification area; the
// panel's comes about a second later, GNOME Shell's extension a few seconds after it, later
// still on a machine busy with the rest of the session's start.
constexpr std::chrono::seconds AreaWait{8};
constexpr std::chrono::milliseconds AreaRetryInterval{250};
// How long an XEmbed tray is passed over for the watcher's answer: on a desktop with both, the
// StatusNotifier host draws the label and the menu itself.
constexpr std::chrono::milliseconds HostAnswerGrace{300};
// A restarted desktop shell brings its watcher back within this; after it the watcher is gone.
constexpr std::chrono::seconds WatcherReturnWait{3};
// A restarted XEmbed tray host (a panel's restart) takes its icons back within this.
constexpr std::chrono::seconds TrayReturnWait{3};
// How often a lost notification area is looked for.
constexpr std::chrono::seconds LostAreaPoll{1};

// The desktop's notification area: a StatusNotifier host where one runs, which draws the menu
// and the label itself, else an XEmbed tray, whose menu pops up at the mouse. Nothing here
// waits for the session bus: the watcher's answer comes when it comes, and one that does not
// answer in time leaves the icon to the XEmbed tray. (QSystemTrayIcon is not used: its look
// for a watcher blocks until one that never answers times out.)
class DesktopTrayBackend : public TrayBackend
{
public:
    DesktopTrayBackend()
    {
        m_lostPoll.setInterval(LostAreaPoll);
        QObject::connect(&m_lostPoll, &QTimer::timeout, &m_lostPoll, [this] { findLostArea(); });
        m_watcherGone.setSingleShot(true);
        m_watcherGone.setInterval(WatcherReturnWait);
        QObject::connect(&m_watcherGone, &QTimer::timeout, &m_watcherGone, [this] {
            // The item stays on the bus for a watcher that comes later.
            if (!dockXEmbed())
                lose();
        });
        m_trayGone.setSingleShot(true);
        m_trayGone.setInterval(TrayReturnWait);
        QObject::connect(&m_trayGone, &QTimer::timeout, &m_trayGone, [this] {
            if (!m_item && !(m_icon && m_icon->docked()))
                lose();
        });
    }

    bool add(const QIcon &icon, const QString &toolTip) override
    {
        m_picture = icon;
        m_toolTip = toolTip;
        if (!m_asked.isValid())
            m_asked.start();
        if (!m_question && m_host != Host::Yes)
            ask();
        if (m_host == Host::Yes)
            return publishItem();
        if (m_question && !m_asked.hasExpired(HostAnswerGrace.count()))
            return false;
        return dockXEmbed();
    }
    void remove() override
    {
        m_lostPoll.stop();
        m_watcherGone.stop();
        m_trayGone.stop();
        m_question.reset();
        m_item.reset();
        m_icon.reset();
    }
    void setIcon(const QIcon &icon) override
    {
        m_picture = icon;
        if (m_item)
            m_item->setIcon(icon);
        if (m_icon)
            m_icon->setIcon(icon);
    }
    void setToolTip(const QString &toolTip) override
    {
        m_toolTip = toolTip;
        // A new tooltip drawn over the open menu would hide its entries: it waits for the close.
        if (!menuOpen())
            showToolTip();
    }
    void setLabel(const QString &label) override
    {
        m_label = label;
        if (m_item)
            m_item->setLabel(label);
    }
    void setMenu(QMenu *menu) override
    {
        if (m_menu)
            QObject::disconnect(m_menu, nullptr, &m_lostPoll, nullptr);
        m_menu = menu;
        if (menu)
            QObject::connect(menu, &QMenu::aboutToHide, &m_lostPoll, [this] { menuClosed(); });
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
    enum class Host { Unknown, Yes, No };

    // Asked again while no area has the icon: a host may register after its watcher.
    void ask()
    {
        m_question = StatusNotifierItem::askForHost(
            QDBusConnection::sessionBus(), int(std::chrono::milliseconds(AreaWait).count()),
            [this](bool registered) {
                m_host = registered ? Host::Yes : Host::No;
                // Not deleted from inside its own signal.
                if (m_question)
                    m_question.release()->deleteLater();
                // A slow watcher's host still takes the icon over from the XEmbed tray.
                if (registered && m_icon)
                    publishItem();
                // No host: the XEmbed tray at once, not at the next look.
                if (!registered && !m_icon && !m_item && dockXEmbed())
                    areaChanged(true);
            });
    }

    bool publishItem()
    {
        if (m_item)
            return true;
        auto item = std::make_unique<StatusNotifierItem>(
            Application ? Application->Title() : QString(), m_menu);
        item->onActivate = [this] { release(Release::Left); };
        item->onContextMenu = [this] { release(Release::Right); };
        item->onWatcherChanged = [this](bool present) { watcherChanged(present); };
        item->menuExporter()->onOpenChanged = [this](bool open) {
            if (!open)
                menuClosed();
        };
        item->setIcon(m_picture);
        item->setToolTip(m_toolTip);
        item->setLabel(m_label);
        if (!item->publish())
            return false;
        m_item = std::move(item);
        m_icon.reset();
        found();
        return true;
    }

    bool dockXEmbed()
    {
        if (m_icon && m_icon->docked())
            return true;
        if (!XEmbedTrayIcon::trayRuns())
            return false;
        if (!m_icon) {
            m_icon = std::make_unique<XEmbedTrayIcon>(m_picture);
            m_icon->setToolTip(m_toolTip);
            m_icon->onRelease = [this](Qt::MouseButton button) {
                if (button == Qt::LeftButton)
                    release(Release::Left);
                else if (button == Qt::RightButton)
                    release(Release::Right);
            };
            m_icon->onDockedChanged = [this](bool docked) {
                if (docked) {
                    m_trayGone.stop();
                    found();
                } else {
                    m_trayGone.start();
                }
            };
            // Docked once the event loop runs: a window shown at start is on the screen first.
            QTimer::singleShot(0, m_icon.get(), [this] {
                if (!m_icon->dock())
                    m_trayGone.start();
            });
        } else if (!m_icon->dock()) {
            return false;
        }
        found();
        return true;
    }

    void watcherChanged(bool present)
    {
        if (present) {
            m_watcherGone.stop();
            m_host = Host::Yes;
            m_icon.reset();
            found();
        } else {
            m_host = Host::Unknown;
            m_watcherGone.start();
        }
    }

    void lose()
    {
        if (m_lostPoll.isActive())
            return;
        m_lostPoll.start();
        areaChanged(false);
    }
    void found()
    {
        if (!m_lostPoll.isActive())
            return;
        m_lostPoll.stop();
        areaChanged(true);
    }
    void findLostArea()
    {
        if (!m_question)
            ask();
        if (m_host != Host::Yes)
            dockXEmbed();
    }

    bool menuOpen() const
    {
        return (m_menu && m_menu->isVisible()) || (m_item && m_item->menuExporter()->isOpen());
    }
    void menuClosed()
    {
        // The menu's aboutToHide comes before it is hidden.
        QTimer::singleShot(0, &m_lostPoll, [this] {
            if (!menuOpen())
                showToolTip();
        });
    }
    void showToolTip()
    {
        if (m_item)
            m_item->setToolTip(m_toolTip);
        if (m_icon)
            m_icon->setToolTip(m_toolTip);
    }

    void release(Release button) const
    {
        if (onRelease)
            onRelease(button);
    }
    void areaChanged(bool present) const
    {
        if (onAreaChanged)
            onAreaChanged(present);
    }

    QIcon m_picture;
    QString m_toolTip;
    QString m_label;
    QPointer<QMenu> m_menu;
    Host m_host = Host::Unknown;
    std::unique_ptr<QObject> m_question;
    QElapsedTimer m_asked;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<XEmbedTrayIcon> m_icon;
    QTimer m_lostPoll;
    QTimer m_watcherGone;
    QTimer m_trayGone;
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
    m_backend->onAreaChanged = [this](bool present) { areaChanged(present); };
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
    m_backend->onAreaChanged = nullptr;
    if (m_visible)
        m_backend->remove();
}

void TTrayIcon::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    if (!visible) {
        delete m_areaRetry;
        m_areaRetry = nullptr;
        m_backend->remove();
        m_visible = m_inArea = false;
        return;
    }
    const std::chrono::milliseconds wait = m_backend->areaWait();
    m_inArea = m_backend->add(currentIcon(), m_hint);
    if (!m_inArea && wait <= std::chrono::milliseconds::zero())
        throw EOutOfResources(u"Cannot Create System Shell Notification Icon"_s);
    m_visible = true;
    if (m_inArea)
        return;
    // Tried again while the program runs: news of a new tray comes through the event loop.
    m_areaDeadline.setRemainingTime(wait);
    m_areaRetry = new QTimer(this);
    m_areaRetry->setInterval(AreaRetryInterval);
    connect(m_areaRetry, &QTimer::timeout, this, &TTrayIcon::retryArea);
    m_areaRetry->start();
}

void TTrayIcon::retryArea()
{
    m_inArea = m_backend->add(currentIcon(), m_hint);
    // An area the backend reported meanwhile has ended the wait already.
    if (!m_areaRetry || (!m_inArea && !m_areaDeadline.hasExpired()))
        return;
    m_areaRetry->deleteLater();
    m_areaRetry = nullptr;
    if (m_inArea)
        return;
    // As a start that failed: no window stays, the error is shown, nothing is saved.
    m_visible = false;
    m_backend->remove();
    for (QWidget *const window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() && isProgramWindow(window->windowHandle()))
            window->hide();
    }
    Application->ShowException(u"Cannot Create System Shell Notification Icon"_s);
    QCoreApplication::exit(0);
}

void TTrayIcon::areaChanged(bool present)
{
    // Found while the start still waited: the wait is over, and an area lost from now on
    // brings the windows back instead of the start's error.
    if (present && m_areaRetry) {
        m_areaRetry->deleteLater();
        m_areaRetry = nullptr;
    }
    m_inArea = present;
    // The windows would have no way back from a tray that is gone.
    if (!present && Application->IsMinimized())
        Application->Restore();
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
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_inArea) {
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
