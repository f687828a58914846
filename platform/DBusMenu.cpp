/*
 * Serves a QMenu tree over D-Bus to a host that draws the menu itself. Each QAction gets a number,
 * with 0 standing for the menu as a whole, and hosts name entries by these numbers when they ask
 * for layout or properties or report events. An event filter on the menus notices changes and,
 * through changed(), raises the revision and emits LayoutUpdated, after which the host reads the
 * layout again. Clicks come back through Event and trigger the QAction from the event loop. The
 * D-Bus types must be registered before any of them is sent, so the constructor does that first.
 */
#include "DBusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const auto InvalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
const auto LimitsExceeded = u"org.freedesktop.DBus.Error.LimitsExceeded"_s;
// Stands for the host when the menu is opened from within the program.
const auto LocalHost = u"-"_s;

// Every property an entry has, at the value it has when it is not given.
const QVariantMap &defaults()
{
    // The keys also serve as the list of names GetProperty accepts: a property added to
    // propertiesOf but not here would be refused there.
    static const QVariantMap values = {
        {u"type"_s, u"standard"_s},
        {u"label"_s, QString()},
        {u"enabled"_s, true},
        {u"visible"_s, true},
        {u"icon-name"_s, QString()},
        {u"icon-data"_s, QByteArray()},
        {u"shortcut"_s, QVariant::fromValue(QList<QStringList>())},
        {u"toggle-type"_s, QString()},
        {u"toggle-state"_s, -1},
        {u"children-display"_s, QString()},
        {u"disposition"_s, u"normal"_s},
        {u"accessible-desc"_s, QString()},
    };
    return values;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // A D-Bus signature cannot contain itself, so each child travels inside a variant, and
    // wrapping it brings this operator back for the next level down.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The target may already hold children; without this the ones read would be added after them.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // The variant still holds undecoded data; the cast runs this operator again for the child
        // and its own children.
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &keys)
{
    argument.beginStructure();
    argument << keys.id << keys.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &keys)
{
    argument.beginStructure();
    argument >> keys.id >> keys.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    // The order of the fields is the wire format: it must match operator>> below and what hosts
    // send.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void registerDBusMenuTypes()
{
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    // The type of "shortcut" in defaults(), which GetProperty may have to send.
    qDBusRegisterMetaType<QList<QStringList>>();
}

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent) : QObject(parent)
{
    registerDBusMenuTypes();
    setMenu(menu);
}

void DBusMenuExporter::setMenu(QMenu *menu)
{
    if (menu == m_menu)
        return;
    // Taken off before m_menu is replaced, or the old menu's changes would go on raising the
    // revision.
    if (m_menu)
        m_menu->removeEventFilter(this);
    m_menu = menu;
    watch(menu, 0);
    changed();
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? u"rtl"_s : u"ltr"_s;
}

// Turns Qt's mnemonic marks into the menu protocol's, where an underscore marks the access key and
// a doubled one is literal. "&Save_as" becomes "_Save__as", and "R&&D" becomes "R&D".
QString DBusMenuExporter::label(const QString &text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            label += u"__"_s;
        } else if (c == u'&') {
            // "&&" is a literal ampersand; a lone & marks the next character.
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                // Both ampersands are consumed here; otherwise the second would be taken for a
                // mark of its own.
                label += u'&';
                ++i;
            } else {
                label += u'_';
            }
        } else {
            label += c;
        }
    }
    return label;
}

// Gives an action its number on first sight and the same one from then on. Numbers come from a
// counter and are not handed out again when an action goes, so a host's late click on a removed
// entry cannot reach a newer one. Both maps must change together.
int DBusMenuExporter::idOf(QAction *action)
{
    const auto found = m_ids.constFind(action);
    if (found != m_ids.constEnd())
        return *found;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // The id would outlive the action: another action can take its address.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
    });
    return id;
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_actions.value(id);
}

QMenu *DBusMenuExporter::menuOf(int id) const
{
    // 0 is the root, which has no QAction of its own; other numbers lead to a submenu, or to null
    // for a plain entry.
    if (id == 0)
        return m_menu;
    const QAction *const action = actionOf(id);
    return action ? action->menu() : nullptr;
}

