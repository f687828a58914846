/*
 * Talks to the X server and the window manager over xcb about the frame around a window: reads its
 * margins and place, moves it, and asks for it to stay on top. Reads go through property(), which
 * waits for the reply, while askWindowManager() only sends, so its answer must be looked for
 * afterwards in a property. The public functions start from x11Connection() and do nothing, or
 * return no value, when it gives null. Places and margins are in the server's own pixels.
 */
#include "FrameExtents.h"

#include "Xcb.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// A window manager answers at once; this only bounds the wait for one that does not.
constexpr int answerMilliseconds = 200;

// Blocks until the server replies. The length counts 32-bit units, so 4 asks for at most 16 bytes,
// while the reply's value length is in bytes. A failed request gives null and an unset property
// gives format 0, so callers test both before reading.
ReplyPtr<xcb_get_property_reply_t> property(xcb_connection_t *connection, xcb_window_t window,
                                            xcb_atom_t name, uint32_t length)
{
    return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, length),
        nullptr));
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

bool supports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t feature)
{
    const auto supported = property(connection, root, atom(connection, "_NET_SUPPORTED"), 4096);
    if (!supported || supported->format != 32)
        return false;
    const auto *const atoms =
        static_cast<const xcb_atom_t *>(xcb_get_property_value(supported.get()));
    // The length is in bytes: 40 bytes hold 10 atoms.
    const auto end = atoms + xcb_get_property_value_length(supported.get()) / 4;
    return std::find(atoms, end, feature) != end;
}

// A request about a client window, sent to the window manager as a message to the root window.
void askWindowManager(xcb_connection_t *connection, xcb_window_t client, xcb_atom_t type,
                      const std::array<uint32_t, 5> &data)
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    // No reply is awaited here, so without the flush the message could stay in the output buffer.
    xcb_flush(connection);
}

std::optional<QMargins> readFrameExtents(xcb_connection_t *connection, xcb_window_t client)
{
    const auto answer = property(connection, client, atom(connection, "_NET_FRAME_EXTENTS"), 4);
    if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) != 16)
        return std::nullopt;
    // QMargins takes left, top, right, bottom, so the middle two change places: 1, 2, 30, 4
    // becomes QMargins(1, 30, 2, 4).
    const auto *const v = static_cast<const uint32_t *>(xcb_get_property_value(answer.get()));
    // Stored as left, right, top, bottom.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Whether the window is still a child of the root: no window manager has framed it.
bool unframed(xcb_connection_t *connection, xcb_window_t client)
{
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, client), nullptr));
    // A failed query counts as framed, so the caller gives no position rather than a guessed one.
    return tree && tree->parent == tree->root;
}

// The gravity the window asked for in WM_NORMAL_HINTS: north-west places the frame, static the
// client itself.
bool placesFrame(xcb_connection_t *connection, xcb_window_t client)
{
    constexpr uint32_t winGravityFlag = 1U << 9;
    const auto hints = property(connection, client, XCB_ATOM_WM_NORMAL_HINTS, 18);
    if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < 72)
        return true;
    const auto *const v = static_cast<const uint32_t *>(xcb_get_property_value(hints.get()));
    // The first of the 18 words holds the flags and the last the gravity, which counts only when
    // its flag is set. Without it the default, north-west, applies, hence true for missing or
    // short hints too.
    return !(v[0] & winGravityFlag) || v[17] != XCB_GRAVITY_STATIC;
}

} // namespace

std::optional<QMargins> requestFrameExtents(QWidget *window)
{
    xcb_connection_t *const connection = x11Connection();
    if (!connection)
        return std::nullopt;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || !supports(connection, rootWindow(connection), request))
        return std::nullopt;

    // winId() makes the native window if there is none yet, as the message needs its id.
    const auto client = xcb_window_t(window->winId());
    askWindowManager(connection, client, request, {});

    const QDeadlineTimer deadline(answerMilliseconds);
    // Reads at least once, then about every millisecond until the property appears or the time
    // runs out.
    do {
        if (const std::optional<QMargins> extents = readFrameExtents(connection, client))
            return extents;
        QThread::msleep(1);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

std::optional<QMargins> screenFrameExtents(const QWidget *window)
{
    xcb_connection_t *const connection = x11Connection();
    // winId() would create a native window, so a widget without one is turned away first.
    if (!connection || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    return readFrameExtents(connection, xcb_window_t(window->winId()));
}

std::optional<QPoint> screenFramePosition(const QWidget *window)
{
    xcb_connection_t *const connection = x11Connection();
    if (!connection || !window->isVisible())
        return std::nullopt;
    const auto client = xcb_window_t(window->winId());
    std::optional<QMargins> extents = readFrameExtents(connection, client);
    // Without a frame the margins are zero. A framed window whose margins are not known yet leaves
    // extents empty and gets no position.
    if (!extents && unframed(connection, client))
        extents = QMargins();
    const ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, client, rootWindow(connection), 0, 0),
        nullptr));
    if (!extents || !origin)
        return std::nullopt;
    // A client at (104, 124) with a left margin of 4 and a top margin of 24 has its frame at (100,
    // 100).
    return QPoint(origin->dst_x - extents->left(), origin->dst_y - extents->top());
}

void moveFrameOnScreen(QWidget *window, QPoint position)
{
    xcb_connection_t *const connection = x11Connection();
    if (!connection)
        return;
    const auto client = xcb_window_t(window->winId());
    QPoint asked = position;
    // Static gravity makes the coordinates the client's own: a frame wanted at (100, 100) with
    // left 4 and top 24 asks for (104, 124). Unknown margins count as zero.
    if (!placesFrame(connection, client)) {
        const QMargins extents = readFrameExtents(connection, client).value_or(QMargins());
        asked += QPoint(extents.left(), extents.top());
    }
    // Values go in the order of the mask bits, x before y. A negative one wraps, -10 to
    // 4294967286, and the server reads it as signed again.
    const std::array<uint32_t, 2> place = {uint32_t(asked.x()), uint32_t(asked.y())};
    xcb_configure_window(connection, client, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         place.data());
    xcb_flush(connection);
}

void requestKeepAbove(QWidget *window)
{
    xcb_connection_t *const connection = x11Connection();
    if (!connection)
        return;
    constexpr uint32_t add = 1;
    constexpr uint32_t fromApplication = 1;
    askWindowManager(connection, xcb_window_t(window->winId()), atom(connection, "_NET_WM_STATE"),
                     {add, atom(connection, "_NET_WM_STATE_ABOVE"), 0, fromApplication, 0});
}

void sendToDisplay()
{
    if (xcb_connection_t *const connection = x11Connection())
        xcb_flush(connection);
}

// The reply's content is not used; waiting for it is the point, since xcb has by then read the
// events sent before it.
void catchUpWithDisplay()
{
    xcb_connection_t *const connection = x11Connection();
    if (!connection || xcb_connection_has_error(connection))
        return;
    // Any request with a reply will do; its answer comes after every event sent before it.
    const ReplyPtr<xcb_get_input_focus_reply_t> answer(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // What the display said, and no input, runs inside the close or save that catches up.
    // Qt's GLib event dispatcher (the usual one) still serves socket notifiers here: what must
    // not run again from inside a close guards itself.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
}
