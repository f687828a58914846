/*
 * Drives the main form with mouse presses, key strokes, menu items and direct handler calls, then
 * compares the sound calls the program made with the expected ones. A test builds a ProgramFixture
 * first and then works on Form1; recorded calls, media names and message texts are read back
 * through the fixture. The table-driven tests turn a row of text into a sequence of actions on the
 * form. The tests of the file dialog queue their answer before they open it, because opening it
 * blocks until it closes.
 */
#include "support/AlarmMenu.h"
#include "support/Fixture.h"

#include "Unit1.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

const SoundCall click{"sounds\\click.wav", 0x0001};
const SoundCall tick{"sounds\\tick.wav", 0x0001};
const SoundCall silence{"", 0x0001};

// Calls the handler directly, so no mouse press takes place and no click is recorded. The tick
// rows of events() depend on this: they compare the whole call list without clearing it after the
// start.
void startCountdown(TForm1 *f, const QString &seconds)
{
    f->Edit1->setText(u"0"_s);
    f->Edit2->setText(seconds);
    f->StartBtnClick();
}

// The open dialog while it runs.
QFileDialog *runningDialog()
{
    // Null while no dialog exists under Form1. Callers therefore use the result only from a timer
    // that fires inside the dialog's own event loop.
    return Form1->findChild<QFileDialog *>();
}