QVariantMap DBusMenuExporter::propertiesOf(int id, const QStringList &names) const
{
    // Properties at their defaults are left out, as hosts expect.
    QVariantMap properties;
    if (id == 0) {
        properties.insert(u"children-display"_s, u"submenu"_s);
    } else if (const QAction *const action = actionOf(id)) {
        if (action->isSeparator()) {
            properties.insert(u"type"_s, u"separator"_s);
        } else {
            properties.insert(u"label"_s, label(action->text()));
            if (action->menu())
                properties.insert(u"children-display"_s, u"submenu"_s);
            if (action->isCheckable()) {
                // Exclusive groups show as radio marks, including those that let the checked item
                // be cleared.
                const bool exclusive =
                    action->actionGroup() && action->actionGroup()->isExclusive();
                properties.insert(u"toggle-type"_s, exclusive ? u"radio"_s : u"checkmark"_s);
                properties.insert(u"toggle-state"_s, action->isChecked() ? 1 : 0);
            }
        }
        // A hidden action also counts as disabled; it is only hidden.
        if (!action->isVisible())
            properties.insert(u"visible"_s, false);
        else if (!action->isEnabled())
            properties.insert(u"enabled"_s, false);
    }
    // An empty list of names asks for everything. Otherwise a name that is unknown or at its
    // default is simply missing from the answer.
    if (names.isEmpty())
        return properties;
    QVariantMap wanted;
    for (const QString &name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.constEnd())
            wanted.insert(name, *found);
    }
    return wanted;
}

void DBusMenuExporter::refuse(const QString &name, const QString &message)
{
    // The program may call these methods directly, and then there is no message to answer. Once an
    // error reply is sent, Qt drops the method's return value, so callers can return anything
    // after this.
    if (calledFromDBus())
        sendErrorReply(name, message);
}

bool DBusMenuExporter::refuseLongList(qsizetype size)
{
    // Bounds the work one call can ask for. A true result means the error is already sent and the
    // caller must stop.
    if (size <= MaxListSize)
        return false;
    refuse(LimitsExceeded, u"at most %1 entries a call"_s.arg(MaxListSize));
    return true;
}

// Builds the tree by recursion, one level less each time: depth 0 gives the entry alone, depth 1
// adds its direct children with empty child lists. Not const, because idOf may have to number an
// action.
DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item{id, propertiesOf(id, names), {}};
    QMenu *const menu = menuOf(id);
    if (menu && depth > 0) {
        for (QAction *const action : menu->actions())
            item.children.append(layoutOf(idOf(action), depth - 1, names));
    }
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layout)
{
    if (!exists(parentId)) {
        refuse(InvalidArgs, u"no entry %1"_s.arg(parentId));
        return m_revision;
    }
    if (refuseLongList(propertyNames.size()))
        return m_revision;
    // A negative depth asks for every level; a menu that holds itself has no last one.
    const int depth = recursionDepth < 0 || recursionDepth > MaxDepth ? MaxDepth : recursionDepth;
    // Filled only after both checks; a refused call leaves it as it was.
    layout = layoutOf(parentId, depth, propertyNames);
    return m_revision;
}

