/*
 * Tests the countdown of the main window through its fields, buttons and menu items. Most ticks
 * are made by calling Timer1Timer directly, so even 5400 of them take no real waiting; only the
 * test of the pause waits for the running timer. After each step the tests compare the fields, the
 * progress bar and the state that stateOf derives from the controls. The ProgramFixture records
 * message boxes, sounds and the tray tooltip, and these are compared as well.
 */
#include "support/Fixture.h"

#include "Unit1.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

enum class State { Idle, Running, Paused };

// Derives the state from what the user sees plus the timer. Running and Paused have the same
// controls and differ only in whether Timer1 is active.
State stateOf(const TForm1 *f)
{
    const bool idle = f->StartBtn->isEnabled() && !f->PauseBtn->isEnabled() &&
                      !f->StopBtn->isEnabled() && !f->Edit1->isReadOnly() &&
                      !f->Edit2->isReadOnly();
    const bool armed = !f->StartBtn->isEnabled() && f->PauseBtn->isEnabled() &&
                       f->StopBtn->isEnabled() && f->Edit1->isReadOnly() && f->Edit2->isReadOnly();
    if (idle && !f->Timer1->isActive())
        return State::Idle;
    if (armed)
        return f->Timer1->isActive() ? State::Running : State::Paused;
    // Ends the whole test program, not just the current test: a mixture, such as idle controls
    // with an active timer, has no state to return.
    qFatal("controls show no consistent state");
}

// The alarm expected when the test has not touched the sound options.
const SoundCall longAlarm{"sounds\\long.wav", 0x0001};

} // namespace

class TestCountdown : public QObject
{
    Q_OBJECT

private slots:
    void countdown_data();
    void countdown();
    void startRefuses_data();
    void startRefuses();
    void pauseAndStop();
    void pause_restartsThePeriod();
    void repeat_rearmsInTheSameEvent();
    void tooltip_followsTheCountdown();
};

// The number of ticks is minutes * 60 + seconds as typed. Start rewrites the fields only when the
// seconds reach a full minute, so 0:75 becomes 1:15 while "05" stays as typed until a tick
// replaces it.
void TestCountdown::countdown_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QStringList>("afterStart"); // the fields once Start has run
    QTest::addColumn<QStringList>("afterFirstTick");
    QTest::addColumn<int>("ticks"); // ticks until the alarm

    QTest::newRow("0:5") << u"0"_s << u"5"_s << QStringList{u"0"_s, u"5"_s}
                         << QStringList{u"0"_s, u"4"_s} << 5;
    QTest::newRow("1:0 borrows a minute")
        << u"1"_s << u"0"_s << QStringList{u"1"_s, u"0"_s} << QStringList{u"0"_s, u"59"_s} << 60;
    QTest::newRow("0:75 normalises")
        << u"0"_s << u"75"_s << QStringList{u"1"_s, u"15"_s} << QStringList{u"1"_s, u"14"_s} << 75;
    QTest::newRow("0:120 normalises to 2:0")
        << u"0"_s << u"120"_s << QStringList{u"2"_s, u"0"_s} << QStringList{u"1"_s, u"59"_s} << 120;
    // Minutes are not carried into hours: 90 * 60 = 5400 ticks.
    QTest::newRow("90:0 keeps its minutes") << u"90"_s << u"0"_s << QStringList{u"90"_s, u"0"_s}
                                            << QStringList{u"89"_s, u"59"_s} << 5400;
    QTest::newRow("05 shows as typed")
        << u"0"_s << u"05"_s << QStringList{u"0"_s, u"05"_s} << QStringList{u"0"_s, u"4"_s} << 5;
    QTest::newRow("+5") << u"0"_s << u"+5"_s << QStringList{u"0"_s, u"+5"_s}
                        << QStringList{u"0"_s, u"4"_s} << 5;
    QTest::newRow("blank 5") << u"0"_s << u" 5"_s << QStringList{u"0"_s, u" 5"_s}
                             << QStringList{u"0"_s, u"4"_s} << 5;
    // A leading "$" marks a hexadecimal number, so "$A" counts as 10 and the first tick shows 9.
    QTest::newRow("$A is ten") << u"0"_s << u"$A"_s << QStringList{u"0"_s, u"$A"_s}
                               << QStringList{u"0"_s, u"9"_s} << 10;
    // A tick inside a minute rewrites only the seconds, so "01" survives the step from 1 to 0. The
    // total is 60 + 1 = 61.
    QTest::newRow("minutes as typed until the boundary")
        << u"01"_s << u"1"_s << QStringList{u"01"_s, u"1"_s} << QStringList{u"01"_s, u"0"_s} << 61;
    QTest::newRow("00 seconds roll over")
        << u"1"_s << u"00"_s << QStringList{u"1"_s, u"00"_s} << QStringList{u"0"_s, u"59"_s} << 60;
}

