#pragma once

#include <QAbstractNativeEventFilter>
#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <functional>

// An icon docked in an XEmbed system tray, spoken to over the X connection alone: a tray
// manager owns the selection _NET_SYSTEM_TRAY_S<screen>, is asked to dock the window, and
// embeds it in its panel. Nothing here asks the session bus, so a StatusNotifier watcher that
// never answers cannot hold the program up.
class XEmbedTrayIcon : public QWidget, public QAbstractNativeEventFilter
{
public:
    explicit XEmbedTrayIcon(const QIcon &icon);
    ~XEmbedTrayIcon() override;

    // Whether a tray manager owns its selection now: one round trip to the X server.
    static bool trayRuns();

    // Asks the tray manager to dock the icon; false where none runs.
    bool dock();
    bool docked() const { return m_manager != 0; }

    void setIcon(const QIcon &icon);

    // Reported on a mouse button's release over the icon.
    std::function<void(Qt::MouseButton)> onRelease;
    // The tray manager went away (false) or a new one took the icon (true).
    std::function<void(bool)> onDockedChanged;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void undock();

    QIcon m_icon;
    // The tray manager's window the icon is docked with; 0 while undocked.
    std::uint32_t m_manager = 0;
    // Icons side by side in a row: their height is the tray's, their width is asked for.
    bool m_horizontal = true;
    // The atoms of the tray selection and of the root window's MANAGER announcements.
    std::uint32_t m_selection = 0;
    std::uint32_t m_announcement = 0;
};
