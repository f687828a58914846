#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QWidget;
class QWindow;

// How the tray icon reaches the desktop's notification area. The real one is QSystemTrayIcon; a
// test installs its own, since the offscreen platform has no notification area.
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
    // The backend reports mouse button releases on the icon through this.
    std::function<void(Release)> onRelease;
};

// The notification-area icon: tooltip, a picture from its image list, a pop-up menu on the right
// button, restoring on the left button, and minimising the whole program into the tray.
class TTrayIcon : public QObject
{
public:
    // owner is the main window: minimising it minimises the program into the tray.
    explicit TTrayIcon(QWidget *owner);
    ~TTrayIcon() override;

    // Adds the icon to the notification area; throws EOutOfResources when there is none.
    void SetVisible(bool visible);
    bool Visible() const { return m_visible; }

    // A text equal to the current tooltip, or of 64 characters or more, is ignored.
    void SetHint(const QString &hint);
    const QString &Hint() const { return m_hint; }

    void SetIcons(const QList<QIcon> &icons);
    void SetIconIndex(int index);
    int IconIndex() const { return m_iconIndex; }

    void SetPopupMenu(QMenu *menu) { m_popupMenu = menu; }

    // Brings the program back from the tray and to the front.
    void Restore();

    // Returns the previous backend; nullptr restores the real one. Does not own. Takes effect for
    // icons created afterwards.
    static TrayBackend *installBackend(TrayBackend *backend);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void released(TrayBackend::Release button);
    void popUp();
    QIcon currentIcon() const;

    QWidget *m_owner;
    std::unique_ptr<TrayBackend> m_ownBackend;
    TrayBackend *m_backend;
    QPointer<QWindow> m_lastActive;
    bool m_visible = false;
    QString m_hint;
    QList<QIcon> m_icons;
    int m_iconIndex = 0;
    QPointer<QMenu> m_popupMenu;
};
