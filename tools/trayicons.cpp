// Draws the tray icon's four pictures and the program's icon into res/: a stopwatch on a 16 by 16
// grid, at 1x and 2x; the tray's also at 22, 24 and 48 pixels, the sizes panels draw icons at,
// and the program's icon also at 48 and 256 pixels.
// Usage: trayicons OUTPUT_DIR

#include "Drawing.h"

#include <QDir>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

using namespace drawing;

namespace {

// The dial on the 16 grid: centred on a pixel's middle so that one-unit lines through the
// centre and the rim fall on whole pixels at 1x and 2x. The crown sits above it.
const QPointF centre(8.5, 9.5);
const qreal radius = 6.5;

struct Look
{
    QColor face;
    QColor rim;
    QColor hand;
    // Radius of the bright ring that grows from the centre during the flash; 0 for none.
    qreal ring = 0;
    // The larger icons get minute marks and a shaded face.
    bool detailed = false;
};

QPointF onDial(qreal hour, qreal distance)
{
    const qreal angle = hour / 12 * 2 * std::numbers::pi;
    return centre + QPointF(std::sin(angle) * distance, -std::cos(angle) * distance);
}

void stopwatch(QPainter &p, const Look &look)
{
    const qreal rimWidth = look.detailed ? 0.75 : 1;

    // Crown on top and the lap button at half past ten, drawn before the rim so that it covers
    // their feet.
    p.setPen(Qt::NoPen);
    p.setBrush(look.rim);
    p.drawRect(QRectF(6, 0, 5, 2));
    p.drawRect(QRectF(8, 2, 1, 1.5));
    p.drawRect(QRectF(3, 3, 2, 2));

    if (look.detailed) {
        QRadialGradient shade(centre - QPointF(1.5, 1.5), radius * 1.3);
        shade.setColorAt(0, look.face.lighter(104));
        shade.setColorAt(1, look.face.darker(112));
        p.setBrush(shade);
    } else {
        p.setBrush(look.face);
    }
    // At 16 pixels a smoothed one-pixel rim turns grey; unsmoothed it stays sharp.
    p.setPen(QPen(look.rim, rimWidth));
    p.setRenderHint(QPainter::Antialiasing, p.device()->width() > 16);
    p.drawEllipse(centre, radius - rimWidth / 2, radius - rimWidth / 2);
    p.setRenderHint(QPainter::Antialiasing);

    if (look.ring > 0) {
        p.setPen(QPen(glow, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, look.ring, look.ring);
    }

    // Marks at the quarters; the detailed dial marks every hour and every fifth of a minute.
    const qreal inner = radius - rimWidth;
    if (look.detailed) {
        p.setPen(QPen(look.rim, 0.2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 60; ++i) {
            if (i % 5 != 0)
                p.drawLine(onDial(i / 5.0, inner - 0.5), onDial(i / 5.0, inner - 0.1));
        }
    }
    p.setPen(QPen(look.rim, look.detailed ? 0.5 : 1, Qt::SolidLine, Qt::FlatCap));
    for (int hour = 0; hour < 12; hour += look.detailed ? 1 : 3)
        p.drawLine(onDial(hour, inner - (hour % 3 == 0 ? 2 : 1)), onDial(hour, inner));

    // The hand points at half past one and ends on a pixel's middle; the pin covers its root.
    p.setPen(QPen(look.hand, look.detailed ? 0.7 : 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, centre + QPointF(3, -3));
    p.setPen(Qt::NoPen);
    p.setBrush(look.hand);
    p.drawEllipse(centre, look.detailed ? 0.9 : 1.2, look.detailed ? 0.9 : 1.2);
}

const QSize grid(16, 16);

Draw draw(const Look &look)
{
    return [look](QPainter &p) { stopwatch(p, look); };
}

} // namespace

int main(int argc, char *argv[])
{
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"res"_s;
    QDir().mkpath(dir);

    // At rest, then the flash: a bright ring grows from the pin while the face warms up.
    const Look frames[] = {{paper, ink, accent},
                           {paper, accent, accent, 1.6},
                           {glow.lighter(130), accent, accent, 3},
                           {accent, accent.darker(130), white, 4.2}};
    for (int frame = 0; frame < 4; ++frame) {
        const QString name = u"tray%1"_s.arg(frame);
        saveBothScales(dir, name, grid, draw(frames[frame]));
        for (const int pixels : {22, 24})
            saveAtSize(dir + u"/%1-%2.png"_s.arg(name).arg(pixels), grid, pixels,
                       draw(frames[frame]));
        Look large = frames[frame];
        large.detailed = true;
        save(dir + u"/%1-48.png"_s.arg(name), grid, 3, draw(large));
    }

    const Look icon{paper, ink, accent, 0, false};
    saveBothScales(dir, u"quorvale"_s, grid, draw(icon));
    Look large = icon;
    large.detailed = true;
    save(dir + u"/quorvale-48.png"_s, grid, 3, draw(large));
    save(dir + u"/quorvale-256.png"_s, grid, 16, draw(large));
    return 0;
}
