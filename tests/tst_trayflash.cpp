/*
 * Checks the tray icon of the whole program: the flash after a countdown ends, the menu,
 * minimising and restoring, exit, and the hint and label that show the time left. Most tests build
 * the program through ProgramFixture, reach the main window through the global Form1 and read what
 * the fixture's tray and sound objects recorded. Timer handlers are called directly, so steps are
 * counted exactly and no test waits for real seconds to pass.
 */
#include "support/Fixture.h"

#include "FAboutForm.h"
#include "InputMessageFormUnit.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTrayFlash : public QObject
{
    Q_OBJECT

private slots:
    void flash_runsFortyOneSteps();
    void completionDuringAFlash_changesNothing();
    void trayMenu();
    void restore_keepsWhatWasTyped();
    void exit_closesAndSavesWhileMinimised();
    void noNotificationArea_failsCreation();
    void timeLeft_isTheLabelWhileCounting_data();
    void timeLeft_isTheLabelWhileCounting();
};

namespace {

// Runs the shortest countdown to its end: it starts at one second, and the single tick brings it
// to zero, which starts the flash.
void complete(TForm1 *f)
{
    f->Edit1->setText(u"0"_s);
    f->Edit2->setText(u"1"_s);
    f->StartBtnClick();
    f->Timer1Timer();
}

} // namespace

void TestTrayFlash::flash_runsFortyOneSteps()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    QCOMPARE(f->TrayIcon->IconIndex(), 0);
    complete(f);
    QVERIFY(f->TrayTimer->isActive());
    // The icon index cycles 1, 2, 3, 0, so step 40 lands on 0 with the timer still running.
    for (int event = 1; event <= 40; ++event) {
        f->TrayTimerTimer();
        QCOMPARE(f->TrayIcon->IconIndex(), event % 4);
        QVERIFY(f->TrayTimer->isActive());
    }
    // Step 41 ends the flash. Going on with the cycle would give index 1, so 0 here means the
    // first icon was put back.
    f->TrayTimerTimer();
    QCOMPARE(f->TrayIcon->IconIndex(), 0);
    QVERIFY(!f->TrayTimer->isActive());
    // The counter starts again from zero: a second flash is as long as the first.
    complete(f);
    for (int event = 1; event <= 40; ++event)
        f->TrayTimerTimer();
    QVERIFY(f->TrayTimer->isActive());
    f->TrayTimerTimer();
    QVERIFY(!f->TrayTimer->isActive());
}

void TestTrayFlash::completionDuringAFlash_changesNothing()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    complete(f);
    for (int event = 1; event <= 22; ++event)
        f->TrayTimerTimer();
    // No events are processed here, so the running timer cannot fire in between; restarting it
    // would show as a longer time to its next event.
    const int remaining = f->TrayTimer->remainingTime();
    complete(f);
    // Still the same period and the same count: 19 more steps end it.
    QVERIFY(f->TrayTimer->remainingTime() <= remaining);
    // 22 % 4 is 2, so the second completion left the icon where it was; a restarted flash would
    // not be at this step.
    QCOMPARE(f->TrayIcon->IconIndex(), 2);
    // Steps 23 to 40 are 18 calls, and the one after the loop is the 19th: 22 + 19 = 41, the
    // length of a single flash.
    for (int event = 23; event <= 40; ++event)
        f->TrayTimerTimer();
    QVERIFY(f->TrayTimer->isActive());
    f->TrayTimerTimer();
    QVERIFY(!f->TrayTimer->isActive());
}

void TestTrayFlash::trayMenu()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    const QList<QAction *> items = f->TrayMenu->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->text(), u"Restore"_s);
    QCOMPARE(items[1]->text(), u"About Quorvale"_s);
    QCOMPARE(items[2]->text(), u"Exit"_s);
    QCOMPARE(f->TrayMenu->defaultAction(), f->RestoreTMItem);
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
    QVERIFY(program.tray.shown);

    f->show();
    f->AboutTMItem->trigger();
    QVERIFY(AboutForm->isVisible());
    f->setWindowState(Qt::WindowMinimized);
    // Hiding may follow the change of window state only once events are processed, so this check
    // runs the event loop until it holds or times out. The About window must be gone by then too,
    // and Restore has to bring back both.
    QTRY_VERIFY(!f->isVisible());
    QVERIFY(!AboutForm->isVisible());
    f->RestoreTMItem->trigger();
    QVERIFY(f->isVisible());
    QVERIFY(AboutForm->isVisible());
}

