#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <span>

class QObject;

// The texts of the program in each of its languages, as constants. A row names the control by
// its object name; an empty name means the window itself.
namespace Captions {

enum class Property { Caption, Tooltip };

// A text in each language, in the order of the program's language table: English, Russian.
inline constexpr std::size_t LanguageCount = 2;
using Texts = std::array<QStringView, LanguageCount>;

struct Row
{
    const char *target;
    Property property;
    Texts text;
};

// True when every text is given in every language: a language added to the table without its
// texts would otherwise leave them empty.
constexpr bool complete(const Texts &texts)
{
    for (const QStringView text : texts) {
        if (text.isEmpty())
            return false;
    }
    return true;
}

std::span<const Row> mainWindowRows();
std::span<const Row> aboutWindowRows();
std::span<const Row> inputMessageWindowRows();
std::span<const Row> trayMenuRows();

// Assigns each row's text in the given language to its target among window and its
// descendants, in row order.
void apply(QObject *window, std::span<const Row> rows, std::size_t language);

// Sets target's caption or tooltip.
void assign(QObject *target, Property property, const QString &text);

} // namespace Captions
