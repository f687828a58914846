#include "Pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QtMath>

using namespace Qt::StringLiterals;

QPixmap resourcePicture(const QString &path)
{
    QString file = path;
    if (qCeil(qApp->devicePixelRatio()) >= 2) {
        QString doubled = path;
        doubled.insert(path.lastIndexOf(u'.'), u"@2x"_s);
        if (QFile::exists(doubled))
            file = doubled;
    }
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    // The reader gives a name@2x.png picture its pixel ratio.
    return QPixmap::fromImage(reader.read());
}

QPixmap resourcePicture(const char *path)
{
    return resourcePicture(QString::fromLatin1(path));
}
