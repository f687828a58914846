/*
 * Checks the main window as it stands at start, then works its menus and toggles and looks at what
 * changed. All tests but one build a local ProgramFixture first and then reach the program through
 * the global Form1 and the other windows' pointers; the exception sets up the bare forms with no
 * program behind them. Handlers run through trigger(), simulated mouse events or direct calls, and
 * the result is read back from the widgets. The caption tests compare the rows of the Captions
 * tables with what a target shows, which shownText reads for actions, buttons, labels and windows
 * alike.
 */
#include "support/Fixture.h"

#include "Captions.h"
#include "FAboutForm.h"
#include "InputMessageFormUnit.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace Qt::StringLiterals;

// Qt Test calls a slot ending in _data before the test of the same name and then runs that test
// once per row. The fixture is a local variable, so a new one is built for each row and destroyed
// at its end, also when a failed QVERIFY returns early.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void window();
    void tabOrder();
    void menuTree_data();
    void menuTree();
    void menuPictures();
    void firstStart_showsTheTablesTexts();
    void form_leavesItsTextsToTheTables();
    void optionsMenu_opensBelowTheImage_data();
    void optionsMenu_opensBelowTheImage();
    void backgroundRightClick_opensAtTheMouse();
    void ticksAndRepeat_toggle();
    void alwaysOnTop_toggles();
    void progressBar_growsAndShrinks();
    void otherWindows_onlyHide();
};

// Geometry is in the coordinates of the control's parent, and a null toolTip means that none is
// set. Pause and Stop start disabled because no countdown is running.
void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("Edit1") << u"Edit1"_s << QRect(0, 5, 40, 14) << u"Minutes"_s << true;
    QTest::newRow("Edit2") << u"Edit2"_s << QRect(48, 5, 40, 14) << u"Seconds"_s << true;
    QTest::newRow("Image2") << u"Image2"_s << QRect(96, 5, 14, 14) << u"Options"_s << true;
    QTest::newRow("Image1") << u"Image1"_s << QRect(120, 5, 14, 14)
                            << u"Stop Sound (when playing)"_s << true;
    QTest::newRow("StartBtn") << u"StartBtn"_s << QRect(0, 24, 41, 17) << QString() << true;
    QTest::newRow("PauseBtn") << u"PauseBtn"_s << QRect(48, 24, 41, 17) << QString() << false;
    QTest::newRow("StopBtn") << u"StopBtn"_s << QRect(96, 24, 41, 17) << u"Reset"_s << false;
    // The bar's place is checked although it is hidden at start. Its top, 42, is the window's
    // height without it, and 42 + 10 = 52 is the height with it, as progressBar_growsAndShrinks
    // expects.
    QTest::newRow("ProgressBar1") << u"ProgressBar1"_s << QRect(0, 42, 137, 10) << QString()
                                  << true;
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, toolTip);
    QFETCH(bool, enabled);

    ProgramFixture program;
    // The search goes by object name, so the name column must match the form's object names
    // exactly. A wrong name gives null, and the QVERIFY below then ends the test before the
    // pointer is used.
    auto *const control = Form1->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->toolTip(), toolTip);
    QCOMPARE(control->isEnabled(), enabled);
}

void TestMainWindow::window()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    QCOMPARE(f->windowTitle(), u"Quorvale"_s);
    QCOMPARE(f->toolTip(), QString());
    // The client area is 138 by 52 less the hidden progress bar, and cannot be resized.
    QCOMPARE(f->size(), QSize(138, 42));
    // Equal minimum and maximum sizes are what makes the window fixed, so code that changes its
    // height has to move both limits.
    QCOMPARE(f->minimumSize(), f->maximumSize());
    // isHidden() reads the bar's own state. isVisible() would also be false for a bar that merely
    // sits in a window not yet shown.
    QVERIFY(f->ProgressBar1->isHidden());
    QCOMPARE(f->pos(), QPoint(0, 0));
    const Qt::WindowFlags flags = f->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(f->Edit1->text(), u"0"_s);
    QCOMPARE(f->Edit2->text(), u"0"_s);
    QVERIFY(!f->Edit1->hasFrame());
    // One tick is one second of the countdown. Precise matters here, as Qt's default coarse timer
    // may be off by about five percent of the interval.
    QCOMPARE(f->Timer1->interval(), 1000);
    QCOMPARE(f->Timer1->timerType(), Qt::PreciseTimer);
    QVERIFY(!f->Timer1->isActive());
    QCOMPARE(f->TrayTimer->interval(), 100);
    QVERIFY(!f->TrayTimer->isActive());
    QCOMPARE(f->ProgressBar1->minimum(), 0);
    QCOMPARE(f->ProgressBar1->maximum(), 100);
    // Only the main window shows at start.
    QVERIFY(!AboutForm->isVisible());
    QVERIFY(!InputMessageForm->isVisible());
}

