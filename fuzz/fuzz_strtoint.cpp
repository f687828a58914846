// Any bytes as a field's text: StrToInt accepts exactly what an independent parse of the same
// grammar accepts, with the same value, and refuses everything else with EConvertError.
#include "SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Leading blanks, one optional sign, "$", "x", "X", "0x" or "0X" for hexadecimal, then digits
// up to the end; std::from_chars does the digits.
std::optional<int> reference(std::string_view s)
{
    s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
    bool negative = false;
    if (s.starts_with('-') || s.starts_with('+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    constexpr std::uint64_t minMagnitude = std::uint64_t(std::numeric_limits<int>::max()) + 1;
    if (magnitude > (negative ? minMagnitude : minMagnitude - 1))
        return std::nullopt;
    return int(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<int> value;
    try {
        value = StrToInt(AnsiString(bytes));
    } catch (const EConvertError &error) {
        check(!error.Message().isEmpty(), "conversion error has a message");
    }
    check(value == reference(std::string_view(bytes.constData(), std::size_t(bytes.size()))),
          "StrToInt agrees with the reference parse");
    if (value)
        check(StrToInt(IntToStr(*value)) == *value, "IntToStr gives back the value");
    return 0;
}
