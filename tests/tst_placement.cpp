/*
 * Checks the arithmetic that places windows: a corner pulled back onto a screen, a window centred
 * on a desktop, and a screen position divided down to logical coordinates. Each check is a pair:
 * the _data slot fills a table, and Qt Test runs the slot of the same name once per row. QFETCH
 * finds a column by its name, so a column renamed in one must be renamed in the other. Points,
 * sizes and rectangles need no application object, so none is made.
 */
#include "Placement.h"

#include <QTest>

#include <limits>

namespace {

constexpr int intMin = std::numeric_limits<int>::min();
constexpr int intMax = std::numeric_limits<int>::max();

// The main window's client area with the progress bar hidden, and the frame openbox gives it.
constexpr QSize client(138, 42);
// In the order left, top, right, bottom: the 138 by 42 client grows to 140 by 63.
constexpr QMargins openboxFrame(1, 20, 1, 1);
const QSize framed = client.grownBy(openboxFrame);

} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void pullOntoScreen_data();
    void pullOntoScreen();
    void centreOnDesktop_data();
    void centreOnDesktop();
    void logicalPlace_data();
    void logicalPlace();
};

// The expected places follow one rule per axis: raise a negative coordinate to 0, then lower it to
// screen less outer size. On 1024 by 768 the framed window can go no further than 1024 - 140 = 884
// and 768 - 63 = 705.
void TestPlacement::pullOntoScreen_data()
{
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("placed");

    const QSize xga(1024, 768);
    QTest::newRow("on the screen stays") << QPoint(300, 200) << framed << xga << QPoint(300, 200);
    QTest::newRow("top left corner stays") << QPoint(0, 0) << framed << xga << QPoint(0, 0);
    QTest::newRow("touching the far edges stays")
        << QPoint(884, 705) << framed << xga << QPoint(884, 705);
    QTest::newRow("one past the far edges, framed")
        << QPoint(885, 706) << framed << xga << QPoint(884, 705);
    QTest::newRow("off the bottom right, framed")
        << QPoint(2000, 2000) << framed << xga << QPoint(884, 705);
    QTest::newRow("off the bottom right, no window manager")
        << QPoint(2000, 2000) << client << xga << QPoint(886, 726);
    QTest::newRow("negative becomes 0") << QPoint(-300, -1) << framed << xga << QPoint(0, 0);
    QTest::newRow("other screen") << QPoint(1900, 1070) << framed << QSize(1920, 1080)
                                  << QPoint(1780, 1017);
    // From here the coordinates sit at the ends of int, where adding the window's size to the
    // stored place would overflow. INT_MAX - 140 is the last left edge to which 140 can still be
    // added; the row after next is past it.
    QTest::newRow("INT_MAX") << QPoint(intMax, intMax) << framed << xga << QPoint(884, 705);
    QTest::newRow("INT_MAX less the window's width")
        << QPoint(intMax - 140, intMax - 63) << framed << xga << QPoint(884, 705);
    QTest::newRow("INT_MAX less one")
        << QPoint(intMax - 1, intMax - 1) << framed << xga << QPoint(884, 705);
    QTest::newRow("INT_MIN") << QPoint(intMin, intMin) << framed << xga << QPoint(0, 0);
    QTest::newRow("INT_MIN plus one")
        << QPoint(intMin + 1, intMin + 1) << framed << xga << QPoint(0, 0);
    QTest::newRow("INT_MIN left, INT_MAX top")
        << QPoint(intMin, intMax) << framed << xga << QPoint(0, 705);
    QTest::newRow("huge window on INT_MAX") << QPoint(intMax, intMax) << QSize(intMax, intMax)
                                            << xga << QPoint(1024 - intMax, 768 - intMax);
    // The far edge wins when both limits cannot hold: 1024 - 1413 = -389 and 768 - 800 = -32,
    // though the near edges then lie off the screen.
    QTest::newRow("window larger than the screen ends at the far edge")
        << QPoint(10, 10) << QSize(1413, 800) << xga << QPoint(-389, -32);
    QTest::newRow("empty screen") << QPoint(5, 5) << framed << QSize(0, 0) << QPoint(-140, -63);
}

