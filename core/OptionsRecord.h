#pragma once

#include "AnsiString.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The options file's one record. Values are kept as stored; the main window decides which of
// them it applies.
struct TOptionsRecord
{
    qint32 Left = 0;
    qint32 Top = 0;
    bool Ticks = false;
    bool ProgressBar = false;
    qint16 SoundKind = 2;
    bool RepeatOn = false;
    bool OnTop = true;
    bool Russian = false;
    bool UserMessageOn = false;
    AnsiString MessageText; // code page 1251; at most 99 bytes are stored
    QByteArray SoundFile;   // the path as the file functions take it; at most 255 bytes are stored

    friend bool operator==(const TOptionsRecord &, const TOptionsRecord &) = default;
};

constexpr qsizetype OptionsRecordSize = 372;
constexpr qsizetype MessageTextCapacity = 99;
constexpr qsizetype SoundFileCapacity = 255;

// Exactly OptionsRecordSize bytes, little-endian. A text is cut at its first zero byte and at
// its field's capacity, and is followed by zero bytes up to the end of its field.
QByteArray encodeOptions(const TOptionsRecord &record);

// Nothing when data is shorter than one record; bytes past the first record are ignored.
// A text reads up to its first zero byte, and at most its field's capacity, so that whatever
// is decoded encodes back unchanged.
std::optional<TOptionsRecord> decodeOptions(const QByteArray &data);

// Nothing when path is not a regular file that can be read, or holds less than one record.
std::optional<TOptionsRecord> loadOptions(const QString &path);

// Saves the record as saveFileSafely does. False when nothing was saved; the previous file is
// then left as it was.
bool saveOptions(const QString &path, const TOptionsRecord &record);
