#include "XEmbedTrayIcon.h"

#include "Xcb.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

namespace {

// GNOME's and most panels' size; trays that want another say so in _NET_SYSTEM_TRAY_ICON_SIZE,
// and the size the tray then gives the window is the one drawn at.
constexpr int DefaultSize = 22;
constexpr uint32_t RequestDock = 0;
constexpr uint32_t XEmbedVersion = 0;
constexpr uint32_t XEmbedMapped = 1;

// The screen the display names, as the 1 of ":0.1".
int screenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    return colon >= 0 && dot > colon ? display.mid(dot + 1).toInt() : 0;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int n = screenNumber(); n > 0 && screens.rem > 1; --n)
        xcb_screen_next(&screens);
    return screens.data->root;
}

xcb_atom_t traySelection(xcb_connection_t *c)
{
    return atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
}

xcb_window_t selectionOwner(xcb_connection_t *c, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// A number the tray manager states about its icons, or -1 where it does not say.
int trayProperty(xcb_connection_t *c, xcb_window_t manager, const QByteArray &name)
{
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, manager, atom(c, name), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return -1;
    const uint32_t value = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return value <= 4096 ? int(value) : -1;
}

// Too small a slot to draw in: a tray that has not laid out its icons yet.
constexpr int SmallestSide = 8;

// Adds events of a window the program does not own to those it hears, keeping Qt's own.
void listen(xcb_connection_t *c, xcb_window_t window, uint32_t mask)
{
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes)
        return;
    const uint32_t events = attributes->your_event_mask | mask;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
}

} // namespace

XEmbedTrayIcon::XEmbedTrayIcon(const QIcon &icon)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      m_icon(icon)
{
    // Under this name Qt's X11 platform gives the window the tray's visual and draws a
    // translucent icon over the panel's own background where the tray has no alpha channel.
    setObjectName(QStringLiteral("QSystemTrayIconSys"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_QuitOnClose, false);
    qApp->installNativeEventFilter(this);
    if (xcb_connection_t *const c = x11Connection()) {
        m_selection = traySelection(c);
        m_announcement = atom(c, "MANAGER");
        listen(c, rootWindow(c), XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    }
}

XEmbedTrayIcon::~XEmbedTrayIcon()
{
    qApp->removeNativeEventFilter(this);
}

bool XEmbedTrayIcon::trayRuns()
{
    xcb_connection_t *const c = x11Connection();
    return c && selectionOwner(c, traySelection(c)) != XCB_WINDOW_NONE;
}

bool XEmbedTrayIcon::dock()
{
    if (m_manager)
        return true;
    xcb_connection_t *const c = x11Connection();
    if (!c)
        return false;
    const xcb_window_t manager = selectionOwner(c, m_selection);
    if (manager == XCB_WINDOW_NONE)
        return false;
    // A tray that goes away destroys its window; the icon then hides until the next one.
    listen(c, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY);

    // Trays size their icons from the window's size hints: without a minimum some give one
    // pixel. The size the tray gives afterwards is kept.
    m_horizontal = trayProperty(c, manager, "_NET_SYSTEM_TRAY_ORIENTATION") != 1;
    const int asked = trayProperty(c, manager, "_NET_SYSTEM_TRAY_ICON_SIZE");
    const int side = asked >= SmallestSide && asked <= 256 ? asked : DefaultSize;
    const QSize size(side, side);
    setMinimumSize(size);
    setBaseSize(size);
    resize(size);
    const auto window = xcb_window_t(winId());
    const uint32_t info[] = {XEmbedVersion, XEmbedMapped};
    const xcb_atom_t xembedInfo = atom(c, "_XEMBED_INFO");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, xembedInfo, xembedInfo, 32, 2, info);

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = manager;
    request.type = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = RequestDock;
    request.data.data32[2] = window;
    xcb_send_event(c, 0, manager, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(c);
    m_manager = manager;
    show();
    return true;
}

void XEmbedTrayIcon::undock()
{
    m_manager = 0;
    // A window the tray held goes back to the root window, where it would show on its own.
    hide();
}

void XEmbedTrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

bool XEmbedTrayIcon::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *const event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_DESTROY_NOTIFY: {
        const auto *const destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (m_manager && destroyed->window == m_manager) {
            undock();
            if (onDockedChanged)
                onDockedChanged(false);
        }
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        // A new tray manager announces itself to the root window.
        const auto *const announced = static_cast<const xcb_client_message_event_t *>(message);
        if (announced->format != 32 || announced->type != m_announcement ||
            announced->data.data32[1] != m_selection || announced->data.data32[2] == m_manager)
            break;
        const bool wasDocked = docked();
        undock();
        if (dock() && !wasDocked && onDockedChanged)
            onDockedChanged(true);
        break;
    }
    default:
        break;
    }
    return false;
}

void XEmbedTrayIcon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A tray gives its row's height (or its column's width) and the width asked for: the icon
    // asks again to be square at that height.
    const int side = m_horizontal ? height() : width();
    if (m_manager && side >= SmallestSide && minimumSize() != QSize(side, side)) {
        setMinimumSize(side, side);
        setBaseSize(side, side);
    }
}

void XEmbedTrayIcon::paintEvent(QPaintEvent *)
{
    // Drawn at the largest size the pictures come in that fits, unscaled so it stays sharp, in
    // the middle of the slot; scaled down only where the slot is smaller than every picture.
    const qreal ratio = devicePixelRatioF();
    const int slot = std::min(width(), height());
    int side = 0;
    for (const QSize &size : m_icon.availableSizes()) {
        const int fits = qFloor(size.width() / ratio);
        if (size.width() == size.height() && fits <= slot)
            side = std::max(side, fits);
    }
    if (side == 0)
        side = slot;
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_icon.pixmap(QSize(side, side), ratio));
}

void XEmbedTrayIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (onRelease && rect().contains(event->position().toPoint()))
        onRelease(event->button());
}