void TestCountdown::countdown()
{
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    QFETCH(QStringList, afterStart);
    QFETCH(QStringList, afterFirstTick);
    QFETCH(int, ticks);

    ProgramFixture program;
    TForm1 *const f = Form1;
    f->Edit1->setText(minutes);
    f->Edit2->setText(seconds);
    f->StartBtn->click();
    QCOMPARE(program.messageBox.texts, QStringList());
    QCOMPARE((QStringList{f->Edit1->text(), f->Edit2->text()}), afterStart);
    QCOMPARE(stateOf(f), State::Running);
    QCOMPARE(f->ProgressBar1->maximum(), ticks);
    QCOMPARE(f->ProgressBar1->value(), 0);

    f->Timer1Timer();
    QCOMPARE((QStringList{f->Edit1->text(), f->Edit2->text()}), afterFirstTick);
    // The first tick was made above and the last is left for below: with 5 ticks the loop makes
    // the 2nd, 3rd and 4th. The state can thus be checked one tick before the alarm.
    for (int i = 2; i < ticks; ++i) {
        f->Timer1Timer();
        QCOMPARE(f->ProgressBar1->value(), i);
    }
    QCOMPARE(stateOf(f), State::Running);
    QVERIFY(!program.sound.calls.contains(longAlarm));

    f->Timer1Timer();
    QCOMPARE(stateOf(f), State::Idle);
    QCOMPARE((QStringList{f->Edit1->text(), f->Edit2->text()}), (QStringList{u"0"_s, u"0"_s}));
    QCOMPARE(f->ProgressBar1->value(), 0);
    // Comparing the whole list shows that the alarm came once and that no other sound was played
    // on the way.
    QCOMPARE(program.sound.calls, QList<SoundCall>{longAlarm});
    QVERIFY(f->TrayTimer->isActive());
}

void TestCountdown::startRefuses_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("error"); // empty: refused without a word

    QTest::newRow("0:0") << u"0"_s << u"0"_s << QString();
    QTest::newRow("negative minutes") << u"-1"_s << u"30"_s << QString();
    // Refused although the total, 60 - 1 = 59, is positive: a check of the total alone would let
    // this through.
    QTest::newRow("negative seconds") << u"1"_s << u"-1"_s << QString();
    QTest::newRow("abc minutes") << u"abc"_s << u"5"_s << u"'abc' is not a valid integer value."_s;
    QTest::newRow("abc seconds") << u"0"_s << u"abc"_s << u"'abc' is not a valid integer value."_s;
    QTest::newRow("empty seconds") << u"1"_s << QString() << u"'' is not a valid integer value."_s;
    // One more than 2147483647, the largest signed 32-bit value, so the field itself cannot be
    // read as a number.
    QTest::newRow("out of 32 bits")
        << u"0"_s << u"2147483648"_s << u"'2147483648' is not a valid integer value."_s;
    // Each field fits 32 bits, but 35791395 * 60 = 2147483700 is 53 over the limit.
    QTest::newRow("total beyond 32 bits")
        << u"35791395"_s << u"0"_s
        << u"The countdown is too long: at most 2147483647 seconds in all."_s;
    // The minutes alone give 2147483640, which still fits; adding the seconds makes 4294967287.
    // The sum must be checked before it is narrowed to 32 bits.
    QTest::newRow("total beyond 32 bits through normalising")
        << u"35791394"_s << u"2147483647"_s
        << u"The countdown is too long: at most 2147483647 seconds in all."_s;
}

