// Draws the pictures of the About window and the OK buttons of the secondary windows into res/.
// Usage: aboutpictures OUTPUT_DIR

#include "Drawing.h"

#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

using namespace drawing;

namespace {

// A point on a clock face: angle in minutes of a full hour, 0 at the top, clockwise.
QPointF onDial(QPointF centre, qreal radius, qreal minutes)
{
    // A full hour is one turn, so 15 minutes give a quarter turn and the point (radius, 0), right
    // of the centre. The cosine is negated because y grows downwards in a picture.
    const qreal a = minutes / 60.0 * 2 * std::numbers::pi;
    return centre + QPointF(radius * std::sin(a), -radius * std::cos(a));
}

// Paints from back to front: the case covers the feet of the crown and button, and the hand lies
// over the sector and marks. The insets are fixed units taken off r, so r has to stay well above
// 9, the deepest of them.
void stopwatch(QPainter &p, QPointF c, qreal r)
{
    // Crown and the side button.
    p.setPen(pen(ink, 1.5));
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(c.x() - 5, c.y() - r - 11, 10, 6), 1.5, 1.5);
    p.drawRect(QRectF(c.x() - 2.5, c.y() - r - 6, 5, 6));
    // The button is drawn as if it stood at the top, then turned 45 degrees clockwise about the
    // centre. Saving and restoring keeps that turn from the parts drawn after it.
    p.save();
    p.translate(c);
    p.rotate(45);
    p.drawRoundedRect(QRectF(-3.5, -r - 7, 7, 7), 1.5, 1.5);
    p.restore();

    // Case and face.
    QRadialGradient face(c - QPointF(r / 3, r / 3), r * 1.4);
    face.setColorAt(0, Qt::white);
    face.setColorAt(1, QColor(0xe4, 0xea, 0xf2));
    p.setPen(pen(ink, 4));
    p.setBrush(face);
    p.drawEllipse(c, r, r);

    // The time left, as a sector from the top.
    const qreal left = 22;
    QPainterPath sector;
    // Arc angles run anticlockwise from three o'clock, so 90 is the top and a negative sweep goes
    // clockwise: 22 minutes make 132 degrees.
    sector.moveTo(c);
    sector.arcTo(QRectF(c.x() - r + 6, c.y() - r + 6, 2 * (r - 6), 2 * (r - 6)), 90,
                 -left / 60 * 360);
    sector.closeSubpath();
    p.setPen(Qt::NoPen);
    QColor fill = accent;
    fill.setAlpha(150);
    p.setBrush(fill);
    p.drawPath(sector);

    // Marks: longer every five minutes.
    for (int m = 0; m < 60; m += 5) {
        const bool quarter = m % 15 == 0;
        // The outer ends stay at r - 3.5, so that even the round cap of the widest mark clears the
        // rim, which reaches in to r - 2.
        p.setPen(pen(ink, quarter ? 2 : 1.2));
        p.drawLine(onDial(c, r - 3.5, m), onDial(c, r - (quarter ? 9 : 7), m));
    }

    p.setPen(pen(ink, 2.2));
    // Uses the same minutes as the sector, so the hand lies along its closing edge; change both
    // through left.
    p.drawLine(c, onDial(c, r - 8, left));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(c, 3, 3);
}

void logo(QPainter &p)
{
    // Has to match the size main() passes to save(), or the background leaves a gap or is cut off.
    const QRectF area(0, 0, 217, 97);
    QLinearGradient background(area.topLeft(), area.bottomLeft());
    background.setColorAt(0, QColor(0xf4, 0xf8, 0xfc));
    background.setColorAt(1, QColor(0xd6, 0xe6, 0xf5));
    p.fillRect(area, background);

    stopwatch(p, QPointF(48, 55), 31);

    QFont title(u"Liberation Sans"_s);
    // Pixel sizes keep the text in the picture's own units, whatever the screen's resolution.
    title.setPixelSize(27);
    title.setBold(true);
    p.setFont(title);
    p.setPen(ink);
    p.drawText(QRectF(88, 24, 125, 36), Qt::AlignLeft | Qt::AlignVCenter, u"Quorvale"_s);

    QFont subtitle(u"Liberation Sans"_s);
    subtitle.setPixelSize(12);
    p.setFont(subtitle);
    p.setPen(QColor(0x55, 0x66, 0x80));
    p.drawText(QRectF(90, 60, 123, 16), Qt::AlignLeft | Qt::AlignVCenter, u"countdown timer"_s);

    p.setPen(pen(accent, 2));
    // Lies on y = 60, where the title's box ends and the subtitle's begins.
    p.drawLine(QPointF(90, 60), QPointF(205, 60));
}

void mail(QPainter &p)
{
    p.setPen(pen(ink, 1));
    p.setBrush(Qt::white);
    // A one-unit pen centred on a half coordinate fills one whole pixel: 1.5 covers 1 to 2. The
    // other 14-unit pictures use halves for the same reason.
    p.drawRect(QRectF(1.5, 3.5, 11, 7));
    p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(7, 8), QPointF(12.5, 3.5)}));
}

void web(QPainter &p)
{
    p.setPen(pen(ink, 1));
    p.setBrush(sky);
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4.5, 1.5, 5, 11));
    p.drawLine(QPointF(1.5, 7), QPointF(12.5, 7));
    // The circle's chord at this height runs from about 2.2 to 11.8, so the ends stay within its
    // outline.
    p.drawLine(QPointF(2.6, 4.3), QPointF(11.4, 4.3));
    p.drawLine(QPointF(2.6, 9.7), QPointF(11.4, 9.7));
}

void readme(QPainter &p)
{
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(8.5, 0.5);
    page.lineTo(11.5, 3.5);
    page.lineTo(11.5, 13.5);
    page.lineTo(2.5, 13.5);
    page.closeSubpath();
    p.setPen(pen(ink, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawPolyline(QPolygonF({QPointF(8.5, 0.5), QPointF(8.5, 3.5), QPointF(11.5, 3.5)}));
    p.setPen(pen(blue, 1));
    for (const qreal y : {5.5, 7.5, 9.5, 11.5})
        p.drawLine(QPointF(4.5, y), QPointF(y < 6 ? 7 : 9.5, y));
}

void ok(QPainter &p)
{
    p.setPen(pen(green, 2.6));
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing text needs the application object for its fonts, so it has to exist before logo()
    // runs.
    const QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"res"_s;
    QDir().mkpath(dir);

    save(dir + u"/logo.png"_s, QSize(217, 97), 1, logo);
    save(dir + u"/mail.png"_s, QSize(14, 14), 1, mail);
    save(dir + u"/web.png"_s, QSize(14, 14), 1, web);
    save(dir + u"/readme.png"_s, QSize(14, 14), 1, readme);
    save(dir + u"/ok.png"_s, QSize(16, 16), 1, ok);
    return 0;
}
