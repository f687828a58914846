#include "StatusNotifierItem.h"

#include "DBusMenu.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

const auto WatcherService = u"org.kde.StatusNotifierWatcher"_s;
const auto WatcherPath = u"/StatusNotifierWatcher"_s;
const auto ItemPath = u"/StatusNotifierItem"_s;
const auto MenuPath = u"/MenuBar"_s;

int itemsMade = 0;

// How often one watcher may drop the item and be given it again: a host that never keeps it
// is not asked without end.
constexpr int RegistrationsPerWatcher = 5;

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const SniIconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniIconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

void registerStatusNotifierTypes()
{
    qDBusRegisterMetaType<SniIconPixmap>();
    qDBusRegisterMetaType<SniIconPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
}

SniIconPixmapList sniPixmaps(const QIcon &icon)
{
    QList<QSize> sizes = icon.availableSizes();
    // A scalable icon has no sizes of its own: the ones panels draw.
    if (sizes.isEmpty() && !icon.isNull())
        sizes = {{16, 16}, {22, 22}, {32, 32}, {48, 48}};
    SniIconPixmapList pixmaps;
    for (const QSize &size : sizes) {
        const QImage image =
            icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniIconPixmap pixmap{image.width(), image.height(), {}};
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *const line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian<quint32>(line[x], out);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

StatusNotifierItem::StatusNotifierItem(const QString &title, QMenu *menu, QObject *parent)
    : QObject(parent), m_title(title), m_menu(new DBusMenuExporter(menu, this))
{
    registerStatusNotifierTypes();
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_connectionName.isEmpty())
        return;
    // The watcher drops the item when its connection goes.
    QDBusConnection bus(m_connectionName);
    bus.unregisterObject(MenuPath);
    bus.unregisterObject(ItemPath);
    bus.unregisterService(m_serviceName);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

std::unique_ptr<QObject> StatusNotifierItem::askForHost(const QDBusConnection &bus, int timeoutMs,
                                                        std::function<void(bool)> answer)
{
    if (!bus.isConnected()) {
        answer(false);
        return nullptr;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << WatcherService << u"IsStatusNotifierHostRegistered"_s;
    // Only a watcher that runs counts: starting one would not bring a host with it.
    get.setAutoStartService(false);
    auto watcher =
        std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(get, timeoutMs), nullptr);
    QObject::connect(
        watcher.get(), &QDBusPendingCallWatcher::finished, watcher.get(),
        [answer = std::move(answer)](QDBusPendingCallWatcher *call) {
            const QDBusMessage reply = call->reply();
            answer(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool());
        });
    return watcher;
}

bool StatusNotifierItem::publish()
{
    const int number = ++itemsMade;
    m_connectionName = u"quorvale-tray-%1"_s.arg(number);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
        return false;
    }
    bus.registerObject(ItemPath, this, QDBusConnection::ExportAllContents);
    bus.registerObject(MenuPath, m_menu, QDBusConnection::ExportAllContents);
    m_serviceName =
        u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(number);
    bus.registerService(m_serviceName);
    // A restarted desktop shell brings a new watcher, which knows no items yet.
    auto *const watcher = new QDBusServiceWatcher(WatcherService, bus,
                                                  QDBusServiceWatcher::WatchForRegistration |
                                                      QDBusServiceWatcher::WatchForUnregistration,
                                                  this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        m_registrationsLeft = RegistrationsPerWatcher;
        registerWithWatcher();
        if (onWatcherChanged)
            onWatcherChanged(true);
    });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (onWatcherChanged)
            onWatcherChanged(false);
    });
    // GNOME's AppIndicator extension now and then drops a new item when its first reading of the
    // item's properties finds them missing, and shows nothing: registered again, it reads anew.
    bus.connect(WatcherService, WatcherPath, WatcherService, u"StatusNotifierItemUnregistered"_s,
                this, SLOT(itemUnregistered(QString)));
    m_registrationsLeft = RegistrationsPerWatcher;
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::itemUnregistered(const QString &entry)
{
    // Watchers name an item by its service, alone or followed by its path.
    const QString service = entry.section(u'/', 0, 0).section(u'@', 0, 0);
    const QDBusConnection bus(m_connectionName);
    if ((service != m_serviceName && service != bus.baseService()) || m_registrationsLeft <= 0)
        return;
    --m_registrationsLeft;
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(WatcherService, WatcherPath, WatcherService,
                                                       u"RegisterStatusNotifierItem"_s);
    // By its path, the watcher taking the sender's unique name: GNOME's AppIndicator extension
    // also watches an item registered by its well-known name, and that watch's first answer,
    // when it comes after the item's properties, throws them away and leaves the item empty.
    call << ItemPath;
    call.setAutoStartService(false);
    QDBusConnection(m_connectionName).send(call);
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    m_pixmaps = sniPixmaps(icon);
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    emit NewToolTip();
}

void StatusNotifierItem::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    emit XAyatanaNewLabel(m_label, labelGuide());
}

void StatusNotifierItem::setMenu(QMenu *menu)
{
    m_menu->setMenu(menu);
}

void StatusNotifierItem::Activate(int, int)
{
    if (onActivate)
        onActivate();
}

// A middle click and the wheel do nothing here.
void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int, int)
{
    if (onContextMenu)
        onContextMenu();
}

void StatusNotifierItem::Scroll(int, const QString &) {}