void TestPlacement::pullOntoScreen()
{
    QFETCH(QPoint, stored);
    QFETCH(QSize, outer);
    QFETCH(QSize, screen);
    QFETCH(QPoint, placed);
    // The :: is needed: inside the class the plain name finds the slot, which takes no arguments.
    QCOMPARE(::pullOntoScreen(stored, outer, screen), placed);
}

// Expected is the desktop's corner plus half the space left over: (1024 - 252) / 2 = 386 and (768
// - 286) / 2 = 241 for the framed window.
void TestPlacement::centreOnDesktop_data()
{
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QPoint>("placed");

    const QRect xga(0, 0, 1024, 768);
    // The About window's client area is 250 by 265.
    QTest::newRow("framed") << QSize(250, 265).grownBy(openboxFrame) << xga << QPoint(386, 241);
    QTest::newRow("no window manager") << QSize(250, 265) << xga << QPoint(387, 251);
    QTest::newRow("odd remainder rounds to the top left")
        << QSize(251, 266) << xga << QPoint(386, 251);
    QTest::newRow("desktop below a panel")
        << QSize(100, 100) << QRect(0, 32, 1024, 736) << QPoint(462, 350);
    QTest::newRow("desktop on a second screen")
        << QSize(100, 100) << QRect(1024, 0, 800, 600) << QPoint(1374, 250);
    // Here the space left over is negative, and half of it would put the left edge at -195; the
    // desktop's own edge is the lower limit.
    QTest::newRow("wider than the desktop keeps its left edge on it")
        << QSize(1413, 102) << xga << QPoint(0, 333);
    QTest::newRow("taller than the desktop keeps its title bar on it")
        << QSize(200, 900) << QRect(0, 32, 1024, 736) << QPoint(412, 32);
    QTest::newRow("as large as it can be") << QSize(intMax, intMax) << xga << QPoint(0, 0);
}

void TestPlacement::centreOnDesktop()
{
    QFETCH(QSize, outer);
    QFETCH(QRect, desktop);
    QFETCH(QPoint, placed);
    QCOMPARE(::centreOnDesktop(outer, desktop), placed);
}

// Places are divided by the scale and rounded down, not towards zero: -389 / 2 = -194.5 gives
// -195, where a cast to int would give -194.
void TestPlacement::logicalPlace_data()
{
    QTest::addColumn<QPoint>("onScreen");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPoint>("logical");

    QTest::newRow("scale 1 keeps every place") << QPoint(333, 111) << 1.0 << QPoint(333, 111);
    QTest::newRow("even at 2 halves") << QPoint(642, 246) << 2.0 << QPoint(321, 123);
    QTest::newRow("odd at 2 goes to the top left") << QPoint(333, 111) << 2.0 << QPoint(166, 55);
    QTest::newRow("negative odd at 2 goes to the top left")
        << QPoint(-389, -33) << 2.0 << QPoint(-195, -17);
    QTest::newRow("a user's 1.5") << QPoint(300, 200) << 1.5 << QPoint(200, 133);
    // The ends of int must come through the division by a double exactly; a float could not hold
    // INT_MAX.
    QTest::newRow("INT_MAX at 1") << QPoint(intMax, intMax) << 1.0 << QPoint(intMax, intMax);
    QTest::newRow("INT_MIN at 2") << QPoint(intMin, intMin) << 2.0
                                  << QPoint(intMin / 2, intMin / 2);
}

void TestPlacement::logicalPlace()
{
    QFETCH(QPoint, onScreen);
    QFETCH(double, scale);
    QFETCH(QPoint, logical);
    QCOMPARE(::logicalPlace(onScreen, scale), logical);
}

QTEST_APPLESS_MAIN(TestPlacement)
#include "tst_placement.moc"