// Answers the modal open dialog once it shows: types the name and confirms; a dialog that
// stays open is then cancelled.
void answerDialog(const QString &name, bool *stayedOpen = nullptr)
{
    // Must be queued before the action that opens the dialog, since that call returns only once
    // the dialog is closed. The captures are copies because this function has returned by the time
    // the timer fires; what stayedOpen points to must still exist then.
    QTimer::singleShot(0, Form1, [=] {
        QFileDialog *const dialog = runningDialog();
        dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(name);
        // Invoked by name because accept() is protected in QFileDialog. The call is direct, so
        // isVisible() below already shows whether the name was taken.
        QMetaObject::invokeMethod(dialog, "accept");
        if (stayedOpen)
            *stayedOpen = dialog->isVisible();
        // A refused name leaves the dialog's loop running, and the triggering call in the test
        // would never return.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Through the window, as the window system delivers it: the second press, close enough to the
// first, reaches the widget as a double-click event.
void doubleClick(QWidget *control)
{
    // The window handle exists only after the form has been shown.
    QWindow *const window = control->window()->windowHandle();
    const QPoint at = control->mapTo(control->window(), control->rect().center());
    QTest::mouseDClick(window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
}

} // namespace

// QTest runs the private slots in their order of declaration and calls a slot once for each row of
// the _data slot with the same name.
class TestSounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void events_data();
    void events();
    void click_comesBeforeTheCommand();
    void soundItems_areExclusive();
    void sounds_listedByTheirUse_data();
    void sounds_listedByTheirUse();
    void customDialog_confirmAndCancel();
    void customDialog_refusesAPathTooLongToKeep();
};

void TestSounds::initTestCase()
{
    // Points the standard per-user locations at test folders, so it has to come before the first
    // fixture.
    QStandardPaths::setTestModeEnabled(true);
}

// The event text is a small language that events() splits at single spaces: "running, press Stop
// middle" means start a countdown, then press StopBtn with the middle button. Commas stay attached
// to their words, and a new verb needs its own branch there.
void TestSounds::events_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QList<SoundCall>>("calls");

    QTest::newRow("left press on Start") << u"press Start left"_s << QList{click};
    QTest::newRow("right press on Start") << u"press Start right"_s << QList{click};
    QTest::newRow("middle press on Stop while running")
        << u"running, press Stop middle"_s << QList{click};
    QTest::newRow("left press on Pause while running")
        << u"running, press Pause left"_s << QList{click};
    QTest::newRow("double click on Start: a click for each press")
        << u"double Start"_s << QList{click, click};
    QTest::newRow("double click on Pause while running")
        << u"running, double Pause"_s << QList{click, click};
    QTest::newRow("double click on disabled Stop") << u"double Stop"_s << QList<SoundCall>{};
    QTest::newRow("press on disabled Pause") << u"press Pause left"_s << QList<SoundCall>{};
    QTest::newRow("press on disabled Stop") << u"press Stop right"_s << QList<SoundCall>{};
    QTest::newRow("Start from the keyboard") << u"key Start"_s << QList<SoundCall>{};
    QTest::newRow("tick with Ticks on") << u"tick, Ticks on"_s << QList{tick};
    QTest::newRow("tick with Ticks off") << u"tick, Ticks off"_s << QList<SoundCall>{};
    QTest::newRow("alarm: no sound") << u"complete Nosound1"_s << QList<SoundCall>{};
    QTest::newRow("alarm: short") << u"complete Shortsound1"_s
                                  << QList{SoundCall{"sounds\\short.wav", 0x0001}};
    QTest::newRow("alarm: long") << u"complete Longsound1"_s
                                 << QList{SoundCall{"sounds\\long.wav", 0x0001}};
    // The loop alarm differs from the other alarms by the additional bit 0x0008 in its flags.
    QTest::newRow("alarm: loop") << u"complete Loopsound1"_s
                                 << QList{SoundCall{"sounds\\loop.wav", 0x0009}};
    QTest::newRow("alarm: custom")
        << u"complete Custom1"_s << QList{SoundCall{"/music/ding dong.ogg", 0x0001}};
    QTest::newRow("alarm with ticks: tick then alarm")
        << u"complete Shortsound1, Ticks on"_s
        << QList{tick, SoundCall{"sounds\\short.wav", 0x0001}};
    QTest::newRow("stop-sound image") << u"click Image1"_s << QList{silence};
    QTest::newRow("close") << u"close"_s << QList{silence};
}

void TestSounds::events()
{
    QFETCH(QString, event);
    QFETCH(QList<SoundCall>, calls);

    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    // Adds the suffix of the object names: "Start" finds StartBtn.
    const auto button = [f](const QString &name) {
        return f->findChild<QPushButton *>(name + u"Btn"_s);
    };
    const auto mouse = [](const QString &name) {
        return name == u"left"_s    ? Qt::LeftButton
               : name == u"right"_s ? Qt::RightButton
                                    : Qt::MiddleButton;
    };

    const QStringList words = event.split(u' ');
    if (event.startsWith(u"running, "_s)) {
        startCountdown(f, u"30"_s);
        // Leaves only the calls caused by the mouse action below.
        program.sound.calls.clear();
        if (words[1] == u"double"_s) {
            doubleClick(button(words[2]));
        } else {
            QTest::mousePress(button(words[2]), mouse(words[3]));
            QTest::mouseRelease(button(words[2]), mouse(words[3]));
        }
    } else if (words[0] == u"press"_s) {
        QTest::mousePress(button(words[1]), mouse(words[2]));
        QTest::mouseRelease(button(words[1]), mouse(words[2]));
    } else if (words[0] == u"double"_s) {
        doubleClick(button(words[1]));
    } else if (words[0] == u"key"_s) {
        f->Edit2->setText(u"3"_s);
        button(words[1])->setFocus();
        QTest::keyClick(button(words[1]), Qt::Key_Space);
        // Proves that the key did start the countdown; otherwise the empty list expected here
        // would also match a key press that did nothing.
        QVERIFY(f->Timer1->isActive());
    } else if (words[0] == u"tick,"_s) {
        // The item toggles, so the row with ticks off leaves it alone and relies on it being off
        // at first.
        if (words[2] == u"on"_s)
            f->TicksMenuItem->trigger();
        startCountdown(f, u"30"_s);
        // Stands in for one elapsed second, without waiting for the timer.
        f->Timer1Timer();
    } else if (words[0] == u"complete"_s) {
        // Drops the comma when more words follow: "complete Shortsound1, Ticks on" gives four
        // words, and "Shortsound1," becomes "Shortsound1". With two words nothing is cut.
        const QString item = words[1].chopped(words.size() > 2 ? 1 : 0);
        if (item == u"Custom1"_s) {
            // Triggering Custom1 would open the modal dialog, so the file is set and confirmed by
            // hand.
            f->OpenSnd->SetFileName("/music/ding dong.ogg");
            bool canClose = true;
            f->OpenSndCanClose(canClose); // what confirming a file in the dialog does
        } else {
            f->findChild<QAction *>(item)->trigger();
        }
        if (words.size() > 2)
            f->TicksMenuItem->trigger();
        // With one second on the clock, a single call of the timer handler completes the
        // countdown.
        startCountdown(f, u"1"_s);
        program.sound.calls.clear();
        f->Timer1Timer();
        QVERIFY(!f->Timer1->isActive());
    } else if (event == u"click Image1"_s) {
        QTest::mouseClick(f->Image1, Qt::LeftButton);
    } else if (event == u"close"_s) {
        f->close();
    } else {
        // Ends the test here, so that a misspelt event cannot pass in a row that expects no calls.
        QFAIL("unknown event");
    }
    // Order and number count as well: the tick must precede the alarm, and a double click must
    // give exactly two clicks.
    QCOMPARE(program.sound.calls, calls);
}

void TestSounds::click_comesBeforeTheCommand()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    f->Loopsound1->trigger();
    startCountdown(f, u"1"_s);
    f->Timer1Timer();
    // The press alone plays the click, over the looping alarm; the command waits for the release.
    f->Edit2->setText(u"5"_s);
    // Press and release are sent apart, to look at the state between them.
    QTest::mousePress(f->StartBtn, Qt::LeftButton);
    QCOMPARE(program.sound.calls.back(), click);
    QVERIFY(!f->Timer1->isActive());
    QTest::mouseRelease(f->StartBtn, Qt::LeftButton);
    QVERIFY(f->Timer1->isActive());
    // Stop does not silence; the stop-sound image does.
    f->StopBtnClick();
    QCOMPARE(program.sound.calls.back(), click);
}

