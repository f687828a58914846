#pragma once

// The colours of the program's pictures and how the picture generators write them, so that the
// tray, the menus and the About window stay one family.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QSize>
#include <QString>

#include <functional>

namespace drawing {

inline const QColor ink(0x2b, 0x3a, 0x55);
inline const QColor accent(0xe0, 0x5a, 0x2b);
inline const QColor green(0x2e, 0x9a, 0x4a);
inline const QColor sky(0x8c, 0xc8, 0xf0);
inline const QColor blue(0x1f, 0x6f, 0xc5);
inline const QColor steel(0xc8, 0xd0, 0xdc);
inline const QColor paper(0xf4, 0xf7, 0xfb);
inline const QColor glow(0xff, 0xd2, 0x3f);
inline const QColor white(0xff, 0xff, 0xff);

using Draw = std::function<void(QPainter &)>;

// A line with round ends and joins, as the small pictures draw them.
inline QPen pen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Draws on a transparent, antialiased picture of units in size, scale pixels to the unit, and
// writes it to path as PNG.
inline void save(const QString &path, QSize units, int scale, const Draw &draw)
{
    QImage image(units * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p);
    p.end();
    image.save(path);
}

// Draws on a transparent, antialiased square picture of pixels a side, the units fitted to it,
// and writes it to path as PNG: for sizes that are no whole multiple of the grid.
inline void saveAtSize(const QString &path, QSize units, int pixels, const Draw &draw)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(qreal(pixels) / units.width(), qreal(pixels) / units.height());
    draw(p);
    p.end();
    image.save(path);
}

// NAME.png at 1x and NAME@2x.png at 2x in dir, for screens of either pixel ratio.
inline void saveBothScales(const QString &dir, const QString &name, QSize units, const Draw &draw)
{
    save(dir + u'/' + name + QStringLiteral(".png"), units, 1, draw);
    save(dir + u'/' + name + QStringLiteral("@2x.png"), units, 2, draw);
}

} // namespace drawing
