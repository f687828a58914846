/*
 * Tests the windows for entering and for showing the user's message, along with what they share
 * with the About window: placing, ownership and fonts. A message goes from the input field through
 * Form1->UserMessage, kept as an AnsiString, to ShowMessageForm when a countdown ends. Tests
 * follow that path by calling the handlers of Form1 directly, ticking Timer1Timer by hand instead
 * of waiting for real seconds. The helpers read a rich-text label back as plain text plus
 * underlining, so that caption, width and marks can be compared with what was asked for. Tests
 * over several windows pick one by its index.
 */
#include "support/Fixture.h"

#include "FAboutForm.h"
#include "InputMessageFormUnit.h"
#include "MessageForm.h"
#include "OptionsRecord.h"
#include "Unit1.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>

using namespace Qt::StringLiterals;

class TestMessageWindows : public QObject
{
    Q_OBJECT

private slots:
    void takingMessage_data();
    void takingMessage();
    void inputUnchanged_keepsTheStoredBytes_data();
    void inputUnchanged_keepsTheStoredBytes();
    void inputShow_fillsFieldAndTexts_data();
    void inputShow_fillsFieldAndTexts();
    void inputNeverShown_closeKeepsTheMessage();
    void inputField_capsAtWhatTheFileKeeps();
    void display_sizesAndCentres_data();
    void display_sizesAndCentres();
    void display_prefixRule_data();
    void display_prefixRule();
    void display_repeatedCompletions_reuseOneWindow();
    void firstShow_centres_thenKeepsUsersPlace_data();
    void firstShow_centres_thenKeepsUsersPlace();
    void secondaryWindow_belongsToTheMainWindow_data();
    void secondaryWindow_belongsToTheMainWindow();
    void shownWindow_controlsInTheirFont_data();
    void shownWindow_controlsInTheirFont();
};

namespace {

// What a rich-text label shows: its plain text and which characters are underlined.
struct Shown
{
    // For a caption of one paragraph both strings have the same length, so they can be read one
    // above the other. A line break between paragraphs would add a character to text but none to
    // underlined.
    QString text;
    QString underlined; // "^" under each underlined character, " " elsewhere
};

// Parses the label's HTML with QTextDocument and walks its fragments, which are runs of characters
// in one format. Each run adds its length in marks or blanks. "Tea" with the e underlined comes as
// three runs of one character and gives " ^ ".
Shown shownBy(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    Shown shown{document.toPlainText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            shown.underlined +=
                QString(fragment.length(), fragment.charFormat().fontUnderline() ? u'^' : u' ');
        }
    }
    return shown;
}

// Width of the shown characters in the label's font, set as one run. Measuring label->text()
// itself would count the markup too.
int textWidth(const QLabel *label)
{
    return QFontMetrics(label->font()).horizontalAdvance(shownBy(label).text);
}

// topLevelWidgets() lists hidden windows as well, so a display window that was closed but kept
// still counts.
int topLevelDisplayWindows()
{
    int count = 0;
    for (QWidget *const w : QApplication::topLevelWidgets())
        count += dynamic_cast<TShowMessageForm *>(w) ? 1 : 0;
    return count;
}

// Types text key by key, as keyClicks does, for any characters, not only Latin-1 ones.
void type(QWidget *widget, const QString &text)
{
    // The character travels as the event's text, which is what a line edit inserts; the key code
    // is not needed. An empty string sends no event and leaves the field as it was.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Shows the display window without a countdown, in a form that fits the show tables next to the
// lambdas for the other two windows.
void showDisplay()
{
    ShowMessageForm->ShowUserMessage(AnsiString::fromUnicode(u"Tea is ready"_s));
}

} // namespace

// The on column follows from typed: a message that is not empty switches the user message on, an
// empty one switches it off. The OK button and the close box must do the same.
void TestMessageWindows::takingMessage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byCloseBox");
    QTest::addColumn<bool>("on");

    QTest::newRow("typed, OK") << QString() << u"Tea is ready"_s << false << true;
    QTest::newRow("typed, close box") << QString() << u"Tea is ready"_s << true << true;
    QTest::newRow("Cyrillic, OK") << QString() << u"Чай готов"_s << false << true;
    QTest::newRow("replaced, close box") << u"Old"_s << u"New"_s << true << true;
    QTest::newRow("cleared, OK") << u"Old"_s << QString() << false << false;
    QTest::newRow("cleared, close box") << u"Old"_s << QString() << true << false;
}