// Walks the focus chain, which is a ring, from Edit1 until it comes back there. The chain also
// holds widgets that take no focus, so those not expected are skipped and just the order of the
// five controls is compared.
void TestMainWindow::tabOrder()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    // The progress bar takes no focus, so Tab goes from Stop straight to Pause.
    QCOMPARE(f->ProgressBar1->focusPolicy(), Qt::NoFocus);
    // Stop comes before Pause here although Pause stands to its left, at x 48 against 96. Both are
    // disabled at start, but nextInFocusChain() lists disabled widgets too.
    const QList<QWidget *> expected{f->Edit1, f->Edit2, f->StartBtn, f->StopBtn, f->PauseBtn};
    QList<QWidget *> chain;
    QWidget *w = f->Edit1;
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != f->Edit1);
    QCOMPARE(chain, expected);
}

void TestMainWindow::menuTree_data()
{
    // The slash is the separator, so a caption that contains one cannot be given in this column.
    QTest::addColumn<QString>("path"); // captions from the top of the menu, joined by "/"
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");

    QTest::newRow("Nosound1") << u"Alarm sound/No sound"_s << u"Nosound1"_s << false;
    QTest::newRow("Shortsound1") << u"Alarm sound/Short sound (0.5s)"_s << u"Shortsound1"_s
                                 << false;
    QTest::newRow("Longsound1") << u"Alarm sound/Long sound (17s)"_s << u"Longsound1"_s << true;
    QTest::newRow("Loopsound1") << u"Alarm sound/Loop sound (infinite)"_s << u"Loopsound1"_s
                                << false;
    QTest::newRow("Custom1") << u"Alarm sound/Custom..."_s << u"Custom1"_s << false;
    QTest::newRow("EN") << u"Language/English"_s << u"EN"_s << true;
    QTest::newRow("RU") << u"Language/Russian"_s << u"RU"_s << false;
    QTest::newRow("TicksMenuItem") << u"Misc options/Ticks"_s << u"TicksMenuItem"_s << false;
    QTest::newRow("Repeat") << u"Misc options/Repeat"_s << u"Repeat"_s << false;
    QTest::newRow("TopItem") << u"Misc options/Always on top"_s << u"TopItem"_s << true;
    QTest::newRow("Progressbar2") << u"Misc options/Progress bar"_s << u"Progressbar2"_s << false;
    QTest::newRow("Usermessage") << u"Misc options/User message..."_s << u"Usermessage"_s << false;
    QTest::newRow("AboutQuorvale1") << u"About Quorvale"_s << u"AboutQuorvale1"_s << false;
}

// Follows the path one caption at a time, going down into the submenu of each action found. For
// "Misc options/Ticks" the first round finds "Misc options" and takes its menu, and the second
// finds "Ticks" in there. The checks after the loop then apply to the last action.
void TestMainWindow::menuTree()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(bool, checked);

    ProgramFixture program;
    const QStringList captions = path.split(u'/');
    QMenu *menu = Form1->PopupMenu1;
    QAction *found = nullptr;
    for (const QString &caption : captions) {
        QVERIFY2(menu, qPrintable(caption));
        found = nullptr;
        for (QAction *const action : menu->actions()) {
            if (action->text() == caption)
                found = action;
        }
        QVERIFY2(found, qPrintable(caption));
        // Null for an item without a submenu. That is fine on the last caption, while a path that
        // goes on past such an item fails at the top of the next round.
        menu = found->menu();
    }
    QCOMPARE(found->objectName(), name);
    QCOMPARE(found->isChecked(), checked);
    // The language and alarm items carry a mark as well as the toggles; of the items listed in the
    // data, About alone has none.
    QCOMPARE(found->isCheckable(), name != u"AboutQuorvale1"_s);
}

