// Draws the small pictures of the main window and its options menu into res/.
// Usage: menupictures OUTPUT_DIR

#include "Drawing.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainterPath>

using namespace Qt::StringLiterals;

using namespace drawing;

namespace {

// Draws on a 14 by 14 grid (or the given width), at 1x and 2x.
void saveSmall(const QString &dir, const QString &name, const Draw &draw, int width = 14)
{
    // A width of 14 gives 14 by 14 and 28 by 28 pixels. The draw function runs once for each scale
    // on a new painter, so it has to set every pen and brush it relies on and keep no state
    // between calls.
    saveBothScales(dir, name, QSize(width, 14), draw);
}

// Fill and outline share one colour. With its pen the shape ends at about x = 8, which leaves the
// right of the grid for the waves, cross or dash that tells the sound pictures apart.
void speaker(QPainter &p, const QColor &color)
{
    QPainterPath body;
    body.moveTo(2, 5.5);
    body.lineTo(4.5, 5.5);
    body.lineTo(7.5, 2.5);
    body.lineTo(7.5, 11.5);
    body.lineTo(4.5, 8.5);
    body.lineTo(2, 8.5);
    body.closeSubpath();
    p.setPen(pen(color, 1));
    p.setBrush(color);
    p.drawPath(body);
}

void waves(QPainter &p, const QColor &color, int count)
{
    p.setPen(pen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        const qreal r = 2.5 + 2.2 * i;
        // Qt takes arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
        // quarter circle opens to the right, from 45 degrees below to 45 above.
        p.drawArc(QRectF(7.5 - r, 7 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The "EN" and "i" pictures draw text, which needs the application object for its fonts.
    const QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"res"_s;
    // Saving an image does not create directories, so this comes before the first picture.
    QDir().mkpath(dir);

    // The options image: three slider lines with knobs.
    saveSmall(dir, u"options"_s, [](QPainter &p) {
        p.setPen(pen(ink, 1.3));
        for (const int y : {3, 7, 11})
            p.drawLine(QPointF(1.5, y), QPointF(12.5, y));
        p.setBrush(accent);
        // The white outline sets each knob off from the dark line beneath it, which is why the
        // lines are drawn first.
        p.setPen(pen(Qt::white, 1));
        p.drawEllipse(QPointF(9, 3), 2.2, 2.2);
        p.drawEllipse(QPointF(4.5, 7), 2.2, 2.2);
        p.drawEllipse(QPointF(8, 11), 2.2, 2.2);
    });
    // The stop-sound image: a speaker crossed out.
    saveSmall(dir, u"stopsound"_s, [](QPainter &p) {
        speaker(p, ink);
        p.setPen(pen(accent, 1.6));
        // The two strokes cross at (11, 7), level with the speaker's middle and clear of its body.
        p.drawLine(QPointF(9, 4.5), QPointF(13, 9.5));
        p.drawLine(QPointF(13, 4.5), QPointF(9, 9.5));
    });
    saveSmall(dir, u"menu-alarm"_s, [](QPainter &p) {
        // A bell.
        QPainterPath bell;
        bell.moveTo(2.5, 10.5);
        // The two curves mirror each other about x = 7 and meet at the top, so a change to one
        // needs its mirror in the other: a control point at x = 4 answers to one at x = 10.
        // Closing the path draws the flat lower edge.
        bell.cubicTo(4, 9, 3.5, 3, 7, 2.5);
        bell.cubicTo(10.5, 3, 10, 9, 11.5, 10.5);
        bell.closeSubpath();
        p.setPen(pen(ink, 1));
        p.setBrush(QColor(0xf2, 0xb7, 0x32));
        p.drawPath(bell);
        p.setBrush(ink);
        p.drawEllipse(QPointF(7, 12), 1.3, 1.3);
    });
    saveSmall(dir, u"menu-nosound"_s, [](QPainter &p) {
        // Grey instead of ink, and a flat dash where the waves would be, mark the choice without
        // sound.
        speaker(p, Qt::gray);
        p.setPen(pen(Qt::gray, 1.2));
        p.drawLine(QPointF(9, 7), QPointF(13, 7));
    });
    saveSmall(dir, u"menu-short"_s, [](QPainter &p) {
        speaker(p, ink);
        waves(p, green, 1);
    });
    saveSmall(dir, u"menu-long"_s, [](QPainter &p) {
        speaker(p, ink);
        // Three waves against the single one of menu-short are all that tells the two pictures
        // apart.
        waves(p, green, 3);
    });
    saveSmall(dir, u"menu-loop"_s, [](QPainter &p) {
        // A circular arrow.
        p.setPen(pen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        // Sweeps 290 degrees anticlockwise from 60 to 350, which leaves a gap at the upper right.
        // The arrow head sits over the arc's start, near (9.3, 3.1), so moving the start means
        // moving the head.
        p.drawArc(QRectF(2.5, 2.5, 9, 9), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(9.8, 0.8);
        head.lineTo(10.6, 5.0);
        head.lineTo(6.6, 3.8);
        head.closeSubpath();
        p.setBrush(ink);
        p.setPen(pen(ink, 0.8));
        p.drawPath(head);
    });
    saveSmall(dir, u"menu-custom"_s, [](QPainter &p) {
        // A folder with a note.
        p.setPen(pen(ink, 1));
        p.setBrush(QColor(0xf2, 0xc9, 0x6b));
        p.drawRoundedRect(QRectF(1.5, 4, 11, 8), 1, 1);
        // The tab comes after the body and overlaps its top edge, so the two read as one folder.
        p.drawRect(QRectF(1.5, 2.5, 4.5, 2));
        p.setBrush(ink);
        p.drawEllipse(QPointF(6.5, 9.5), 1.4, 1.1);
        p.drawLine(QPointF(7.8, 9.4), QPointF(7.8, 5.5));
        p.drawLine(QPointF(7.8, 5.5), QPointF(10, 6.3));
    });
    saveSmall(dir, u"menu-language"_s, [](QPainter &p) {
        // A globe.
        p.setPen(pen(ink, 1));
        p.setBrush(sky);
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4.5, 1.5, 5, 11));
        p.drawLine(QPointF(1.5, 7), QPointF(12.5, 7));
    });
    // Returns a drawing function for three equal horizontal bands. The inner lambda captures the
    // colours by value, so it does not depend on the caller's temporaries.
    const auto flag = [](const QColor &top, const QColor &middle, const QColor &bottom) {
        return [=](QPainter &p) {
            const QColor bands[] = {top, middle, bottom};
            for (int i = 0; i < 3; ++i)
                p.fillRect(QRectF(1, 3 + i * 3, 12, 3), bands[i]);
            // The faint dark outline gives a white band an edge on a light background.
            p.setPen(pen(QColor(0, 0, 0, 90), 0.6));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(1, 3, 12, 9));
        };
    };
    // Letters "EN" on blue for English; the Russian tricolour for Russian.
    saveSmall(dir, u"menu-en"_s, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x4e, 0x9c));
        p.drawRoundedRect(QRectF(0.5, 2.5, 13, 9), 1.5, 1.5);
        QFont font = p.font();
        // The size is in grid units, since the painter is already scaled: 7 pixels at 1x, 14 at
        // 2x.
        font.setPixelSize(7);
        font.setBold(true);
        p.setFont(font);
        // Text is drawn with the pen, so the empty pen used for the badge has to be replaced or no
        // letters appear.
        p.setPen(Qt::white);
        p.drawText(QRectF(0.5, 2.5, 13, 9), Qt::AlignCenter, u"EN"_s);
    });
    saveSmall(dir, u"menu-ru"_s,
              flag(Qt::white, QColor(0x1c, 0x3f, 0xaa), QColor(0xd5, 0x2b, 0x1e)));
    saveSmall(dir, u"menu-misc"_s, [](QPainter &p) {
        // A gear.
        p.setPen(pen(ink, 2.2));
        for (int i = 0; i < 8; ++i) {
            // Each tooth is drawn upwards from the centre after a turn of i times 45 degrees.
            // Restoring the painter each time keeps the moves and turns from adding up.
            p.save();
            p.translate(7, 7);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -4), QPointF(0, -5.6));
            p.restore();
        }
        p.setPen(pen(ink, 1.2));
        p.setBrush(steel);
        // Drawn after the teeth, so the disc covers their roots at radius 4.
        p.drawEllipse(QPointF(7, 7), 4, 4);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(7, 7), 1.5, 1.5);
    });
    saveSmall(dir, u"menu-ticks"_s, [](QPainter &p) {
        // A metronome.
        QPainterPath body;
        body.moveTo(4, 12.5);
        body.lineTo(6, 1.5);
        body.lineTo(8, 1.5);
        body.lineTo(10, 12.5);
        body.closeSubpath();
        p.setPen(pen(ink, 1));
        p.setBrush(QColor(0xb5, 0x7b, 0x45));
        p.drawPath(body);
        p.setPen(pen(Qt::white, 1.1));
        p.drawLine(QPointF(7, 11), QPointF(10, 4));
    });
    saveSmall(dir, u"menu-repeat"_s, [](QPainter &p) {
        // Two arrows chasing each other.
        p.setPen(pen(green, 1.4));
        p.setBrush(Qt::NoBrush);
        // Each arc sweeps 140 degrees, from 20 to 160 and from 200 to 340, which leaves 40-degree
        // gaps at the right and left for the arrow heads.
        p.drawArc(QRectF(2, 2, 10, 10), 20 * 16, 140 * 16);
        p.drawArc(QRectF(2, 2, 10, 10), 200 * 16, 140 * 16);
        p.setBrush(green);
        p.setPen(pen(green, 0.8));
        p.drawPolygon(QPolygonF({QPointF(12.8, 3.6), QPointF(12.6, 7.8), QPointF(9.2, 5.6)}));
        // This is the other head given a half turn about (7, 7): x and y become 14 - x and 14 - y,
        // so (12.8, 3.6) turns into (1.2, 10.4). Change both together.
        p.drawPolygon(QPolygonF({QPointF(1.2, 10.4), QPointF(1.4, 6.2), QPointF(4.8, 8.4)}));
    });
    saveSmall(dir, u"menu-top"_s, [](QPainter &p) {
        // Two windows, the front one raised.
        p.setPen(pen(ink, 1));
        p.setBrush(QColor(0xd8, 0xdd, 0xe6));
        p.drawRect(QRectF(1.5, 5.5, 8, 7));
        p.setBrush(QColor(0x5b, 0x8d, 0xd6));
        // Drawn last, so it hides the corner of the back window where they overlap.
        p.drawRect(QRectF(4.5, 1.5, 8, 7));
    });
    saveSmall(
        dir, u"menu-progress"_s,
        [](QPainter &p) {
            p.setPen(pen(ink, 1));
            p.setBrush(Qt::white);
            // With its outline the bar spans 0 to 16, which is why this picture alone asks for a
            // width of 16.
            p.drawRect(QRectF(0.5, 4.5, 15, 5));
            p.fillRect(QRectF(1.5, 5.5, 8, 3), green);
        },
        16);
    saveSmall(dir, u"menu-message"_s, [](QPainter &p) {
        // A speech bubble.
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(1.5, 1.5, 11, 8), 2, 2);
        bubble.moveTo(4, 9.5);
        bubble.lineTo(3.5, 12.5);
        bubble.lineTo(7, 9.5);
        p.setPen(pen(ink, 1));
        p.setBrush(Qt::white);
        // Merging the box and the tail into one outline removes the line that would otherwise cut
        // the tail off from the bubble.
        p.drawPath(bubble.simplified());
        p.drawLine(QPointF(4, 4.5), QPointF(10, 4.5));
        p.drawLine(QPointF(4, 6.8), QPointF(8.5, 6.8));
    });
    saveSmall(dir, u"menu-about"_s, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        // Without a pen the disc keeps its exact diameter of 12, one unit clear of each side of
        // the grid.
        p.drawEllipse(QRectF(1, 1, 12, 12));
        QFont font = p.font();
        font.setPixelSize(10);
        font.setBold(true);
        font.setItalic(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(1, 1, 12, 12), Qt::AlignCenter, u"i"_s);
    });
    return 0;
}
