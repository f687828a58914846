#pragma once

#include <QByteArray>
#include <QString>

// An 8-bit string in the Windows Cyrillic code page (1251), as the program's texts and its
// options file hold them. Crossing to and from Unicode is always explicit.
class AnsiString
{
public:
    AnsiString() = default;
    explicit AnsiString(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Characters that code page 1251 lacks become "?", as an 8-bit edit control would make them.
    static AnsiString fromUnicode(const QString &text);
    QString toUnicode() const;

    const QByteArray &bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    qsizetype length() const { return m_bytes.size(); }

    friend bool operator==(const AnsiString &, const AnsiString &) = default;

private:
    QByteArray m_bytes;
};
