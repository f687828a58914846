#pragma once

#include <QPixmap>
#include <QString>

// A PNG picture of the program's resources, as QIcon would pick it for the screen: name@2x.png
// where the device pixel ratio asks for it and there is one. Read as PNG alone: an image reader
// left to find the format itself loads every image plugin installed (GIF, ICO, JPEG with
// libjpeg) before it tries Qt's own PNG reader, at every start. The forms' pictures come
// through here too (their pixmap function).
QPixmap resourcePicture(const QString &path);
QPixmap resourcePicture(const char *path);