void TestMainWindow::menuPictures()
{
    ProgramFixture program;
    QCOMPARE(Form1->PopupMenu1->defaultAction(), Form1->AboutQuorvale1);
    // The four are Alarm sound, Language, Misc options and About Quorvale, the first parts of the
    // paths in menuTree_data.
    QCOMPARE(Form1->PopupMenu1->actions().size(), 4);
    // Gathers the top items and those one level below, which is as deep as the paths in
    // menuTree_data go. Items of a deeper submenu would be missed here and fail the check that
    // follows.
    QList<QAction *> items;
    for (QAction *const top : Form1->PopupMenu1->actions()) {
        items << top;
        if (top->menu())
            items << top->menu()->actions();
    }
    // Every item the form declares is in the menu.
    for (QAction *const declared : Form1->findChildren<QAction *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(items.contains(declared), qPrintable(declared->objectName()));
    // Read when the menu first opens, not at start.
    for (const QAction *const item : std::as_const(items))
        QVERIFY2(item->icon().isNull(), qPrintable(item->objectName()));
    // popup() returns at once, unlike exec(), so the test can go on to wait for the menu and hide
    // it again.
    Form1->PopupMenu1->popup(Form1->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(Form1->PopupMenu1->isVisible());
    Form1->PopupMenu1->hide();
    for (const QAction *const item : std::as_const(items)) {
        // The progress bar item has a picture two pixels wider than the others. With no sizes at
        // all, value(0) gives an invalid QSize, so the comparison fails instead of reading past
        // the end of the list.
        const QSize expected = item == Form1->Progressbar2 ? QSize(16, 14) : QSize(14, 14);
        QVERIFY2(!item->icon().isNull(), qPrintable(item->objectName()));
        QCOMPARE(item->icon().availableSizes().value(0), expected);
    }
}

namespace {

// Returns the text a caption row is about, so target must be a QAction or a QWidget. Actions are
// tried first, as they are not widgets; buttons and labels follow, and a widget of another kind is
// taken as a window and gives its title.
QString shownText(const QObject *target, Captions::Property property)
{
    if (property == Captions::Property::Tooltip) {
        const auto *const action = qobject_cast<const QAction *>(target);
        // An action without a tooltip of its own returns one made from its text, so this is empty
        // just when both are unset.
        return action ? action->toolTip() : qobject_cast<const QWidget *>(target)->toolTip();
    }
    if (const auto *const action = qobject_cast<const QAction *>(target))
        return action->text();
    if (const auto *const button = qobject_cast<const QAbstractButton *>(target))
        return button->text();
    if (const auto *const label = qobject_cast<const QLabel *>(target))
        return label->text();
    return qobject_cast<const QWidget *>(target)->windowTitle();
}

} // namespace

// With no options file, as on a first start.
void TestMainWindow::firstStart_showsTheTablesTexts()
{
    ProgramFixture program;
    // The two tables together cover the window's controls and its menu, and both are looked up
    // below Form1. text[0] is the English column: menuTree expects the EN item to be checked in
    // the same state.
    for (const auto rows : {Captions::mainWindowRows(), Captions::trayMenuRows()}) {
        for (const Captions::Row &row : rows) {
            const QObject *const target = Form1->findChild<QObject *>(QLatin1String(row.target));
            QVERIFY2(target, row.target);
            QCOMPARE(shownText(target, row.property), row.text[0].toString());
        }
    }
}

namespace {

// Every caption row of a window targets a control that the form leaves without that text.
void checkFormLeavesRows(QWidget *bare, std::span<const Captions::Row> rows)
{
    // A failed QVERIFY2 returns from this helper alone. The failure is recorded, but the calling
    // test goes on to its next form.
    for (const Captions::Row &row : rows) {
        const QString name = QLatin1String(row.target);
        // An empty target name stands for the window itself, which findChild could not return,
        // since it searches below the object.
        const QObject *const target = name.isEmpty() ? bare : bare->findChild<QObject *>(name);
        if (!target)
            continue; // made in code, such as the submenus
        QVERIFY2(shownText(target, row.property).isEmpty(), row.target);
        if (const auto *const widget = qobject_cast<const QWidget *>(target))
            QVERIFY2(widget->accessibleName().isEmpty(), row.target);
    }
}

} // namespace

// A text in a form as well as in a table would be two sources, one of them shown at times.
void TestMainWindow::form_leavesItsTextsToTheTables()
{
    // setupUi on a plain QWidget gives just what the form file holds. No constructor of the
    // program runs, so a text found here can come from the form alone.
    QWidget main;
    Ui::TForm1 mainForm;
    mainForm.setupUi(&main);
    checkFormLeavesRows(&main, Captions::mainWindowRows());
    // No item of the menu has a text of its own: the alarms' are in their table.
    for (const QAction *const item : main.findChildren<QAction *>())
        QVERIFY2(item->text().isEmpty(), qPrintable(item->objectName()));
    QVERIFY(mainForm.ProgressBar1->accessibleName().isEmpty());

    QWidget about;
    Ui::TAboutForm aboutForm;
    aboutForm.setupUi(&about);
    checkFormLeavesRows(&about, Captions::aboutWindowRows());

    QWidget input;
    Ui::TInputMessageForm inputForm;
    inputForm.setupUi(&input);
    checkFormLeavesRows(&input, Captions::inputMessageWindowRows());
}

// Both rows expect the same outcome: a double click has to leave the menu open at the same point
// as a single one.
void TestMainWindow::optionsMenu_opensBelowTheImage_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("click") << false;
    QTest::newRow("double click") << true;
}

void TestMainWindow::optionsMenu_opensBelowTheImage()
{
    QFETCH(bool, doubleClick);
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    f->move(200, 100);
    QVERIFY(QTest::qWaitForWindowExposed(f));
    const QRect frame = f->frameGeometry();
    // Image2 sits at (96, 5) in the window, and the menu opens 9 pixels right of and 5 below that
    // corner. The frame's height less the window's is added for the title bar. With no frame at
    // all and the window at (200, 100) this gives (305, 110).
    const QPoint expected(frame.left() + 96 + 9,
                          frame.top() + frame.height() - f->height() + 5 + 5);
    // The computed point is checked before the click, so a failure tells a wrong calculation from
    // a menu that opened elsewhere.
    QCOMPARE(f->optionsMenuPoint(), expected);
    if (doubleClick)
        QTest::mouseDClick(f->Image2, Qt::LeftButton);
    else
        QTest::mouseClick(f->Image2, Qt::LeftButton);
    QTRY_VERIFY(f->PopupMenu1->isVisible());
    QCOMPARE(f->PopupMenu1->pos(), expected);
    f->PopupMenu1->hide();
}

void TestMainWindow::backgroundRightClick_opensAtTheMouse()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    QVERIFY(QTest::qWaitForWindowExposed(f));
    // y 20 lies in the gap between the top row, which ends at 18, and the buttons, which start at
    // 24. The event goes straight to the form, and the menu must use its global position.
    const QPoint local(70, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, f->mapToGlobal(local));
    QCoreApplication::sendEvent(f, &event);
    QTRY_VERIFY(f->PopupMenu1->isVisible());
    QCOMPARE(f->PopupMenu1->pos(), f->mapToGlobal(local));
    f->PopupMenu1->hide();
}

