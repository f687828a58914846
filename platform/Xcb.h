#pragma once

#include <QByteArrayView>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// The few xcb calls the platform layer makes itself, beside Qt's own connection.

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Qt's connection to the X server; nullptr on another platform or once it is broken.
xcb_connection_t *x11Connection();

xcb_atom_t atom(xcb_connection_t *connection, QByteArrayView name);