void TestTrayFlash::restore_keepsWhatWasTyped()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    // The stored message differs from the text typed below. If restoring filled the field again
    // from the stored value, it would read "old" and the typed text would be lost.
    f->UserMessage = AnsiString::fromUnicode(u"old"_s);
    f->show();
    f->Usermessage->trigger();
    InputMessageForm->MessageField->setText(u"typed"_s);
    f->setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!InputMessageForm->isVisible());
    f->RestoreTMItem->trigger();
    QVERIFY(InputMessageForm->isVisible());
    QCOMPARE(InputMessageForm->MessageField->text(), u"typed"_s);
}

void TestTrayFlash::exit_closesAndSavesWhileMinimised()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    f->setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!f->isVisible());
    f->ExitTMItem->trigger();
    // Exactly one sound call is expected from the start of the program to its exit, with an empty
    // first part and 0x0001 as the second.
    const QList<SoundCall> stopped = {{{}, 0x0001}};
    QCOMPARE(program.sound.calls, stopped);
    QVERIFY(QFile::exists(program.dir.filePath(u"options.qv"_s)));
}

// Sets up the application and tray by hand because the tray must already be unavailable when the
// forms are created. The exception leaves the TForms constructor, and Form1 must be null
// afterwards.
void TestTrayFlash::noNotificationArea_failsCreation()
{
    TApplication application;
    Application = &application;
    FakeTray tray;
    tray.available = false;
    TTrayIcon::installBackend(&tray);
    try {
        TForms forms;
        QFAIL("the main window was created without a notification area");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), u"Cannot Create System Shell Notification Icon"_s);
    }
    QCOMPARE(Form1, nullptr);
    // The backend and the application are locals of this test, so the global pointers to them are
    // cleared before they go out of scope.
    TTrayIcon::installBackend(nullptr);
    Application = nullptr;
}

// Each row starts from five seconds and one tick, which gives 0:4. While counting or paused, hint
// and label are the same text; once stopped or completed, the hint falls back to the title and the
// label is empty.
void TestTrayFlash::timeLeft_isTheLabelWhileCounting_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("label");
    QTest::newRow("counting") << QString() << u"Quorvale - 0:4"_s << u"Quorvale - 0:4"_s;
    QTest::newRow("paused") << u"pause"_s << u"Quorvale - 0:4"_s << u"Quorvale - 0:4"_s;
    QTest::newRow("stopped") << u"stop"_s << u"Quorvale"_s << QString();
    QTest::newRow("completed") << u"complete"_s << u"Quorvale"_s << QString();
    QTest::newRow("completed, to repeat") << u"repeat"_s << u"Quorvale"_s << QString();
}

void TestTrayFlash::timeLeft_isTheLabelWhileCounting()
{
    QFETCH(QString, then);
    QFETCH(QString, hint);
    QFETCH(QString, label);
    ProgramFixture program;
    TForm1 *const f = Form1;
    QCOMPARE(f->TrayIcon->Label(), QString());
    f->Edit1->setText(u"0"_s);
    f->Edit2->setText(u"5"_s);
    f->Repeat->setChecked(then == u"repeat"_s);
    f->StartBtnClick();
    f->Timer1Timer();
    if (then == u"pause"_s) {
        f->PauseBtnClick();
    } else if (then == u"stop"_s) {
        f->StopBtnClick();
    } else if (then == u"complete"_s || then == u"repeat"_s) {
        // With the tick above this makes five, so the countdown from five seconds reaches zero.
        for (int tick = 0; tick < 4; ++tick)
            f->Timer1Timer();
    }
    QCOMPARE(f->TrayIcon->Hint(), hint);
    QCOMPARE(f->TrayIcon->Label(), label);
    // The hint must also have reached the tray backend, not just the icon object.
    QCOMPARE(program.tray.toolTip, hint);
}

// Windows and menus need an application object with GUI support, which this macro creates.
QTEST_MAIN(TestTrayFlash)
#include "tst_trayflash.moc"