void TestSounds::sounds_listedByTheirUse_data()
{
    QTest::addColumn<QString>("alarm"); // the alarm sound item
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("mediaName"); // empty: by its file name
    // The click and tick rows choose no alarm, because the press and the timer call in the test
    // already play their files.
    QTest::newRow("click") << u"Nosound1"_s << "sounds\\click.wav"_ba
                           << "Click"_ba;
    QTest::newRow("tick") << u"Nosound1"_s << "sounds\\tick.wav"_ba
                          << "Tick"_ba;
    QTest::newRow("short alarm") << u"Shortsound1"_s << "sounds\\short.wav"_ba
                                 << "Alarm"_ba;
    QTest::newRow("long alarm") << u"Longsound1"_s << "sounds\\long.wav"_ba
                                << "Alarm"_ba;
    QTest::newRow("loop alarm") << u"Loopsound1"_s << "sounds\\loop.wav"_ba
                                << "Alarm"_ba;
    QTest::newRow("custom alarm") << u"Custom1"_s << "/music/ding dong.ogg"_ba << QByteArray();
}

// The desktop's mixer lists the program's own sounds by their use, a chosen file by its name.
void TestSounds::sounds_listedByTheirUse()
{
    QFETCH(QString, alarm);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, mediaName);

    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    if (alarm == u"Custom1"_s) {
        f->OpenSnd->SetFileName("/music/ding dong.ogg");
        bool canClose = true;
        f->OpenSndCanClose(canClose); // what confirming a file in the dialog does
    } else {
        f->findChild<QAction *>(alarm)->trigger();
    }
    // With ticks on, one run produces click, tick and alarm, and each row then looks at just one
    // of the files.
    f->TicksMenuItem->trigger();
    QTest::mousePress(f->StartBtn, Qt::LeftButton);
    QTest::mouseRelease(f->StartBtn, Qt::LeftButton);
    startCountdown(f, u"1"_s);
    f->Timer1Timer();
    // Checked first because value() returns an empty array for a missing key, which would look
    // like the custom row's expected result.
    QVERIFY(program.sound.mediaNames.contains(file));
    QCOMPARE(program.sound.mediaNames.value(file), mediaName);
}

