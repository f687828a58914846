// storepicture IN.png OUT: the picture as the program stores it in its resources
// (StoredPicture.h), so that the program copies its pixels at start instead of decoding a PNG.
#include "StoredPicture.h"

#include <QFile>
#include <QImageReader>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: storepicture IN.png OUT\n");
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "png");
    // The reader gives a name@2x.png picture its pixel ratio.
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        std::fprintf(stderr, "storepicture: %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    const StoredPictureHeader header{quint32(image.width()), quint32(image.height()),
                                     quint32(image.devicePixelRatio())};
    QFile out(QString::fromLocal8Bit(argv[2]));
    const bool written =
        out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        out.write(reinterpret_cast<const char *>(&header), sizeof header) == sizeof header &&
        out.write(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()) ==
            image.sizeInBytes() &&
        out.flush();
    if (!written) {
        std::fprintf(stderr, "storepicture: %s: %s\n", argv[2], qPrintable(out.errorString()));
        out.remove();
        return 1;
    }
    return 0;
}
