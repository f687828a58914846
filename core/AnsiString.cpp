#include "AnsiString.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr auto codePage = "windows-1251";
constexpr char substitute = 0x1a; // what the converter writes for an unmappable character
} // namespace

AnsiString AnsiString::fromUnicode(const QString &text)
{
    QStringEncoder encoder(codePage);
    QByteArray bytes = encoder.encode(text);
    // A single-byte code page gives one byte per code point, so the two walk in step.
    qsizetype i = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        if (i < bytes.size() && bytes[i] == substitute && codePoint != char32_t(substitute))
            bytes[i] = '?';
        ++i;
    }
    return AnsiString(std::move(bytes));
}

QString AnsiString::toUnicode() const
{
    QStringDecoder decoder(codePage);
    return decoder.decode(m_bytes);
}