void TestMessageWindows::takingMessage()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, byCloseBox);
    QFETCH(bool, on);

    ProgramFixture program;
    Form1->UserMessage = AnsiString::fromUnicode(stored);
    // The check mark starts opposite to the expected one: only taking the message may set it.
    Form1->Usermessage->setChecked(!on);
    // Called directly, since trigger() would make Qt flip the checkable item first and spoil the
    // opposite mark set above.
    Form1->UsermessageClick();
    QVERIFY(InputMessageForm->isVisible());
    QCOMPARE(InputMessageForm->MessageField->text(), stored);

    // The field opens with the stored message in it, so it is emptied before typing; otherwise
    // "New" would be added to "Old".
    InputMessageForm->MessageField->clear();
    type(InputMessageForm->MessageField, typed);
    if (byCloseBox)
        QVERIFY(InputMessageForm->close());
    else
        QTest::mouseClick(InputMessageForm->OKMessage, Qt::LeftButton);

    QVERIFY(!InputMessageForm->isVisible());
    QCOMPARE(Form1->Usermessage->isChecked(), on);
    QCOMPARE(Form1->UserMessage, AnsiString::fromUnicode(typed));
    // The line above compares two encoded strings, which would also match if both had lost the
    // same character. Decoding shows that the text itself came through.
    QCOMPARE(Form1->UserMessage.toUnicode(), typed);

    // The message taken is the one shown at the end of a countdown, or none when it is off.
    Form1->Edit1->setText(u"0"_s);
    // With one second set, a single call of the timer handler brings the countdown to its end.
    Form1->Edit2->setText(u"1"_s);
    Form1->StartBtnClick();
    Form1->Timer1Timer();
    QCOMPARE(ShowMessageForm->isVisible(), on);
    if (on)
        QCOMPARE(shownBy(ShowMessageForm->Message).text, typed);
}

// Both ways out of the window are covered, and the messages include bytes that a one-line text
// field may show as something else.
void TestMessageWindows::inputUnchanged_keepsTheStoredBytes_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("byte 0x98, which code page 1251 lacks, OK") << "Tea\x98"_ba << false;
    QTest::newRow("byte 0x98, close box") << "\x98"_ba << true;
    QTest::newRow("control bytes") << "a\tb\x01c"_ba << false;
    QTest::newRow("Cyrillic") << "\xd7\xe0\xe9!"_ba << true;
}

// A message the user leaves as it was goes back into the options file byte for byte, even where
// the field cannot show a byte as it is stored.
void TestMessageWindows::inputUnchanged_keepsTheStoredBytes()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, byCloseBox);

    ProgramFixture program;
    // Built from raw bytes, not through fromUnicode, because a byte with no character in the code
    // page cannot be reached from a QString. For the same reason the field's text cannot simply be
    // encoded again to get the stored message back.
    Form1->UserMessage = AnsiString(stored);
    Form1->UsermessageClick();
    QVERIFY(InputMessageForm->isVisible());
    if (byCloseBox)
        QVERIFY(InputMessageForm->close());
    else
        QTest::mouseClick(InputMessageForm->OKMessage, Qt::LeftButton);
    // Hex makes unprintable bytes readable when the comparison fails.
    QCOMPARE(Form1->UserMessage.bytes().toHex(' '), stored.toHex(' '));
    // The item is unchecked in a new program, so taking a message the user did not change still
    // has to switch it on.
    QVERIFY(Form1->Usermessage->isChecked());
}

void TestMessageWindows::inputShow_fillsFieldAndTexts_data()
{
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hint");
    QTest::newRow("English")
        << false << u"Please, input your message"_s
        << u"100 symbols max. Leave the field blank to disable user message."_s;
    QTest::newRow("Russian")
        << true << u"Введите сообщение"_s
        << u"Макс. 100 символов. Оставьте поле пустым чтобы отключить сообщение."_s;
}