void TestSounds::soundItems_areExclusive()
{
    ProgramFixture program;
    const QList<QAction *> items = alarmItems();
    // An empty list would skip the loops and pass without checking anything.
    QVERIFY(!items.isEmpty());
    for (QAction *const chosen : items) {
        chooseAlarm(chosen, program.dir.filePath(u"chosen.wav"_s));
        chooseAlarm(chosen, program.dir.filePath(u"chosen.wav"_s)); // choosing it again keeps it
        for (const QAction *const item : items)
            QVERIFY2(item->isChecked() == (item == chosen),
                     qPrintable(chosen->objectName() + u" chosen, "_s + item->objectName()));
    }
}

void TestSounds::customDialog_confirmAndCancel()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    // The program's own sounds have relative names, so the dialog must not move the current
    // directory.
    const QString cwd = QDir::currentPath();
    const QString chosen = program.dir.filePath(u"my alarm.wav"_s); // need not exist

    answerDialog(chosen);
    f->Custom1->trigger();
    QVERIFY(f->Custom1->isChecked());
    QVERIFY(!f->Longsound1->isChecked());
    QCOMPARE(f->OpenSnd->FileName(), QFile::encodeName(chosen));
    QCOMPARE(QDir::currentPath(), cwd);

    f->Shortsound1->trigger();
    QString shownAtOpen;
    // Capturing by reference works here because trigger() below returns only after this has run
    // and closed the dialog.
    QTimer::singleShot(0, f, [&] {
        shownAtOpen = runningDialog()->findChild<QLineEdit *>(u"fileNameEdit"_s)->text();
        runningDialog()->reject();
    });
    f->Custom1->trigger();
    // Cancelling changes nothing, and the dialog opened with the current file.
    QCOMPARE(shownAtOpen, u"my alarm.wav"_s);
    QVERIFY(f->Shortsound1->isChecked());
    QVERIFY(!f->Custom1->isChecked());
    QCOMPARE(f->OpenSnd->FileName(), QFile::encodeName(chosen));

    // Chosen again and cancelled: Custom... and its file stay.
    answerDialog(chosen);
    f->Custom1->trigger();
    // Cancelling while Custom1 is already the choice is a case of its own: triggering the item
    // again must not uncheck it.
    QTimer::singleShot(0, f, [] { runningDialog()->reject(); });
    f->Custom1->trigger();
    QVERIFY(f->Custom1->isChecked());
    QVERIFY(!f->Shortsound1->isChecked());
    QCOMPARE(f->OpenSnd->FileName(), QFile::encodeName(chosen));
    QCOMPARE(program.messageBox.texts, QStringList());
}

void TestSounds::customDialog_refusesAPathTooLongToKeep()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    // Under 255 characters but over 255 bytes: the options file counts bytes.
    QString folder = program.dir.path();
    // Each level adds 51 characters but, in UTF-8, 101 bytes, as this letter takes two. Three
    // levels and "/alarm.wav" make 163 characters and 313 bytes, before the temporary folder's own
    // path.
    for (int i = 0; i < 3; ++i)
        folder += u'/' + QString(50, QChar(0x0436));
    QVERIFY(QDir().mkpath(folder));
    const QString tooLong = folder + u"/alarm.wav"_s;
    // Holds while the temporary folder's path is shorter than 92 characters.
    QVERIFY(tooLong.size() < 255);
    QVERIFY(QFile::encodeName(tooLong).size() > 255);

    bool stayedOpen = false;
    answerDialog(tooLong, &stayedOpen);
    f->Custom1->trigger();
    QVERIFY(stayedOpen);
    QCOMPARE(program.messageBox.texts.size(), 1);
    QVERIFY(program.messageBox.texts[0].contains(u"too long"_s));
    // The refusal leaves the earlier choice and the empty file name as they were.
    QVERIFY(f->Longsound1->isChecked());
    QVERIFY(f->OpenSnd->FileName().isEmpty());

    // A shorter path is accepted afterwards, so the refusal has no lasting effect.
    const QString fits = program.dir.filePath(u"alarm.wav"_s);
    answerDialog(fits);
    f->Custom1->trigger();
    QVERIFY(f->Custom1->isChecked());
    QCOMPARE(f->OpenSnd->FileName(), QFile::encodeName(fits));
}

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSounds)
#include "tst_sounds.moc"
