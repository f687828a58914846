/*
 * Converts the options between the TOptionsRecord struct and a flat 372-byte image, and moves that
 * image to and from the disk. Both directions use the same byte offsets, so the struct's own
 * layout in memory never matters. Loading reads at most one record and then decodes it; saving
 * encodes the whole record first and hands the bytes to saveFileSafely.
 */
#include "OptionsRecord.h"

#include "SafeSave.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr qsizetype LeftAt = 0;
constexpr qsizetype TopAt = 4;
constexpr qsizetype TicksAt = 8;
constexpr qsizetype ProgressBarAt = 9;
constexpr qsizetype SoundKindAt = 10;
constexpr qsizetype RepeatOnAt = 12;
constexpr qsizetype OnTopAt = 13;
constexpr qsizetype RussianAt = 14;
constexpr qsizetype UserMessageOnAt = 15;
constexpr qsizetype MessageTextAt = 16;
constexpr qsizetype MessageTextField = 100;
constexpr qsizetype SoundFileAt = 116;
constexpr qsizetype SoundFileField = 256;

// The two texts lie back to back and end the record: 16 + 100 = 116 and 116 + 256 = 372. Each
// capacity is below its field's size, so at least one zero byte follows a stored text.
static_assert(MessageTextAt + MessageTextField == SoundFileAt);
static_assert(SoundFileAt + SoundFileField == OptionsRecordSize);
static_assert(MessageTextCapacity < MessageTextField && SoundFileCapacity < SoundFileField);

// The text up to its first zero byte, and no longer than capacity.
QByteArrayView cString(QByteArrayView bytes, qsizetype capacity)
{
    // Cut to the capacity first, so that the search stays inside it; when there is no zero byte,
    // std::find gives the end and the whole cut view is kept.
    bytes = bytes.first(std::min(bytes.size(), capacity));
    return bytes.first(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin());
}

// Writes no terminator itself: encodeOptions passes a buffer already filled with zeros, which end
// the text and pad its field.
void putText(char *field, QByteArrayView text, qsizetype capacity)
{
    const QByteArrayView stored = cString(text, capacity);
    std::copy(stored.begin(), stored.end(), field);
}

QByteArray getText(const char *field, qsizetype fieldSize, qsizetype capacity)
{
    return cString(QByteArrayView(field, fieldSize), capacity).toByteArray();
}

} // namespace

QByteArray encodeOptions(const TOptionsRecord &record)
{
    QByteArray bytes(OptionsRecordSize, '\0');
    char *const out = bytes.data();
    qToLittleEndian(record.Left, out + LeftAt);
    qToLittleEndian(record.Top, out + TopAt);
    out[TicksAt] = record.Ticks;
    out[ProgressBarAt] = record.ProgressBar;
    qToLittleEndian(record.SoundKind, out + SoundKindAt);
    out[RepeatOnAt] = record.RepeatOn;
    out[OnTopAt] = record.OnTop;
    out[RussianAt] = record.Russian;
    out[UserMessageOnAt] = record.UserMessageOn;
    putText(out + MessageTextAt, record.MessageText.bytes(), MessageTextCapacity);
    // The open dialog refuses longer paths; cutting here only keeps the field from overflowing.
    putText(out + SoundFileAt, record.SoundFile, SoundFileCapacity);
    return bytes;
}

std::optional<TOptionsRecord> decodeOptions(const QByteArray &data)
{
    // Checked once here, so that every fixed offset below lies inside the data.
    if (data.size() < OptionsRecordSize)
        return std::nullopt;
    const char *const in = data.constData();
    TOptionsRecord record;
    record.Left = qFromLittleEndian<qint32>(in + LeftAt);
    record.Top = qFromLittleEndian<qint32>(in + TopAt);
    // Any nonzero byte counts as true: a stored 255 reads as true and is encoded again as 1.
    record.Ticks = in[TicksAt] != 0;
    record.ProgressBar = in[ProgressBarAt] != 0;
    record.SoundKind = qFromLittleEndian<qint16>(in + SoundKindAt);
    record.RepeatOn = in[RepeatOnAt] != 0;
    record.OnTop = in[OnTopAt] != 0;
    record.Russian = in[RussianAt] != 0;
    record.UserMessageOn = in[UserMessageOnAt] != 0;
    record.MessageText =
        AnsiString(getText(in + MessageTextAt, MessageTextField, MessageTextCapacity));
    record.SoundFile = getText(in + SoundFileAt, SoundFileField, SoundFileCapacity);
    return record;
}

std::optional<TOptionsRecord> loadOptions(const QString &path)
{
    // Only a regular file: a pipe or a device could hold up the start.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A failed or short read gives too few bytes, which decodeOptions turns into nothing.
    return decodeOptions(file.read(OptionsRecordSize));
}

bool saveOptions(const QString &path, const TOptionsRecord &record)
{
    return saveFileSafely(QFile::encodeName(path), encodeOptions(record));
}