void TestMessageWindows::inputShow_fillsFieldAndTexts()
{
    QFETCH(bool, russian);
    QFETCH(QString, title);
    QFETCH(QString, hint);

    // The language is set through an encoded options record handed to the fixture, so the program
    // starts in it as it would from a saved file.
    TOptionsRecord stored;
    stored.Russian = russian;
    stored.UserMessageOn = true;
    // The field must show the ampersand as stored. The prefix rule, where it marks the next
    // character, belongs to the display window.
    stored.MessageText = AnsiString::fromUnicode(u"Stretch & drink"_s);
    ProgramFixture program(encodeOptions(stored));

    Form1->UsermessageClick();
    QCOMPARE(InputMessageForm->MessageField->text(), u"Stretch & drink"_s);
    QCOMPARE(InputMessageForm->windowTitle(), title);
    QCOMPARE(InputMessageForm->MessageHint->text(), hint);
    // The hint is shown whole, inside the window.
    const QLabel *const label = InputMessageForm->MessageHint;
    QVERIFY2(
        QFontMetrics(label->font()).horizontalAdvance(hint) <= label->width(),
        qPrintable(u"hint needs %1 px"_s.arg(QFontMetrics(label->font()).horizontalAdvance(hint))));
    // QRect::right() is the last pixel inside the rectangle, left + width - 1, so being less than
    // the window's width is enough to fit.
    QVERIFY(label->geometry().right() < InputMessageForm->width());
}

// Nothing was typed into a window that never showed: closing it changes nothing.
void TestMessageWindows::inputNeverShown_closeKeepsTheMessage()
{
    TOptionsRecord stored;
    stored.UserMessageOn = true;
    stored.MessageText = AnsiString::fromUnicode(u"Tea is ready"_s);
    ProgramFixture program(encodeOptions(stored));

    // An empty field that is taken switches the message off, as the "cleared" rows of
    // takingMessage_data show. Closing a window whose field was not filled must therefore not take
    // it, or the stored message would be lost.
    QVERIFY(InputMessageForm->close());
    QVERIFY(Form1->Usermessage->isChecked());
    QCOMPARE(Form1->UserMessage.toUnicode(), u"Tea is ready"_s);
}

void TestMessageWindows::inputField_capsAtWhatTheFileKeeps()
{
    ProgramFixture program;
    Form1->UsermessageClick();
    QLineEdit *const field = InputMessageForm->MessageField;
    field->clear();
    // 120 letters are more than the field accepts; those beyond the capacity are dropped and the
    // first ones stay.
    type(field, QString(120, u'ж'));
    QCOMPARE(field->text(), QString(MessageTextCapacity, u'ж'));
    QTest::mouseClick(InputMessageForm->OKMessage, Qt::LeftButton);
    // length() equals the number of letters typed in, as a Cyrillic letter takes one byte in an
    // AnsiString. The capacity thus holds for characters and bytes alike.
    QCOMPARE(Form1->UserMessage.length(), MessageTextCapacity);

    // What is taken survives the options file unchanged.
    TOptionsRecord record;
    record.MessageText = Form1->UserMessage;
    const std::optional<TOptionsRecord> back = decodeOptions(encodeOptions(record));
    // decodeOptions returns an empty optional when it cannot read the data, so this has to come
    // before back is dereferenced.
    QVERIFY(back);
    QCOMPARE(back->MessageText.toUnicode(), QString(MessageTextCapacity, u'ж'));
}

void TestMessageWindows::display_sizesAndCentres_data()
{
    QTest::addColumn<QString>("message");
    // True while the label stays under 121 - 37 = 84 pixels. That depends on the font, so the
    // message just wider than laid out is the first to change sides if the label's font does.
    QTest::addColumn<bool>("narrow"); // the window keeps its laid-out width of 121
    QTest::newRow("one letter") << u"a"_s << true;
    QTest::newRow("short") << u"Tea"_s << true;
    QTest::newRow("layout's own caption") << u"Message"_s << true;
    QTest::newRow("just wider than laid out") << u"Stand up, stretch"_s << false;
    QTest::newRow("long") << u"Time to stand up, stretch, drink some water and look out of the "
                             u"window for a while"_s
                          << false;
    QTest::newRow("longest the field takes") << QString(MessageTextCapacity, u'W') << false;
}

