// The program's pictures: read without loading an image plugin, with the pixels Qt's own reader
// gives.
#include "Pictures.h"
#include "support/Fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>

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
};

// Every window is built at start; a plugin loaded for its pictures costs every start.
void TestPictures::windowsLoadNoImagePlugin()
{
    QVERIFY(!imagePluginLoaded());
    const ProgramFixture program;
    QVERIFY(!imagePluginLoaded());
}

void TestPictures::samePixelsAsQtsReader_data()
{
    QTest::addColumn<QString>("path");
    QDirIterator pictures(u":/res"_s, {u"*.png"_s}, QDir::Files);
    while (pictures.hasNext()) {
        const QString path = pictures.next();
        QTest::newRow(qPrintable(path)) << path;
    }
}

void TestPictures::samePixelsAsQtsReader()
{
    QFETCH(QString, path);
    const QImage ours = resourcePicture(path).toImage();
    const QImage qts(path);
    QVERIFY(!qts.isNull());
    QCOMPARE(ours.convertToFormat(QImage::Format_ARGB32),
             QPixmap::fromImage(qts).toImage().convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
