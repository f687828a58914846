#pragma once

#include <QDeadlineTimer>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QTimer;
class QWidget;
class QWindow;

// How the tray icon reaches the desktop's notification area. The real one is a StatusNotifierItem
// where a host of those runs and our own XEmbed icon on an XEmbed tray; a test installs its own,
// since the offscreen platform has no notification area.
class TrayBackend
{
public:
    enum class Release { Left, Right };

    virtual ~TrayBackend() = default;
    // False when the desktop has no notification area.
    virtual bool add(const QIcon &icon, const QString &toolTip) = 0;
    virtual void remove() = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    // Text beside the icon, on notification areas that draw one; empty for none.
    virtual void setLabel(const QString &) {}
    // The menu a notification area draws itself at the icon, where it does.
    virtual void setMenu(QMenu *) {}
    // How long a notification area may still take to appear when add() finds none: a program
    // started with the session can be quicker than the panel. add() is tried again until then.
    virtual std::chrono::milliseconds areaWait() const { return {}; }
    // The backend reports mouse button releases on the icon through this.
    std::function<void(Release)> onRelease;
    // Once added, the backend reports through this that the icon lost its notification area
    // (false) and found one again (true).
    std::function<void(bool)> onAreaChanged;
};

// The notification-area icon: tooltip, a picture from its image list, a pop-up menu on the right
// button, restoring on the left button, and minimising the whole program into the tray.
class TTrayIcon : public QObject
{
public:
    // owner is the main window: minimising it minimises the program into the tray.
    explicit TTrayIcon(QWidget *owner);
    ~TTrayIcon() override;

    // Adds the icon to the notification area. Where there is none yet, one is waited for as
    // long as the backend says while the program runs; if none comes, the error is shown and
    // the program ends without saving, as a failed start does. Throws EOutOfResources at once
    // where no notification area can come.
    void SetVisible(bool visible);
    bool Visible() const { return m_visible; }

    // A text equal to the current tooltip, or of 64 characters or more, is ignored.
    void SetHint(const QString &hint);
    const QString &Hint() const { return m_hint; }

    // Text shown beside the icon where the notification area draws one; empty for none.
    void SetLabel(const QString &label);
    const QString &Label() const { return m_label; }

    void SetIcons(const QList<QIcon> &icons);
    void SetIconIndex(int index);
    int IconIndex() const { return m_iconIndex; }

    // Popped up on the right button; notification areas that draw menus themselves show it too.
    void SetPopupMenu(QMenu *menu);

    // Brings the program back from the tray and to the front.
    void Restore();

    // Returns the previous backend; nullptr restores the real one. Does not own. Takes effect for
    // icons created afterwards.
    static TrayBackend *installBackend(TrayBackend *backend);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retryArea();
    void areaChanged(bool present);
    void released(TrayBackend::Release button);
    void popUp();
    QIcon currentIcon() const;

    QWidget *m_owner;
    std::unique_ptr<TrayBackend> m_ownBackend;
    TrayBackend *m_backend;
    QPointer<QWindow> m_lastActive;
    bool m_visible = false;
    // An area holds the icon: without one, minimising leaves the windows where they are.
    bool m_inArea = false;
    QTimer *m_areaRetry = nullptr;
    QDeadlineTimer m_areaDeadline;
    QString m_hint;
    QString m_label;
    QList<QIcon> m_icons;
    int m_iconIndex = 0;
    QPointer<QMenu> m_popupMenu;
};
