#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

// The stored picture (core/StoredPicture.h) at path (":/res/NAME" for res/NAME.png), with the
// pixel ratio of its name; a null image if there is none.
QImage storedPicture(const QString &path);

// A picture of the program's resources as QIcon would pick it for the screen: NAME@2x where
// the device pixel ratio asks for it and there is one. The forms' pictures come through here
// too (their pixmap function).
QPixmap resourcePicture(const QString &path);
QPixmap resourcePicture(const char *path);

// Picture index of the tray icon (0 at rest, 1 to 3 the flash), drawn at each size panels draw
// icons at (16, 22, 24, 32 and 48 pixels), so that none is scaled.
QIcon trayIcon(int index);
