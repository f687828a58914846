#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Puts data into the file at path (file-system bytes), so that it is either all there or the
// previous file is left as it was:
// - a new file, or a file in a folder the user may write, is replaced atomically (a file beside
//   it is written and synced, then renamed over it, and the folder synced; the file's mode is
//   kept). A file beside it that such a save left when it was cut short is removed;
// - a file the user may write in a folder they may not is written in place, and on a failure
//   the bytes it held are put back, so a failing write never truncates it;
// - only a regular file is written: a folder, pipe, device or socket stays untouched;
// - a symbolic link is followed only when it and every link after it, and the file at its end,
//   belong to the user running the program (the rule the kernel's protected_symlinks applies in
//   shared folders); otherwise nothing is written;
// - a file that nobody may write is left alone, also by the superuser;
// - a signal that would end the process is held until the file is whole and the temporary file
//   beside it, if any, is gone (see HeldSignals).
// False when nothing was written.
bool saveFileSafely(const QByteArray &path, QByteArrayView data);
