#include "Pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QResource>
#include <QtMath>

#include <cstring>

using namespace Qt::StringLiterals;

QImage storedPicture(const QString &path)
{
    const QResource resource(path);
    const QByteArray bytes = resource.uncompressedData();
    StoredPictureHeader header{};
    if (bytes.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, bytes.constData(), sizeof header);
    QImage image(int(header.width), int(header.height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || bytes.size() != qsizetype(sizeof header) + image.sizeInBytes())
        return {};
    std::memcpy(image.bits(), bytes.constData() + sizeof header, image.sizeInBytes());
    image.setDevicePixelRatio(header.pixelRatio);
    return image;
}

QPixmap resourcePicture(const QString &path)
{
    if (qCeil(qApp->devicePixelRatio()) >= 2) {
        const QString doubled = path + u"@2x"_s;
        if (QFile::exists(doubled))
            return QPixmap::fromImage(storedPicture(doubled));
    }
    return QPixmap::fromImage(storedPicture(path));
}

QPixmap resourcePicture(const char *path)
{
    return resourcePicture(QString::fromLatin1(path));
}

QIcon trayIcon(int index)
{
    QIcon icon;
    // The @2x picture is the one drawn at 32 pixels.
    for (const auto *const size : {"", "-22", "-24", "@2x", "-48"}) {
        QImage picture = storedPicture(u":/res/tray%1%2"_s.arg(index).arg(QLatin1StringView(size)));
        picture.setDevicePixelRatio(1);
        icon.addPixmap(QPixmap::fromImage(std::move(picture)));
    }
    return icon;
}
