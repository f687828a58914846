#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DBusMenuExporter;
class QMenu;

// A picture of the icon: width, height and ARGB32 pixels in network byte order, (iiay).
struct SniIconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniIconPixmapList = QList<SniIconPixmap>;

// (sa(iiay)ss): icon name, pictures, title, description.
struct SniToolTip
{
    QString iconName;
    SniIconPixmapList pixmaps;
    QString title;
    QString description;
};

Q_DECLARE_METATYPE(SniIconPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument &operator<<(QDBusArgument &argument, const SniIconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniIconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip);

// The pictures of every size the icon has, as a StatusNotifier host reads them.
SniIconPixmapList sniPixmaps(const QIcon &icon);

// The tray icon as a StatusNotifierItem, for notification areas that speak that protocol
// (KDE Plasma, GNOME's AppIndicator extension, swaybar, Xfce): the icon, its tooltip, a label
// beside it and its menu (a D-Bus menu), with the item's own clicks reported to the program.
// publish() puts it on the session bus and registers it with the watcher, again whenever the
// watcher comes back or drops the item while it is still there.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniIconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noIconName)
    Q_PROPERTY(SniIconPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noIconName)
    Q_PROPERTY(SniIconPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noIconName)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    StatusNotifierItem(const QString &title, QMenu *menu, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Asks the session bus's watcher whether a host shows items, without waiting for it: answer
    // runs with the reply, or with false when there is no watcher or no reply within timeoutMs.
    // The returned object ends the question; the answer does not come after it is deleted.
    static std::unique_ptr<QObject> askForHost(const QDBusConnection &bus, int timeoutMs,
                                               std::function<void(bool)> answer);

    // Exports the item and its menu on a connection of its own and registers it with the
    // watcher; false without a session bus.
    bool publish();

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &toolTip);
    // Text beside the icon, where the host draws one; empty for none.
    void setLabel(const QString &label);
    void setMenu(QMenu *menu);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    SniIconPixmapList iconPixmap() const { return m_pixmaps; }
    // The item has neither an overlay nor an attention icon: the flash is its icon's own.
    QString noIconName() const { return {}; }
    SniIconPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return {{}, {}, m_toolTip, {}}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }
    QString label() const { return m_label; }
    // The widest text the label takes, so that the host keeps its room: the label itself.
    QString labelGuide() const { return m_label; }

    DBusMenuExporter *menuExporter() const { return m_menu; }

    // The host's primary click (a left click) and its request for the program's own menu.
    std::function<void()> onActivate;
    std::function<void()> onContextMenu;
    // The watcher left the bus (false), or one came and has the item (true).
    std::function<void(bool)> onWatcherChanged;

public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private slots:
    void itemUnregistered(const QString &entry);

private:
    void registerWithWatcher() const;

    QString m_title;
    QString m_toolTip;
    QString m_label;
    SniIconPixmapList m_pixmaps;
    DBusMenuExporter *m_menu;
    QString m_connectionName;
    QString m_serviceName;
    int m_registrationsLeft = 0;
};

void registerStatusNotifierTypes();
