// Any bytes as an options file: decoding never reads out of bounds, and what it gives encodes
// into a record that decodes to the same values. Also any bytes as the two texts of a record:
// encoding never overflows a field and keeps the longest prefix that fits.
#include "OptionsRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The text as a field holds it: up to the first zero byte, at most capacity bytes.
QByteArray stored(QByteArrayView text, qsizetype capacity)
{
    text = text.first(std::min(text.size(), capacity));
    return text.first(std::find(text.begin(), text.end(), '\0') - text.begin()).toByteArray();
}

void decodeThenEncode(const QByteArray &bytes)
{
    const std::optional<TOptionsRecord> record = decodeOptions(bytes);
    check(record.has_value() == (bytes.size() >= OptionsRecordSize), "decodes iff long enough");
    if (!record)
        return;
    check(record->MessageText.bytes() == stored(bytes.sliced(16, 100), MessageTextCapacity),
          "message is its field up to the zero byte");
    check(record->SoundFile == stored(bytes.sliced(116, 256), SoundFileCapacity),
          "sound file is its field up to the zero byte");

    const QByteArray encoded = encodeOptions(*record);
    check(encoded.size() == OptionsRecordSize, "record size");
    check(encoded.first(8) == bytes.first(8), "Left and Top unchanged");
    check(encoded.sliced(10, 2) == bytes.sliced(10, 2), "SoundKind unchanged");
    for (const qsizetype flag : {8, 9, 12, 13, 14, 15})
        check(encoded[flag] == (bytes[flag] != 0 ? 1 : 0), "flag written as 0 or 1");

    const std::optional<TOptionsRecord> again = decodeOptions(encoded);
    check(again && *again == *record, "encoded record decodes to the same values");
    check(encodeOptions(*again) == encoded, "encoding is stable");
}

void encodeTexts(const QByteArray &bytes)
{
    TOptionsRecord record;
    record.MessageText = AnsiString(bytes);
    record.SoundFile = bytes;
    const QByteArray encoded = encodeOptions(record);
    check(encoded.size() == OptionsRecordSize, "record size");
    const std::optional<TOptionsRecord> decoded = decodeOptions(encoded);
    check(decoded.has_value(), "an encoded record decodes");
    check(decoded->MessageText.bytes() == stored(bytes, MessageTextCapacity), "message prefix");
    check(decoded->SoundFile == stored(bytes, SoundFileCapacity), "sound file prefix");
    check(encoded[16 + MessageTextCapacity] == 0 && encoded[116 + SoundFileCapacity] == 0,
          "each field ends in a zero byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    decodeThenEncode(bytes);
    encodeTexts(bytes);
    return 0;
}
