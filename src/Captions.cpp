/*
 * Holds the interface texts as compile-time tables and writes them to the live controls. A caller
 * takes a table from its accessor and passes it to apply(), which finds each row's target and
 * hands it to assign(); that chooses between caption and tooltip, and the setter then chooses the
 * Qt call by the target's class. Nothing is remembered between calls, so switching language means
 * calling apply() again with another index.
 */
#include "Captions.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace Captions {

namespace {

using enum Property;

constexpr Row mainRows[] = {
    {"StartBtn", Caption, u"Start", u"Пуск"},
    {"PauseBtn", Caption, u"Pause", u"Пауза"},
    {"StopBtn", Caption, u"Stop", u"Стоп"},
    {"Image1", Tooltip, u"Stop Sound (when playing)", u"Остановить звук"},
    {"Image2", Tooltip, u"Options", u"Настройки"},
    {"Edit1", Tooltip, u"Minutes", u"Минуты"},
    {"Edit2", Tooltip, u"Seconds", u"Секунды"},
    {"Alarmsound1", Caption, u"Alarm sound", u"Звук"},
    {"Language1", Caption, u"Language", u"Язык"},
    {"Miscoptions", Caption, u"Misc options", u"Прочие настройки"},
    {"TicksMenuItem", Caption, u"Ticks", u"Тиканье"},
    {"TopItem", Caption, u"Always on top", u"Поверх других окон"},
    {"Repeat", Caption, u"Repeat", u"Повтор"},
    {"Progressbar2", Caption, u"Progress bar", u"Полоска прогресса"},
    {"Usermessage", Caption, u"User message...", u"Сообщение пользователя..."},
    {"AboutQuorvale1", Caption, u"About Quorvale", u"О программе"},
    {"EN", Caption, u"English", u"Английский"},
    {"RU", Caption, u"Russian", u"Русский"},
};

constexpr Row aboutRows[] = {
    {"", Caption, u"About Quorvale", u"О программе Quorvale"},
    {"MailLabel", Caption, u"Write me an e-mail", u"Напишите мне письмо"},
    {"WPageLabel", Caption, u"Visit the web page for updated information",
     u"Посетите веб-страничку программы"},
    {"ReadmeLabel", Caption, u"View Readme", u"Справка"},
};

// The limit of 100 is spelled out in both texts, so a change to it has to be made in each.
constexpr Row inputMessageRows[] = {
    {"", Caption, u"Please, input your message", u"Введите сообщение"},
    {"MessageHint", Caption, u"100 symbols max. Leave the field blank to disable user message.",
     u"Макс. 100 символов. Оставьте поле пустым чтобы отключить сообщение."},
};

constexpr Row trayRows[] = {
    {"RestoreTMItem", Caption, u"Restore", u"Восстановить"},
    {"AboutTMItem", Caption, u"About Quorvale", u"О программе"},
    {"ExitTMItem", Caption, u"Exit", u"Выход"},
};

constexpr bool allComplete(std::span<const Row> rows)
{
    for (const Row &row : rows) {
        if (!complete(row.text))
            return false;
    }
    return true;
}
// A text left out of a row becomes an empty view, so raising LanguageCount to 3 stops the build
// here until each row has a third text. A new table is checked only once it is added to this
// condition.
static_assert(allComplete(mainRows) && allComplete(aboutRows) && allComplete(inputMessageRows) &&
              allComplete(trayRows));

// Buttons and labels are widgets too, so the plain widget test comes last. It sets a title only on
// a window; a target that fits no branch, null included, is left unchanged.
void setCaption(QObject *target, const QString &text)
{
    if (auto *const action = qobject_cast<QAction *>(target))
        action->setText(text);
    else if (auto *const button = qobject_cast<QAbstractButton *>(target))
        button->setText(text);
    else if (auto *const label = qobject_cast<QLabel *>(target))
        label->setText(text);
    else if (auto *const widget = qobject_cast<QWidget *>(target); widget && widget->isWindow())
        widget->setWindowTitle(text);
}

void setTooltip(QObject *target, const QString &text)
{
    if (auto *const action = qobject_cast<QAction *>(target)) {
        action->setToolTip(text);
    } else if (auto *const widget = qobject_cast<QWidget *>(target)) {
        widget->setToolTip(text);
        // A field or a picture has no caption of its own: a screen reader announces its tooltip.
        const auto *const label = qobject_cast<QLabel *>(widget);
        // The label's text is looked at now, so a row that gives a label its caption must come
        // before the row with its tooltip.
        if (qobject_cast<QLineEdit *>(widget) || (label && label->text().isEmpty()))
            widget->setAccessibleName(text);
    }
}

} // namespace

std::span<const Row> mainWindowRows()
{
    return mainRows;
}
std::span<const Row> aboutWindowRows()
{
    return aboutRows;
}
std::span<const Row> inputMessageWindowRows()
{
    return inputMessageRows;
}
std::span<const Row> trayMenuRows()
{
    return trayRows;
}

void assign(QObject *target, Property property, const QString &text)
{
    if (property == Caption)
        setCaption(target, text);
    else
        setTooltip(target, text);
}

void apply(QObject *window, std::span<const Row> rows, std::size_t language)
{
    for (const Row &row : rows) {
        const QString name = QString::fromLatin1(row.target);
        // The search goes through nested children as well, so a name used twice under one window
        // reaches only one of them.
        QObject *const target = name.isEmpty() ? window : window->findChild<QObject *>(name);
        // A debug build stops at a name that matches nothing; a release build skips that row and
        // goes on.
        Q_ASSERT_X(target, "Captions::apply", row.target);
        if (!target)
            continue;
        // at() throws when the index is outside the languages. With index 1, the row for
        // ExitTMItem gives it "Выход".
        assign(target, row.property, row.text.at(language).toString());
    }
}

} // namespace Captions
