/*
 * Borrows Qt's own X connection and looks up atoms over it, each lookup a blocking round trip to
 * the server.
 */
#include "Xcb.h"

#include <QGuiApplication>

xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *const x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *const connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, QByteArrayView name)
{
    // The 0 lets the server create a name it does not know, so XCB_ATOM_NONE means the request
    // itself failed.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
