/*
 * Checks the texts that Qt's accessibility interface gives for controls of the main window and the
 * three secondary ones. A data row names a window and a control by object name, with the expected
 * name in English and Russian and the English description. For each row the test builds the
 * program anew, shows the windows, reads the texts, then switches to Russian and reads again.
 */
#include "support/Fixture.h"

#include "FAboutForm.h"
#include "InputMessageFormUnit.h"
#include "MessageForm.h"
#include "Unit1.h"

#include <QAccessible>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Reads the global form pointers at the time of the call, so it is of use only while a
// ProgramFixture lives. A name that matches none of the three compared falls through to
// ShowMessageForm.
QWidget *windowNamed(const QString &name)
{
    if (name == u"Form1"_s)
        return Form1;
    if (name == u"AboutForm"_s)
        return AboutForm;
    if (name == u"InputMessageForm"_s)
        return InputMessageForm;
    return ShowMessageForm;
}

// Gives an empty text when the control has no interface. That cannot pass for a match, because the
// name is compared first and the rows all expect a name that is not empty.
QString accessibleText(QWidget *control, QAccessible::Text text)
{
    QAccessibleInterface *const iface = QAccessible::queryAccessibleInterface(control);
    return iface ? iface->text(text) : QString();
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestAccessibility::names_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("description"); // the English tooltip, where the control has one

    // The tag joins both names, as in "Form1.Image2" and "AboutForm.Image2", because control names
    // repeat between windows. A row without a description expects an empty one.
    const auto row = [](const char *window, const char *control, const QString &en,
                        const QString &ru, const QString &description = QString()) {
        QTest::addRow("%s.%s", window, control)
            << QString::fromLatin1(window) << QString::fromLatin1(control) << en << ru
            << description;
    };
    row("Form1", "Edit1", u"Minutes"_s, u"Минуты"_s, u"Minutes"_s);
    row("Form1", "Edit2", u"Seconds"_s, u"Секунды"_s, u"Seconds"_s);
    row("Form1", "Image2", u"Options"_s, u"Настройки"_s, u"Options"_s);
    row("Form1", "Image1", u"Stop Sound (when playing)"_s, u"Остановить звук"_s,
        u"Stop Sound (when playing)"_s);
    row("Form1", "StartBtn", u"Start"_s, u"Пуск"_s);
    row("Form1", "PauseBtn", u"Pause"_s, u"Пауза"_s);
    // The name and the description differ here, so this row fails if one is simply copied to the
    // other.
    row("Form1", "StopBtn", u"Stop"_s, u"Стоп"_s, u"Reset"_s);
    row("Form1", "ProgressBar1", u"Progress bar"_s, u"Полоска прогресса"_s);
    row("AboutForm", "Image2", u"Quorvale"_s, u"Quorvale"_s);
    row("AboutForm", "Label1", u"Quorvale v.1.50"_s, u"Quorvale v.1.50"_s);
    row("AboutForm", "MailLabel", u"Write me an e-mail"_s, u"Напишите мне письмо"_s,
        u"author@quorvale.example.org"_s);
    row("AboutForm", "WPageLabel", u"Visit the web page for updated information"_s,
        u"Посетите веб-страничку программы"_s, u"quorvale.example.org"_s);
    row("AboutForm", "ReadmeLabel", u"View Readme"_s, u"Справка"_s, u"Readme.htm"_s);
    row("AboutForm", "BitBtn1", u"OK"_s, u"OK"_s);
    const QString hintEn = u"100 symbols max. Leave the field blank to disable user message."_s;
    const QString hintRu = u"Макс. 100 символов. Оставьте поле пустым чтобы отключить сообщение."_s;
    row("InputMessageForm", "MessageHint", hintEn, hintRu);
    row("InputMessageForm", "MessageField", hintEn, hintRu);
    row("InputMessageForm", "OKMessage", u"OK"_s, u"OK"_s);
    // This is the user's own message, set in names(), so it stays the same in both languages and
    // must match the text there.
    row("ShowMessageForm", "Message", u"Tea is ready"_s, u"Tea is ready"_s);
    row("ShowMessageForm", "OKButton", u"OK"_s, u"OK"_s);
}

void TestAccessibility::names()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    QFETCH(QString, description);

    ProgramFixture program;
    Form1->UserMessage = AnsiString::fromUnicode(u"Tea is ready"_s);
    Form1->show();
    // English has to come first: the switch to Russian is not undone, and only the next row's new
    // fixture starts over.
    for (const bool inRussian : {false, true}) {
        if (inRussian)
            Form1->RUClick();
        // The secondary windows make their controls at their first showing and take their
        // texts whenever they are shown.
        AboutForm->show();
        InputMessageForm->show();
        ShowMessageForm->ShowUserMessage(Form1->UserMessage);
        QWidget *const w = windowNamed(window)->findChild<QWidget *>(control);
        QVERIFY(w);
        QCOMPARE(accessibleText(w, QAccessible::Name), inRussian ? russian : english);
        if (!inRussian)
            QCOMPARE(accessibleText(w, QAccessible::Description), description);
        // Hidden here so that the next pass shows the windows afresh in the new language.
        AboutForm->hide();
        InputMessageForm->hide();
        ShowMessageForm->hide();
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
