#pragma once

#include "AnsiString.h"

#include <QString>

#include <exception>

// Base of every error the program reports through the application's exception display.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

class EOutOfResources : public Exception
{
public:
    using Exception::Exception;
};

// Text to signed 32-bit integer: leading blanks skipped, one optional sign, decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X". Anything else, an empty text, trailing
// blanks or a value outside the 32-bit range throws EConvertError.
int StrToInt(const AnsiString &text);

// Decimal, a leading minus for negative values, no padding.
AnsiString IntToStr(int value);
