/*
 * Converts between text and 32-bit integers. parse() goes through the text once, taking blanks,
 * sign, base prefix and digits in that order, and StrToInt turns its empty result into an
 * EConvertError.
 */
#include "SysUtils.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

bool isBlank(char c)
{
    return c == ' ';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<int> parse(const QByteArray &s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // A lone "0", or "0" before another digit, matches neither prefix test and stays decimal.
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses an empty text, and also a sign or prefix with no digits after it, such as "-" or
    // "0x".
    if (i == s.size())
        return std::nullopt;

    // Accumulate the magnitude in 64 bits so that -2147483648 is accepted and anything beyond
    // the 32-bit range is refused rather than wrapped.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<int>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit =
            base == 16 ? hexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // The check after each digit keeps this at most limit * 16 + 15, far inside 64 bits
        // however long the text. "$1F" gives 1, then 1 * 16 + 15 = 31.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    // 2147483648 fits an int only when negated.
    if (!negative && magnitude == limit)
        return std::nullopt;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

} // namespace

int StrToInt(const AnsiString &text)
{
    if (const auto value = parse(text.bytes()))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text.toUnicode()));
}

AnsiString IntToStr(int value)
{
    return AnsiString(QByteArray::number(value));
}
