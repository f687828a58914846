/*
 * Turns caption text with "&" marks into one line of escaped HTML and gives it to a label as rich
 * text.
 */
#include "LabelPrefix.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace {

// In "A&&&B" the first two marks give one "&" and the third underlines "B".
QString toHtml(const QString &text)
{
    QString html = u"<span style=\"white-space:pre\">"_s;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&' || i + 1 == text.size()) {
            html += QString(text[i]).toHtmlEscaped();
            continue;
        }
        ++i;
        if (text[i] == u'&') {
            html += u"&amp;"_s;
            continue;
        }
        // A character outside the basic plane is two code units: underline both.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        html += u"<u>"_s + text.mid(i, length).toHtmlEscaped() + u"</u>"_s;
        // The loop's own step passes one code unit; this passes the second of a pair.
        i += length - 1;
    }
    return html + u"</span>"_s;
}

} // namespace

void setPrefixedText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(false);
    label->setText(toHtml(text));
}