QList<DBusMenuItem> DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                         const QStringList &propertyNames)
{
    QList<DBusMenuItem> items;
    if (refuseLongList(ids.size()) || refuseLongList(propertyNames.size()))
        return items;
    // Each entry once, however often it is asked for.
    QSet<int> seen;
    for (const int id : ids) {
        // Unknown ids are skipped without an error: for 3, 3 and 99, with no entry 99, the answer
        // holds entry 3 once.
        if (exists(id) && !seen.contains(id)) {
            seen.insert(id);
            items.append({id, propertiesOf(id, propertyNames)});
        }
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    // For "toggle-state", an unchecked checkable entry has 0 among its own properties, while an
    // entry that cannot be checked falls back to -1 from here.
    const auto fallback = defaults().constFind(name);
    if (!exists(id) || fallback == defaults().constEnd()) {
        refuse(InvalidArgs, u"no property \"%1\" of entry %2"_s.arg(name).arg(id));
        return QDBusVariant(QVariant());
    }
    // Left out of the entry's properties at its default, and given as that here.
    return QDBusVariant(propertiesOf(id, {name}).value(name, *fallback));
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (!exists(id)) {
        refuse(InvalidArgs, u"no entry %1"_s.arg(id));
        return;
    }
    // Only the root's opening and closing are tracked; the same events for a submenu fall through
    // and are ignored below.
    if (id == 0 && (eventId == u"opened"_s || eventId == u"closed"_s)) {
        setOpenedBy(eventId == u"closed"_s ? QString()
                    : calledFromDBus()     ? message().service()
                                           : LocalHost);
        return;
    }
    QAction *const action = actionOf(id);
    // The host's copy may lag behind, so the enabled state is tested again here. An entry with a
    // submenu has nothing to trigger.
    if (eventId != u"clicked"_s || !action || !action->isEnabled() || action->menu())
        return;
    // After the reply: the action may end the program.
    QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> idErrors;
    if (refuseLongList(events.size()))
        return idErrors;
    for (const DBusMenuEvent &event : events) {
        if (exists(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
        else
            idErrors.append(event.id);
    }
    // The call fails only when every event named an unknown entry. With one unknown among three,
    // the other two are carried out and the unknown id is returned.
    if (!events.isEmpty() && idErrors.size() == events.size())
        refuse(InvalidArgs, u"no entry of the events"_s);
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    if (!exists(id))
        refuse(InvalidArgs, u"no entry %1"_s.arg(id));
    // The layout is sent whenever it changes, so the host's copy is always current.
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    if (refuseLongList(ids.size()))
        return {};
    // Unknown ids are reported through idErrors; the empty result says that no menu needs an
    // update, as AboutToShow does with false.
    for (const int id : ids) {
        if (!exists(id))
            idErrors.append(id);
    }
    return {};
}

void DBusMenuExporter::setOpenedBy(const QString &host)
{
    // Read before m_openedBy changes, so that the test at the end reports a real opening or
    // closing and not a repeat.
    const bool wasOpen = isOpen();
    m_openedBy = host;
    // Not deleted at once: its own signal may be what brought the menu's close.
    if (m_hostWatcher)
        m_hostWatcher->deleteLater();
    m_hostWatcher = nullptr;
    // A host that goes away with the menu open tells nobody it closed.
    if (!host.isEmpty() && host != LocalHost && calledFromDBus()) {
        // Watches the caller's own bus name on the connection the call came by. If it vanishes,
        // the lambda closes the menu as a "closed" event would.
        m_hostWatcher = new QDBusServiceWatcher(host, connection(),
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_hostWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { setOpenedBy(QString()); });
    }
    if (isOpen() != wasOpen && onOpenChanged)
        onOpenChanged(isOpen());
}

void DBusMenuExporter::watch(QMenu *menu, int depth)
{
    // The depth limit ends the walk when a menu contains itself. Reaching a menu twice does no
    // harm: Qt keeps one installation of the same filter, and idOf returns the number already
    // given.
    if (!menu || depth > MaxDepth)
        return;
    menu->installEventFilter(this);
    // Every entry has its id from the start: a host may click one it was told of elsewhere.
    for (QAction *const action : menu->actions()) {
        idOf(action);
        if (action->menu())
            watch(action->menu(), depth + 1);
    }
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded: {
        QAction *const action = static_cast<QActionEvent *>(event)->action();
        // Numbered, and its submenu watched, before the update goes out, so the host can use the
        // entry as soon as it learns of it.
        idOf(action);
        watch(action->menu(), 1);
        changed();
        break;
    }
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
        changed();
        break;
    default:
        break;
    }
    // The event is only observed; the menu still has to handle it itself.
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::changed()
{
    // A language switch renames every entry: one update for all of them.
    if (m_updatePending)
        return;
    m_updatePending = true;
    // Runs once control is back in the event loop, so ten changes made in one go raise the
    // revision by one. The flag is cleared before the signal, so that a change made while it is
    // handled schedules another update. The 0 names the root: the whole layout is to be read
    // again.
    QTimer::singleShot(0, this, [this] {
        m_updatePending = false;
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    });
}
