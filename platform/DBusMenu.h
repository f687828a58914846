#pragma once

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QAction;
class QDBusServiceWatcher;
class QMenu;

// An entry of the menu as a host reads it, with its entries below it: (ia{sv}av).
struct DBusMenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// An entry's properties: (ia{sv}).
struct DBusMenuItem
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// Names of an entry's properties that went back to their defaults: (ias).
struct DBusMenuItemKeys
{
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// What the user did to an entry: (isvu).
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &keys);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &keys);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);

// A QMenu's actions as a D-Bus menu (com.canonical.dbusmenu), for notification areas that draw
// the menu of a tray icon themselves. Entry 0 is the menu; its actions get ids from 1 on as they
// join it, kept for as long as the action lives. A click on an entry triggers its action. Register
// the object on a connection with ExportAllContents.
//
// Callers on the bus are not trusted: an unknown entry or property gets an error reply, lists and
// depths are bounded, and no call costs more than the menu's size.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);

    void setMenu(QMenu *menu);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The menu's label for an action's text: & marks the mnemonic there, _ here.
    static QString label(const QString &text);

    // Whether a host has the menu open: between its "opened" and "closed" events on entry 0.
    bool isOpen() const { return !m_openedBy.isEmpty(); }
    // Told when the menu opens or closes at the host.
    std::function<void(bool open)> onOpenChanged;

    // The most entries, events or property names one call may name, and the deepest level
    // given out: far above any real menu's, far below what would hold up the program.
    static constexpr qsizetype MaxListSize = 1024;
    static constexpr int MaxDepth = 8;

    // The lists appear here by their own names, not by the aliases: QtDBus looks parameter types
    // up by the names moc writes and leaves out any method or signal whose name it does not know.
public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   DBusMenuLayoutItem &layout);
    QList<DBusMenuItem> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<DBusMenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void ItemsPropertiesUpdated(const QList<DBusMenuItem> &updatedProps,
                                const QList<DBusMenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int idOf(QAction *action);
    QAction *actionOf(int id) const;
    bool exists(int id) const { return id == 0 || actionOf(id); }
    QMenu *menuOf(int id) const;
    QVariantMap propertiesOf(int id, const QStringList &names) const;
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList &names);
    void watch(QMenu *menu, int depth);
    void changed();
    // Answers a caller on the bus with an error; one in the program itself just gets nothing.
    void refuse(const QString &name, const QString &message);
    // True, with an error to the caller, when a list is longer than MaxListSize.
    bool refuseLongList(qsizetype size);
    void setOpenedBy(const QString &host);

    QString m_openedBy;
    QDBusServiceWatcher *m_hostWatcher = nullptr;

    QPointer<QMenu> m_menu;
    QHash<QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_updatePending = false;
};

// Makes the menu's types known to QtDBus; called by the exporter, and by a client of it.
void registerDBusMenuTypes();
