#pragma once

#include <QtGlobal>

// How the build stores each picture of res/ (tools/storepicture.cpp) and the program reads it
// (src/Pictures.cpp): this header, then the pixels as QImage::Format_ARGB32_Premultiplied rows
// in the machine's byte order, the format a QPixmap paints from. Reading one is a copy; a PNG
// costs about a hundred instructions a pixel, at every start.
struct StoredPictureHeader
{
    quint32 width;
    quint32 height;
    quint32 pixelRatio;
};
