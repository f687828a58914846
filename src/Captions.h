#pragma once

#include <QString>

#include <span>

class QObject;

// The English and Russian texts of the program, as constants. A row names the control by its
// object name; an empty name means the window itself.
namespace Captions {

enum class Property { Caption, Tooltip };

struct Row
{
    const char *target;
    Property property;
    QStringView english;
    QStringView russian;
};

std::span<const Row> mainWindowRows();
std::span<const Row> aboutWindowRows();
std::span<const Row> inputMessageWindowRows();
std::span<const Row> trayMenuRows();

// Assigns each row's text to its target among window and its descendants, in row order.
void apply(QObject *window, std::span<const Row> rows, bool russian);

} // namespace Captions