void TestMessageWindows::display_sizesAndCentres()
{
    QFETCH(QString, message);
    QFETCH(bool, narrow);

    ProgramFixture program;
    TShowMessageForm *const w = ShowMessageForm;
    w->ShowUserMessage(AnsiString::fromUnicode(message));
    QVERIFY(w->isVisible());

    const QLabel *const label = w->Message;
    // The real label width drives all the horizontal expectations below, so they hold for whatever
    // font is in use.
    const int lw = label->width();
    QCOMPARE(shownBy(label).text, message);
    // The label is as wide as its text: all of it shows, with at most a pixel of rounding.
    QVERIFY2(lw >= textWidth(label) && lw <= textWidth(label) + 1,
             qPrintable(u"label %1 px, text %2 px"_s.arg(lw).arg(textWidth(label))));

    const int cw = w->width();
    if (narrow) {
        // The label needs 37 pixels beside it. Below 84 pixels of text the window keeps 121; above
        // that it grows pixel by pixel, so a label of 200 gives a window of 237.
        QVERIFY(lw + 37 < 121);
        QCOMPARE(cw, 121);
    } else {
        QCOMPARE(cw, lw + 37);
    }
    // The halves are rounded down separately, which is not the same as halving the difference. For
    // a label of 113 in a window of 150 this gives 75 - 56 = 19, while (150 - 113) / 2 would be
    // 18.
    QCOMPARE(label->x(), cw / 2 - lw / 2);
    // 37 is half the button's width of 75, rounded down. In the narrowest window the button starts
    // at 60 - 37 = 23 and its last pixel is 97.
    QCOMPARE(w->OKButton->x(), cw / 2 - 37);
    QVERIFY(w->OKButton->x() > 0 && w->OKButton->geometry().right() < cw);
    // Heights and vertical places never change.
    QCOMPARE(w->height(), 81);
    QCOMPARE(label->y(), 16);
    QCOMPARE(label->height(), 16);
    QCOMPARE(w->OKButton->y(), 48);
    QCOMPARE(w->OKButton->size(), QSize(75, 25));
    // The window cannot be resized by the user, so fitting it to a new message has to change both
    // limits.
    QCOMPARE(w->minimumSize(), w->maximumSize());
}

// An ampersand is dropped and underlines the character after it, two in a row show as one, and a
// single one at the end stays. Reading goes from left to right: in "&&&x" the first two become one
// ampersand and the third marks the x, which gives "&x" with the mark in second place.
void TestMessageWindows::display_prefixRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("underlined");

    QTest::newRow("no ampersand") << u"Tea"_s << u"Tea"_s << u"   "_s;
    QTest::newRow("first letter") << u"&Tea"_s << u"Tea"_s << u"^  "_s;
    QTest::newRow("inner letter") << u"T&ea"_s << u"Tea"_s << u" ^ "_s;
    QTest::newRow("two marks") << u"&a&b"_s << u"ab"_s << u"^^"_s;
    QTest::newRow("double shows one")
        << u"Salt && pepper"_s << u"Salt & pepper"_s << u"             "_s;
    QTest::newRow("double then mark") << u"&&&x"_s << u"&x"_s << u" ^"_s;
    QTest::newRow("mark before double") << u"&&&&"_s << u"&&"_s << u"  "_s;
    QTest::newRow("mark before a blank") << u"a& b"_s << u"a b"_s << u" ^ "_s;
    QTest::newRow("lone one at the end") << u"Done &"_s << u"Done &"_s << u"      "_s;
    QTest::newRow("only a lone one") << u"&"_s << u"&"_s << u" "_s;
    QTest::newRow("Cyrillic") << u"&Чай"_s << u"Чай"_s << u"^  "_s;
    // Since the label reads rich text, the characters HTML treats as special must be escaped, or
    // parts of the message would vanish as markup.
    QTest::newRow("markup shows as typed") << u"<b>&x</b>"_s << u"<b>x</b>"_s << u"   ^    "_s;
    QTest::newRow("entity shows as typed") << u"&amp;"_s << u"amp;"_s << u"^   "_s;
    // HTML folds a run of blanks into one, so the caption has to protect them for all three to
    // show.
    QTest::newRow("blanks kept") << u"a   b"_s << u"a   b"_s << u"     "_s;
}

void TestMessageWindows::display_prefixRule()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QFETCH(QString, underlined);

    ProgramFixture program;
    ShowMessageForm->ShowUserMessage(AnsiString::fromUnicode(message));
    const QLabel *const label = ShowMessageForm->Message;
    // The label reads its caption as rich text; shownBy reads it the same way.
    QCOMPARE(label->textFormat(), Qt::RichText);
    const Shown shown = shownBy(label);
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.underlined, underlined);
    // Measured on what shows, not on what was typed; a change of format costs the kerning
    // across it, a pixel or two.
    QVERIFY2(label->width() >= textWidth(label) && label->width() <= textWidth(label) + 3,
             qPrintable(u"label %1 px, text %2 px"_s.arg(label->width()).arg(textWidth(label))));
}