void TestMainWindow::ticksAndRepeat_toggle()
{
    ProgramFixture program;
    // Both items are checkable, so trigger() makes Qt flip the mark before the handler runs. A
    // handler that simply inverted what it finds would undo that, hence the check for exactly one
    // change per trigger.
    for (QAction *const item : {Form1->TicksMenuItem, Form1->Repeat}) {
        item->trigger();
        QVERIFY(item->isChecked());
        item->trigger();
        QVERIFY(!item->isChecked());
    }
    // Calling a handler directly inverts the mark too: the handler alone decides it.
    Form1->TicksMenuItemClick();
    QVERIFY(Form1->TicksMenuItem->isChecked());
}

void TestMainWindow::alwaysOnTop_toggles()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    f->move(30, 40);
    QVERIFY(QTest::qWaitForWindowExposed(f));
    // The window starts on top, so the first trigger turns that off. Changing a window's flags
    // with setWindowFlags hides it in Qt, which is why visibility and position matter after the
    // toggle.
    f->TopItem->trigger();
    QVERIFY(!f->TopItem->isChecked());
    QVERIFY(!f->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f->isVisible());
    QCOMPARE(f->pos(), QPoint(30, 40));
    f->TopItem->trigger();
    QVERIFY(f->TopItem->isChecked());
    QVERIFY(f->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f->isVisible());
}

void TestMainWindow::progressBar_growsAndShrinks()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    f->move(10, 300);
    // The window has to be shown before this, or isVisible() would be false for the bar whatever
    // the item did.
    f->Progressbar2->trigger();
    QVERIFY(f->Progressbar2->isChecked());
    QVERIFY(f->ProgressBar1->isVisible());
    QCOMPARE(f->size(), QSize(138, 52));
    QCOMPARE(f->ProgressBar1->geometry(), QRect(0, 42, 137, 10));
    // Growth goes downwards: the height changes by the bar's 10 pixels while the top left corner
    // stays put.
    QCOMPARE(f->pos(), QPoint(10, 300));
    f->Progressbar2->trigger();
    QVERIFY(!f->ProgressBar1->isVisible());
    QCOMPARE(f->size(), QSize(138, 42));
    QCOMPARE(f->pos(), QPoint(10, 300));
}

void TestMainWindow::otherWindows_onlyHide()
{
    ProgramFixture program;
    Form1->show();
    // trigger() returns with the window still open, so neither window may be run as a blocking
    // modal dialog, and both can be open at once.
    Form1->AboutQuorvale1->trigger();
    QVERIFY(AboutForm->isVisible());
    Form1->Usermessage->trigger();
    QVERIFY(InputMessageForm->isVisible());
    QVERIFY(AboutForm->close());
    QVERIFY(InputMessageForm->close());
    QVERIFY(!AboutForm->isVisible());
    QVERIFY(Form1->isVisible());
    // The windows are kept for the next show.
    QVERIFY(AboutForm);
}

// A class with Q_OBJECT declared in a source file needs its moc output included after it, as
// below, or its meta-object is missing at link time.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
