// The program's pictures: read without loading an image plugin, each with the pixels and pixel
// ratio that Qt's own reader gives its PNG in res/.
#include "FAboutForm.h"
#include "InputMessageFormUnit.h"
#include "MessageForm.h"
#include "Pictures.h"
#include "support/Fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool imagePluginLoaded()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void windowsLoadNoImagePlugin();
    void samePixelsAsQtsReader_data();
    void samePixelsAsQtsReader();
    void noPictureIsNull();
    void trayIcon_drawnAtEveryPanelSize();
};

// The main window is built at start and the others at their first showing; a plugin loaded for
// their pictures would cost every start or every first showing.
void TestPictures::windowsLoadNoImagePlugin()
{
    QVERIFY(!imagePluginLoaded());
    const ProgramFixture program;
    QVERIFY(!imagePluginLoaded());
    AboutForm->show();
    InputMessageForm->show();
    ShowMessageForm->ShowUserMessage(AnsiString::fromUnicode(u"Tea is ready"_s));
    QVERIFY(!imagePluginLoaded());
}

void TestPictures::samePixelsAsQtsReader_data()
{
    QTest::addColumn<QString>("path");
    QDirIterator pictures(u":/res"_s, QDir::Files);
    while (pictures.hasNext()) {
        const QString path = pictures.next();
        QTest::newRow(qPrintable(path)) << path;
    }
    QVERIFY(QFile::exists(u":/res/quorvale-256"_s));
}

void TestPictures::samePixelsAsQtsReader()
{
    QFETCH(QString, path);
    const QImage ours = storedPicture(path);
    const QImage qts(QStringLiteral(QUORVALE_PICTURES_DIR) + path.mid(6) + u".png"_s);
    QVERIFY(!qts.isNull());
    QCOMPARE(ours.devicePixelRatio(), qts.devicePixelRatio());
    QCOMPARE(ours.convertToFormat(QImage::Format_ARGB32),
             QPixmap::fromImage(qts).toImage().convertToFormat(QImage::Format_ARGB32));
}

void TestPictures::noPictureIsNull()
{
    QVERIFY(storedPicture(u":/res/none"_s).isNull());
    QVERIFY(resourcePicture(u":/res/none"_s).isNull());
}

// Panels draw tray icons at these sizes; each picture is drawn for its size, so that none is
// scaled, and the flash's frames are all different at each.
void TestPictures::trayIcon_drawnAtEveryPanelSize()
{
    const QList<QSize> sizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}};
    QList<QImage> rest;
    for (int frame = 0; frame < 4; ++frame) {
        const QIcon icon = trayIcon(frame);
        QList<QSize> offered = icon.availableSizes();
        std::sort(offered.begin(), offered.end(),
                  [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(offered, sizes);
        for (const QSize &size : sizes) {
            const QImage picture = icon.pixmap(size, 1.0).toImage();
            QCOMPARE(picture.size(), size);
            QVERIFY(picture.pixelColor(size.width() / 2, size.height() / 2).alpha() > 0);
            if (frame == 0)
                rest.append(picture);
            else
                QVERIFY(picture != rest.at(sizes.indexOf(size)));
        }
    }
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
