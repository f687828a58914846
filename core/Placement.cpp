/*
 * Works out window positions by plain arithmetic, one axis at a time, keeping no state between
 * calls.
 */
#include "Placement.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// In 64 bits, so that no stored edge or size can overflow the sums.
int pullEdge(qint64 edge, qint64 outer, qint64 screen)
{
    edge = std::max<qint64>(edge, 0);
    // Comes after the clamp to 0 and so wins over it: on a 1920 screen, edge 1900 with outer 138
    // gives 1782, but outer 2000 gives -80.
    if (screen < edge + outer)
        edge = screen - outer;
    return int(edge);
}

int centreEdge(qint64 start, qint64 length, qint64 outer)
{
    return int(start + std::max<qint64>((length - outer) / 2, 0));
}

} // namespace

QPoint pullOntoScreen(QPoint stored, QSize outer, QSize screen)
{
    return {pullEdge(stored.x(), outer.width(), screen.width()),
            pullEdge(stored.y(), outer.height(), screen.height())};
}

QPoint centreOnDesktop(QSize outer, const QRect &desktop)
{
    return {centreEdge(desktop.x(), desktop.width(), outer.width()),
            centreEdge(desktop.y(), desktop.height(), outer.height())};
}

QPoint logicalPlace(QPoint onScreen, double scale)
{
    // Floor rather than a plain cast, which would round negative places towards zero: -3 at scale
    // 2 becomes -2, not -1.
    return {int(std::floor(onScreen.x() / scale)), int(std::floor(onScreen.y() / scale))};
}