void TestCountdown::startRefuses()
{
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    QFETCH(QString, error);

    ProgramFixture program;
    TForm1 *const f = Form1;
    f->Edit1->setText(minutes);
    f->Edit2->setText(seconds);
    f->StartBtn->click();
    QCOMPARE(program.messageBox.texts, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(stateOf(f), State::Idle);
    // A refused start leaves the fields as typed, so the user can correct them.
    QCOMPARE(f->Edit1->text(), minutes);
    QCOMPARE(f->Edit2->text(), seconds);
}

void TestCountdown::pauseAndStop()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->Edit2->setText(u"10"_s);
    f->StartBtn->click();
    f->Timer1Timer();
    f->PauseBtn->click();
    QCOMPARE(stateOf(f), State::Paused);
    QCOMPARE(f->Edit2->text(), u"9"_s);
    // Pausing keeps the remaining time in the tooltip, and the seconds have no leading zero.
    QCOMPARE(program.tray.toolTip, u"Quorvale - 0:9"_s);
    f->PauseBtn->click();
    QCOMPARE(stateOf(f), State::Running);
    // Paused again so that Stop is tested from the paused state, not only from a running
    // countdown.
    f->PauseBtn->click();
    f->StopBtn->click();
    QCOMPARE(stateOf(f), State::Idle);
    QCOMPARE((QStringList{f->Edit1->text(), f->Edit2->text()}), (QStringList{u"0"_s, u"0"_s}));
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
    QVERIFY(f->StartBtn->isEnabled());
}

void TestCountdown::pause_restartsThePeriod()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->Edit2->setText(u"10"_s);
    f->StartBtn->click();
    // Half a period gone: as far from the tick as from the restart, so a slow machine can
    // neither let the tick through before the pause nor blur the restart after it.
    QTRY_VERIFY(f->Timer1->remainingTime() < 500);
    const int beforePause = f->Timer1->remainingTime();
    f->PauseBtn->click();
    // The first click stops the timer and the second starts it again. With 480 ms left before,
    // about 1000 ms must be left after.
    f->PauseBtn->click();
    // The part of a second before the pause is lost: a full period lies ahead.
    const int afterPause = f->Timer1->remainingTime();
    QVERIFY2(
        afterPause > beforePause,
        qPrintable(
            u"%1 ms left before the pause, %2 ms after it"_s.arg(beforePause).arg(afterPause)));
    // The seconds are unchanged, so no tick came in between and the longer remaining time is due
    // to the restart alone.
    QCOMPARE(f->Edit2->text(), u"10"_s);
}

void TestCountdown::repeat_rearmsInTheSameEvent()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->Repeat->trigger();
    f->Loopsound1->trigger();
    f->TicksMenuItem->trigger();
    f->Edit1->setText(u"0"_s);
    // 62 seconds become 1:2 at Start, so the check after the alarm can tell the normalised values
    // from the typed 0:62.
    f->Edit2->setText(u"62"_s);
    f->StartBtn->click();
    for (int i = 0; i < 62; ++i)
        f->Timer1Timer();
    // Start's checks are not repeated: the remembered, normalised values come back.
    QCOMPARE(stateOf(f), State::Running);
    QCOMPARE((QStringList{f->Edit1->text(), f->Edit2->text()}), (QStringList{u"1"_s, u"2"_s}));
    QCOMPARE(f->ProgressBar1->maximum(), 62);
    QCOMPARE(f->ProgressBar1->value(), 0);
    // As after a click on Start, the tooltip shows no time until the first tick of the new round.
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
    const SoundCall loop{"sounds\\loop.wav", 0x0009};
    const SoundCall tick{"sounds\\tick.wav", 0x0001};
    QCOMPARE(program.sound.calls.back(), loop);
    // The next tick's sound replaces the looping alarm.
    f->Timer1Timer();
    QCOMPARE(program.sound.calls.back(), tick);
    QCOMPARE(program.sound.calls.count(loop), 1);
    // 62 ticks of the first round and one of the second: the tick that ends a round also sounds,
    // just before the alarm.
    QCOMPARE(program.sound.calls.count(tick), 63);
}

void TestCountdown::tooltip_followsTheCountdown()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
    f->Edit1->setText(u"2"_s);
    f->Edit2->setText(u"6"_s);
    f->StartBtn->click();
    // Start alone does not put the time in the tooltip; the first tick does, and by then 2:6 has
    // become 2:5.
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
    f->Timer1Timer();
    QCOMPARE(program.tray.toolTip, u"Quorvale - 2:5"_s);
    // 2:6 is 126 seconds. One tick has been made, so 125 more reach the end, where the tooltip
    // loses the time again.
    for (int i = 0; i < 125; ++i)
        f->Timer1Timer();
    QCOMPARE(program.tray.toolTip, u"Quorvale"_s);
}

QTEST_MAIN(TestCountdown)
#include "tst_countdown.moc"