// Ends several countdowns in a row with changing messages. The one window must be filled again,
// whether it is still open, was dismissed with OK or was closed.
void TestMessageWindows::display_repeatedCompletions_reuseOneWindow()
{
    ProgramFixture program;
    Form1->UserMessage = AnsiString::fromUnicode(u"A rather long first message"_s);
    Form1->Usermessage->setChecked(true);
    // Repeat starts the countdown again at its end, so with one second set one call of Timer1Timer
    // finishes another round, with no further click on Start.
    Form1->Repeat->setChecked(true);
    Form1->Edit1->setText(u"0"_s);
    Form1->Edit2->setText(u"1"_s);
    Form1->StartBtnClick();

    Form1->Timer1Timer();
    QVERIFY(ShowMessageForm->isVisible());
    const int wide = ShowMessageForm->width();
    // The user moves the window; the next end of the countdown leaves it there.
    ShowMessageForm->move(40, 30);
    Form1->UserMessage = AnsiString::fromUnicode(u"Short"_s);
    Form1->Timer1Timer();
    Form1->Timer1Timer();

    QCOMPARE(topLevelDisplayWindows(), 1);
    QVERIFY(ShowMessageForm->isVisible());
    QCOMPARE(shownBy(ShowMessageForm->Message).text, u"Short"_s);
    // The width is worked out afresh from the new message; a window that could merely grow would
    // keep the first one's size.
    QVERIFY(ShowMessageForm->width() < wide);
    QCOMPARE(ShowMessageForm->pos(), QPoint(40, 30));

    QTest::mouseClick(ShowMessageForm->OKButton, Qt::LeftButton);
    QVERIFY(!ShowMessageForm->isVisible());
    Form1->Timer1Timer();
    QVERIFY(ShowMessageForm->isVisible());
    QCOMPARE(topLevelDisplayWindows(), 1);
    QVERIFY(ShowMessageForm->close());
    QVERIFY(!ShowMessageForm->isVisible());
    // Closing hides the window and does not delete it, so it is still counted.
    QCOMPARE(topLevelDisplayWindows(), 1);
}

void TestMessageWindows::firstShow_centres_thenKeepsUsersPlace_data()
{
    // Index into the show and windows arrays of the tests. Their order has to agree with these
    // rows: About, input, display.
    QTest::addColumn<int>("window");
    QTest::newRow("About") << 0;
    QTest::newRow("message input") << 1;
    QTest::newRow("message display") << 2;
}

void TestMessageWindows::firstShow_centres_thenKeepsUsersPlace()
{
    QFETCH(int, window);

    ProgramFixture program;
    // The lambdas look up Form1 when they are called, and the windows array reads its pointers
    // here, after the fixture has been built. Entry n of one array must open entry n of the other.
    const std::function<void()> show[] = {[] { Form1->AboutQuorvale1Click(); },
                                          [] { Form1->UsermessageClick(); }, showDisplay};
    QWidget *const windows[] = {AboutForm, InputMessageForm, ShowMessageForm};
    QWidget *const w = windows[window];

    show[window]();
    QVERIFY(w->isVisible());
    // The available area leaves out panels and need not start at (0, 0), hence the added origin.
    // On an area of 1920 by 1040 at the origin, a window of 121 by 81 goes to (899, 479).
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w->pos(), QPoint(desktop.x() + (desktop.width() - w->width()) / 2,
                              desktop.y() + (desktop.height() - w->height()) / 2));

    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    // A second show without a move in between has to give the centred place again, not one shifted
    // by the close.
    show[window]();
    QVERIFY(w->isVisible());
    QCOMPARE(w->pos(), QPoint(desktop.x() + (desktop.width() - w->width()) / 2,
                              desktop.y() + (desktop.height() - w->height()) / 2));

    // A place well away from the centre, measured from the corner of the available area, so
    // centring again on the next show could not go unnoticed.
    w->move(desktop.topLeft() + QPoint(25, 35));
    QVERIFY(w->close());
    show[window]();
    QVERIFY(w->isVisible());
    QCOMPARE(w->pos(), desktop.topLeft() + QPoint(25, 35));
}

void TestMessageWindows::secondaryWindow_belongsToTheMainWindow_data()
{
    // The same three windows with the same indexes, so a window added there is tested here as
    // well.
    firstShow_centres_thenKeepsUsersPlace_data();
}

