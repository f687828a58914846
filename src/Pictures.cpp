#include "Pictures.h"

#include "StoredPicture.h"

#include <QFile>
#include <QGuiApplication>
#include <QResource>
#include <QtMath>

#include <cstring>

using namespace Qt::StringLiterals;

QImage storedPicture(const QString &path)
{
    const QResource resource(path);
    StoredPictureHeader header{};
    if (resource.compressionAlgorithm() != QResource::NoCompression ||
        resource.size() < qint64(sizeof header))
        return {};
    std::memcpy(&header, resource.data(), sizeof header);
    const uchar *const pixels = resource.data() + sizeof header;
    // Painted from where the binary holds them, not copied: the 256 pixel window icon alone is a
    // quarter megabyte. QImage wants them aligned for its 32-bit pixels, or else a copy serves.
    const QImage stored(pixels, int(header.width), int(header.height),
                        QImage::Format_ARGB32_Premultiplied);
    if (stored.isNull() || resource.size() != qint64(sizeof header) + stored.sizeInBytes())
        return {};
    QImage image =
        reinterpret_cast<quintptr>(pixels) % alignof(quint32) == 0 ? stored : stored.copy();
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
