#pragma once

#include <QString>

class QLabel;

// Gives label the caption text under the label prefix rule, as one line: "&" is not shown and
// underlines the character after it, "&&" shows one "&", and a lone "&" at the end shows as it
// is. Everything else shows literally, runs of spaces and markup-like text included.
void setPrefixedText(QLabel *label, const QString &text);