// Transient for the main window, so the window manager lists the program once and keeps the
// window with it; never modal; minimised and restored with the program only when it was shown.
void TestMessageWindows::secondaryWindow_belongsToTheMainWindow()
{
    QFETCH(int, window);

    ProgramFixture program;
    // A widget has no window handle until its native window is made, so the main window is shown
    // first. The transient parent is then compared with a real handle.
    Form1->show();
    const std::function<void()> show[] = {[] { Form1->AboutQuorvale1Click(); },
                                          [] { Form1->UsermessageClick(); }, showDisplay};
    QWidget *const windows[] = {AboutForm, InputMessageForm, ShowMessageForm};
    QWidget *const w = windows[window];
    show[window]();

    QVERIFY(w->isVisible());
    QVERIFY(w->isWindow());
    // A widget with a parent would be embedded in it unless it has a window type. Dialog keeps it
    // a window of its own that still belongs to Form1.
    QCOMPARE(w->windowType(), Qt::Dialog);
    QCOMPARE(w->parentWidget(), Form1);
    QVERIFY(w->windowHandle());
    QCOMPARE(w->windowHandle()->transientParent(), Form1->windowHandle());
    QCOMPARE(w->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // Minimize hides the windows of the program, and Restore must bring back the main window and
    // the one that was open. The two not shown before have to stay hidden, which the comparison
    // with w checks.
    Application->Minimize();
    for (const QWidget *const each : windows)
        QVERIFY(!each->isVisible());
    QVERIFY(!Form1->isVisible());
    Application->Restore();
    QVERIFY(Form1->isVisible());
    for (const QWidget *const each : windows)
        QCOMPARE(each->isVisible(), each == w);
}

void TestMessageWindows::shownWindow_controlsInTheirFont_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("control");
    // When a family is named, it is the one the control asks for. When the column is empty, the
    // control must follow the application's font, whatever that is on the machine running the
    // test.
    QTest::addColumn<QString>("family"); // empty: the desktop's own
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("underlined");

    QTest::newRow("About, caption") << 0 << u"Label1"_s << u"Arial"_s << 11 << false;
    QTest::newRow("About, mail link") << 0 << u"MailLabel"_s << QString() << 11 << true;
    QTest::newRow("About, web link") << 0 << u"WPageLabel"_s << QString() << 11 << true;
    QTest::newRow("About, readme link") << 0 << u"ReadmeLabel"_s << QString() << 11 << true;
    QTest::newRow("About, OK") << 0 << u"BitBtn1"_s << u"Arial"_s << 11 << false;
    QTest::newRow("message input, hint") << 1 << u"MessageHint"_s << QString() << 11 << false;
    QTest::newRow("message input, field") << 1 << u"MessageField"_s << QString() << 11 << false;
    QTest::newRow("message input, OK") << 1 << u"OKMessage"_s << QString() << 11 << false;
    QTest::newRow("message display, message") << 2 << u"Message"_s << QString() << 13 << false;
    QTest::newRow("message display, OK") << 2 << u"OKButton"_s << QString() << 11 << false;
}

// What the window shows is in the font it was drawn for, however late the window took it.
void TestMessageWindows::shownWindow_controlsInTheirFont()
{
    QFETCH(int, window);
    QFETCH(QString, control);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(bool, underlined);

    ProgramFixture program;
    const std::function<void()> show[] = {[] { Form1->AboutQuorvale1Click(); },
                                          [] { Form1->UsermessageClick(); }, showDisplay};
    QWidget *const windows[] = {AboutForm, InputMessageForm, ShowMessageForm};
    show[window]();
    QVERIFY(windows[window]->isVisible());

    // Looked up after the window is shown, because a widget's final font also depends on its
    // parents and on the style applied up to then.
    const QWidget *const w = windows[window]->findChild<QWidget *>(control);
    QVERIFY(w);
    const QFont font = w->font();
    // QFont::family() returns the family requested, not the one the system put in its place, so
    // Arial need not be installed for this to hold.
    QCOMPARE(font.family(), family.isEmpty() ? QApplication::font().family() : family);
    // pixelSize() is -1 for a font set in points, so this also requires the size to be given in
    // pixels.
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.underline(), underlined);
}

// Supplies main() with a QApplication, which must exist before a test creates its first widget.
QTEST_MAIN(TestMessageWindows)
#include "tst_messagewindows.moc"
