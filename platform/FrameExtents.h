#pragma once

#include <QMargins>
#include <QPoint>

#include <optional>

class QWidget;

// The frame the window manager will give a window that is not on the screen yet. An X11 window
// manager says so when asked (_NET_REQUEST_FRAME_EXTENTS), so that a window can be placed by its
// outer size before it appears, rather than moved once it is seen. Nothing without a window
// manager that answers (no frame then) or on another platform. Creates the native window.
std::optional<QMargins> requestFrameExtents(QWidget *window);

// Asks the window manager to keep a window that is on the screen above the others
// (_NET_WM_STATE). A window manager forgets that when a window is withdrawn, and Qt says it
// again only as the window maps, which may be too late for a window manager that already
// manages the window. Nothing on another platform.
void requestKeepAbove(QWidget *window);

// Sends the requests that wait in the connection to the X server now rather than when the event
// loop next waits, so that a window just shown maps while the program goes on. Nothing on another
// platform.
void sendToDisplay();

// Waits until the X server has answered every request sent so far, then handles the events it
// sent before that answer: a window moved a moment ago then has the place the server last gave
// it. Nothing on another platform, or when the connection is gone.
void catchUpWithDisplay();

// The frame the window manager has given a window, in the screen's own pixels, once it has said
// so (_NET_FRAME_EXTENTS). None before that, and on another platform.
std::optional<QMargins> screenFrameExtents(const QWidget *window);

// Where a shown window's frame is, in the screen's own pixels, as the X server has it now: exact
// at every scale, where Qt's logical pixels would halve an odd position at a scale of 2. None
// while the window is not on the screen or its frame is not known yet, and on another platform.
std::optional<QPoint> screenFramePosition(const QWidget *window);

// Moves a shown window's frame to a place given in the screen's own pixels, one that Qt's
// logical pixels cannot name. Nothing on another platform.
void moveFrameOnScreen(QWidget *window, QPoint position);
