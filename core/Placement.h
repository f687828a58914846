#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window goes on the screen. Positions are those of the window's outer top left corner
// and sizes the outer ones, frame included; without a window manager they are the client's.

// A stored position pulled onto a screen of the given size: a negative edge becomes 0, then an
// edge whose window would pass the screen's far side is moved back so that it touches it. A
// window larger than the screen ends with its far side on the screen's far side. Any stored
// value works, from INT_MIN to INT_MAX.
QPoint pullOntoScreen(QPoint stored, QSize outer, QSize screen);

// The top left corner that centres a window on the desktop, rounding towards the top left. A
// window larger than the desktop starts at the desktop's near edge, so its title bar and its
// beginning stay visible.
QPoint centreOnDesktop(QSize outer, const QRect &desktop);

// The place in Qt's logical pixels nearest to a place in the screen's own pixels at a scale,
// towards the top left: the same place when the scale divides it, else within one logical pixel.
QPoint logicalPlace(QPoint onScreen, double scale);
