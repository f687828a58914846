/*
 * Starts the program's window on crafted options files and checks both directions: what a stored
 * record makes the window show, and what closing the window writes back. A test typically builds
 * bytes with recordWith, hands them to a ProgramFixture, inspects the global Form1, closes it and
 * reads options.qv from the fixture's directory. The fixture has to be built before Form1 is used,
 * and the file has to be read while the fixture lives, since program.dir holds it. Expected bytes
 * come from encodeOptions itself, so these tests show that window and record agree, not where each
 * byte lies.
 */
#include "support/AlarmMenu.h"
#include "support/Fixture.h"

#include "OptionsRecord.h"
#include "Unit1.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Starts from a default record, so a case names just the fields in which it differs, and a change
// of the defaults reaches the cases without edits here.
QByteArray recordWith(const std::function<void(TOptionsRecord &)> &change)
{
    TOptionsRecord record;
    change(record);
    return encodeOptions(record);
}

QSize screenSize()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

// A file that cannot be opened gives the same empty array as an empty one. The callers compare
// with a full record, so both fail there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reader_data();
    void reader();
    void startUp_inRussian();
    void writer_savesWhatTheWindowShows();
    void closeThenStart_writesBackTheSameRecord();
    void soundFileBytes_playedAndWrittenBackAsRead_data();
    void soundFileBytes_playedAndWrittenBackAsRead();
    void soundFileBytes_confirmedInTheDialog_keptAsStored_data();
    void soundFileBytes_confirmedInTheDialog_keptAsStored();
    void storedSoundKind_readAndWritten_data();
    void storedSoundKind_readAndWritten();
    void everyAlarm_hasAStoredKindOfItsOwn();
};

void TestOptions::initTestCase()
{
    // Qt's test mode moves the standard writable locations to separate test directories, which
    // keeps the user's own settings out of the run.
    QStandardPaths::setTestModeEnabled(true);
}

void TestOptions::reader_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file at all
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("sound"); // the checked sound item
    // The bytes expected from OpenSnd, compared without any conversion to text.
    QTest::addColumn<QByteArray>("soundFile");

    // Read at run time, so that the edge rows hold on whatever screen the test runs on.
    const QSize screen = screenSize();
    QTest::newRow("no file") << QByteArray() << QPoint(0, 0) << u"Longsound1"_s << QByteArray();
    // An empty literal is not null, so unlike the row before, this one has a file, of zero bytes.
    QTest::newRow("empty file") << ""_ba << QPoint(0, 0) << u"Longsound1"_s << QByteArray();
    // One byte short of a record. Left 50 and the silent kind would show in the position and the
    // checked item if part of the record were used.
    QTest::newRow("371 bytes: no file") << recordWith([](TOptionsRecord &r) {
                                               r.Left = 50;
                                               r.SoundKind = 0;
                                           }).first(371)
                                        << QPoint(0, 0) << u"Longsound1"_s << QByteArray();
    // 372 bytes of record and 9628 of 0xff: what follows the first record must have no effect.
    QTest::newRow("10000 bytes: the first record counts")
        << recordWith([](TOptionsRecord &r) {
               r.Left = 50;
               r.Top = 60;
               r.SoundKind = 1;
           }) + QByteArray(10000 - 372, '\xff')
        << QPoint(50, 60) << u"Shortsound1"_s << QByteArray();
    // The window is expected to be 138 wide. On a screen 1920 wide the stored 1900 becomes 1920 -
    // 138 = 1782.
    QTest::newRow("off the right edge touches it") << recordWith([&](TOptionsRecord &r) {
        r.Left = screen.width() - 20;
        r.Top = 30;
    }) << QPoint(screen.width() - 138, 30) << u"Longsound1"_s
                                                   << QByteArray();
    // With a height of 42, a screen 1080 high turns the stored 1580 into 1038.
    QTest::newRow("off the bottom edge touches it") << recordWith([&](TOptionsRecord &r) {
        r.Left = 5;
        r.Top = screen.height() + 500;
    }) << QPoint(5, screen.height() - 42) << u"Longsound1"_s
                                                    << QByteArray();
    // Adding the window's size to these values overflows 32 bits: INT_MAX - 10 + 42 is 32 too
    // large. The limit has to be found without that sum.
    QTest::newRow("Left INT_MAX touches the right edge") << recordWith([](TOptionsRecord &r) {
        r.Left = std::numeric_limits<qint32>::max();
        r.Top = std::numeric_limits<qint32>::max() - 10;
    }) << QPoint(screen.width() - 138, screen.height() - 42)
                                                         << u"Longsound1"_s << QByteArray();
    QTest::newRow("Left INT_MIN becomes 0") << recordWith([](TOptionsRecord &r) {
        r.Left = std::numeric_limits<qint32>::min();
        r.Top = std::numeric_limits<qint32>::min() + 1;
    }) << QPoint(0, 0) << u"Longsound1"_s << QByteArray();
    QTest::newRow("negative position becomes 0") << recordWith([](TOptionsRecord &r) {
        r.Left = -300;
        r.Top = -1;
    }) << QPoint(0, 0) << u"Longsound1"_s << QByteArray();
    QTest::newRow("SoundKind 0") << recordWith([](TOptionsRecord &r) { r.SoundKind = 0; })
                                 << QPoint(0, 0) << u"Nosound1"_s << QByteArray();
    QTest::newRow("SoundKind 3") << recordWith([](TOptionsRecord &r) { r.SoundKind = 3; })
                                 << QPoint(0, 0) << u"Loopsound1"_s << QByteArray();
    QTest::newRow("SoundKind 4 with a path") << recordWith([](TOptionsRecord &r) {
        r.SoundKind = 4;
        r.SoundFile = QFile::encodeName(u"/home/анна/звонок.wav"_s);
    }) << QPoint(0, 0) << u"Custom1"_s << QFile::encodeName(u"/home/анна/звонок.wav"_s);
    // The kind alone decides the checked item: Custom stays checked although no file is named.
    QTest::newRow("SoundKind 4 with an empty path")
        << recordWith([](TOptionsRecord &r) { r.SoundKind = 4; }) << QPoint(0, 0) << u"Custom1"_s
        << QByteArray();
    // Kinds no alarm will have, however many come.
    QTest::newRow("SoundKind 32767 keeps Long sound and the path unused")
        << recordWith([](TOptionsRecord &r) {
               // No item has this kind, so the one checked without a file stays checked, yet the
               // path is still expected in OpenSnd.
               r.SoundKind = std::numeric_limits<qint16>::max();
               r.SoundFile = "/x.wav";
           })
        << QPoint(0, 0) << u"Longsound1"_s << "/x.wav"_ba;
    QTest::newRow("SoundKind -1 keeps Long sound")
        << recordWith([](TOptionsRecord &r) { r.SoundKind = -1; }) << QPoint(0, 0)
        << u"Longsound1"_s << QByteArray();
}

void TestOptions::reader()
{
    QFETCH(QByteArray, file);
    QFETCH(QPoint, position);
    QFETCH(QString, sound);
    QFETCH(QByteArray, soundFile);

    ProgramFixture program(file);
    TForm1 *const f = Form1;
    QCOMPARE(f->pos(), position);
    const QList<QAction *> items = alarmItems();
    // With an empty list the loop below would pass without checking anything.
    QVERIFY(!items.isEmpty());
    // Compares both ways: the expected item is checked and each other one is not.
    for (const QAction *const item : items)
        QCOMPARE(item->isChecked(), item->objectName() == sound);
    QCOMPARE(f->OpenSnd->FileName(), soundFile);
    // A short file or a value out of range must be accepted silently, without a message box at the
    // start.
    QCOMPARE(program.messageBox.texts, QStringList());
}

void TestOptions::startUp_inRussian()
{
    ProgramFixture program(recordWith([](TOptionsRecord &r) {
        r.Russian = true;
        r.OnTop = false;
        r.Ticks = true;
        r.RepeatOn = true;
        r.ProgressBar = true;
        r.UserMessageOn = true;
        r.MessageText = AnsiString::fromUnicode(u"Чай готов!"_s);
    }));
    TForm1 *const f = Form1;
    QVERIFY(f->RU->isChecked());
    QVERIFY(!f->EN->isChecked());
    QCOMPARE(f->StartBtn->text(), u"Пуск"_s);
    QCOMPARE(f->Edit1->toolTip(), u"Минуты"_s);
    QCOMPARE(f->Custom1->text(), u"Другой..."_s);
    QCOMPARE(f->ExitTMItem->text(), u"Выход"_s);
    // This tooltip is expected in English in the Russian window too.
    QCOMPARE(f->StopBtn->toolTip(), u"Reset"_s);
    QVERIFY(!f->TopItem->isChecked());
    // The menu's check mark alone would not show that the setting reached the window itself.
    QVERIFY(!f->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f->TicksMenuItem->isChecked());
    QVERIFY(f->Repeat->isChecked());
    QVERIFY(f->Progressbar2->isChecked());
    // Ten more than the 42 that the bottom edge rows of reader_data count on: the progress bar
    // adds to the height.
    QCOMPARE(f->height(), 52);
    QVERIFY(!f->ProgressBar1->isHidden());
    QVERIFY(f->Usermessage->isChecked());
    QCOMPARE(f->UserMessage.toUnicode(), u"Чай готов!"_s);
}

void TestOptions::writer_savesWhatTheWindowShows()
{
    // No bytes are given, so the window starts from the defaults. Each toggle triggered below then
    // stores the opposite of its default: Ticks and ProgressBar on, OnTop off. Repeat is not
    // touched and stays off.
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->move(140, 90);
    f->RU->trigger();
    f->Loopsound1->trigger();
    f->TicksMenuItem->trigger();
    f->TopItem->trigger();
    f->Progressbar2->trigger();
    f->UserMessage = AnsiString::fromUnicode(u"Пора!"_s);
    // setChecked() does not emit triggered(), so a handler tied to that signal stays out of it;
    // the text is set directly above.
    f->Usermessage->setChecked(true);
    f->close();

    const std::optional<TOptionsRecord> saved = loadOptions(program.dir.filePath(u"options.qv"_s));
    // A failed QVERIFY returns from the test, so the empty optional is not dereferenced below.
    QVERIFY(saved);
    QCOMPARE(saved->Left, 140);
    QCOMPARE(saved->Top, 90);
    QVERIFY(saved->Ticks);
    QVERIFY(saved->ProgressBar);
    QCOMPARE(saved->SoundKind, 3);
    QVERIFY(!saved->RepeatOn);
    QVERIFY(!saved->OnTop);
    QVERIFY(saved->Russian);
    QVERIFY(saved->UserMessageOn);
    QCOMPARE(saved->MessageText.toUnicode(), u"Пора!"_s);
    QVERIFY(saved->SoundFile.isEmpty());
}

void TestOptions::closeThenStart_writesBackTheSameRecord()
{
    // The position needs no correction on an ordinary screen, so the bytes can come back equal.
    // The & in the message marks a shortcut in Qt's menu texts and must survive here as a plain
    // character.
    const QByteArray crafted = recordWith([](TOptionsRecord &r) {
        r.Left = 77;
        r.Top = 33;
        r.Ticks = true;
        r.SoundKind = 4;
        r.SoundFile = QFile::encodeName(u"/srv/звуки/gong.flac"_s);
        r.RepeatOn = true;
        r.Russian = true;
        r.UserMessageOn = true;
        r.MessageText = AnsiString::fromUnicode(u"Проверить духовку & выключить"_s);
    });
    ProgramFixture program(crafted);
    Form1->close();
    QCOMPARE(readFile(program.dir.filePath(u"options.qv"_s)), crafted);
}

void TestOptions::soundFileBytes_playedAndWrittenBackAsRead_data()
{
    QTest::addColumn<QByteArray>("soundFile");
    QTest::newRow("code page 1251") << "\xc7\xe2\xee\xed\xee\xea.wav"_ba; // Звонок.wav
    // Bytes that break UTF-8 in several ways: 0xff and 0xfe do not occur in it, 0x80 continues
    // nothing, and 0xc3 needs a continuation byte but meets a bracket.
    QTest::newRow("invalid UTF-8") << "sounds/\xff\xfe\x80\xc3(.wav"_ba;
    QTest::newRow("UTF-8") << QFile::encodeName(u"/home/анна/звонок.wav"_s);
    // 251 bytes and the 4 of the ending make 255, the longest name the record holds.
    QTest::newRow("255 bytes of 1251") << QByteArray(251, '\xe0') + ".wav";
}

// File names are bytes: the stored ones name the file exactly, whatever they are as text.
void TestOptions::soundFileBytes_playedAndWrittenBackAsRead()
{
    QFETCH(QByteArray, soundFile);
    const QByteArray crafted = recordWith([&](TOptionsRecord &r) {
        r.SoundKind = 4;
        r.SoundFile = soundFile;
    });
    ProgramFixture program(crafted);
    TForm1 *const f = Form1;
    QVERIFY(f->Custom1->isChecked());
    QCOMPARE(f->OpenSnd->FileName(), soundFile);

    f->Edit2->setText(u"1"_s);
    // With 1 in Edit2, one direct call of Timer1Timer is enough to bring the sound, so the test
    // need not wait for a real timer.
    f->StartBtnClick();
    f->Timer1Timer();
    // value(0) gives a default entry when nothing was played, so the comparison fails instead of
    // reading outside the list.
    QCOMPARE(program.sound.calls.value(0).name, soundFile);

    f->close();
    QCOMPARE(readFile(program.dir.filePath(u"options.qv"_s)).toHex(' '), crafted.toHex(' '));
}

void TestOptions::soundFileBytes_confirmedInTheDialog_keptAsStored_data()
{
    QTest::addColumn<QByteArray>("soundFile");
    QTest::newRow("code page 1251") << "\xc7\xe2\xee\xed\xee\xea.wav"_ba; // Звонок.wav
    QTest::newRow("invalid UTF-8 in a folder") << "sounds/\xff\xfe\x80\xc3(.wav"_ba;
    QTest::newRow("255 bytes of 1251") << QByteArray(251, '\xe0') + ".wav";
}

// Custom... opened with a stored name that is not UTF-8, and the name it shows confirmed: the
// record keeps the bytes that name the file, not the replacement characters shown.
void TestOptions::soundFileBytes_confirmedInTheDialog_keptAsStored()
{
    QFETCH(QByteArray, soundFile);
    const QByteArray crafted = recordWith([&](TOptionsRecord &r) {
        r.SoundKind = 4;
        r.SoundFile = soundFile;
    });
    ProgramFixture program(crafted);
    QVERIFY(QDir().mkpath(u"sounds"_s));
    // The plain system call takes the bytes as they are, while a QString could not carry them
    // unchanged. O_EXCL makes the test fail if the file is already there.
    const int fd = ::open(soundFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    TForm1 *const f = Form1;
    bool answered = false;
    // Has to be armed before trigger(), which does not return until the dialog is closed. The
    // timer then fires in the dialog's own event loop.
    QTimer::singleShot(0, f, [&] {
        auto *const dialog = f->findChild<QFileDialog *>();
        // accept() is protected in QFileDialog, but as a slot it can be called by name.
        answered = dialog && QMetaObject::invokeMethod(dialog, "accept");
        // If accept() leaves the dialog open, rejecting it ends its event loop, so the test fails
        // instead of hanging.
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    f->Custom1->trigger();
    QVERIFY(answered);
    QVERIFY(f->Custom1->isChecked());
    QCOMPARE(program.messageBox.texts, QStringList());
    QCOMPARE(f->OpenSnd->FileName().toHex(' '), soundFile.toHex(' '));
    f->close();
    QCOMPARE(readFile(program.dir.filePath(u"options.qv"_s)).toHex(' '), crafted.toHex(' '));
}

// The numbers in the users' options files: an alarm keeps its number whatever else changes.
void TestOptions::storedSoundKind_readAndWritten_data()
{
    // The object name, which does not change with the window's language as the shown text does.
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("kind");
    QTest::newRow("no sound") << u"Nosound1"_s << 0;
    QTest::newRow("short") << u"Shortsound1"_s << 1;
    QTest::newRow("long") << u"Longsound1"_s << 2;
    QTest::newRow("loop") << u"Loopsound1"_s << 3;
    QTest::newRow("custom") << u"Custom1"_s << 4;
}

void TestOptions::storedSoundKind_readAndWritten()
{
    QFETCH(QString, item);
    QFETCH(int, kind);
    {
        ProgramFixture program(recordWith([&](TOptionsRecord &r) { r.SoundKind = qint16(kind); }));
        for (const QAction *const alarm : alarmItems())
            QCOMPARE(alarm->isChecked(), alarm->objectName() == item);
    }

    // Chosen in the menu, starting from another sound.
    ProgramFixture program(recordWith([&](TOptionsRecord &r) { r.SoundKind = kind == 2 ? 0 : 2; }));
    TForm1 *const f = Form1;
    // The start is kind 2, or 0 when 2 is the one under test, so the item cannot be checked
    // beforehand and the choice below has to change something.
    QVERIFY(!f->findChild<QAction *>(item)->isChecked());
    // Triggering Custom would open the dialog and wait for an answer, so its result is set by
    // hand.
    if (item == u"Custom1"_s) {
        f->OpenSnd->SetFileName("/music/ding dong.ogg");
        bool canClose = true;
        f->OpenSndCanClose(canClose); // what confirming a file in the dialog does
    } else {
        f->findChild<QAction *>(item)->trigger();
    }
    f->close();
    const std::optional<TOptionsRecord> saved = loadOptions(program.dir.filePath(u"options.qv"_s));
    QVERIFY(saved);
    QCOMPARE(saved->SoundKind, kind);
}

// Each alarm of the menu, chosen, is stored as a kind that no other alarm has and that brings it
// back at the next start; the harness knows every one of these kinds.
void TestOptions::everyAlarm_hasAStoredKindOfItsOwn()
{
    // Names outlive the fixture that owns the actions, so they can be looked up again in each
    // later window.
    QStringList names;
    {
        ProgramFixture program;
        for (const QAction *const item : alarmItems())
            names << item->objectName();
    }
    QVERIFY(!names.isEmpty());
    const QTemporaryDir chosen;
    QList<int> kinds;
    for (const QString &name : std::as_const(names)) {
        {
            ProgramFixture program;
            chooseAlarm(Form1->findChild<QAction *>(name), chosen.filePath(u"chosen.wav"_s));
            Form1->close();
            const std::optional<TOptionsRecord> saved =
                loadOptions(program.dir.filePath(u"options.qv"_s));
            QVERIFY(saved);
            kinds << saved->SoundKind;
        }
        // Only the kind from the first run is carried over, so it alone must bring the item back.
        ProgramFixture program(
            recordWith([&](TOptionsRecord &r) { r.SoundKind = qint16(kinds.back()); }));
        QVERIFY2(Form1->findChild<QAction *>(name)->isChecked(),
                 qPrintable(u"%1, stored as %2"_s.arg(name).arg(kinds.back())));
    }
    // Sorting puts equal kinds side by side, as adjacent_find needs, and makes the list comparable
    // with the harness's.
    std::ranges::sort(kinds);
    QVERIFY2(std::ranges::adjacent_find(kinds) == kinds.end(), "two alarms share a stored kind");

    QFile harness(QStringLiteral(QUORVALE_TESTS_DIR "/harness/options.py"));
    QVERIFY(harness.open(QIODevice::ReadOnly));
    // The multiline option lets ^ match at the start of any line. [^}]* also runs over line ends,
    // so a table spread over several lines is captured up to its first closing brace.
    const QRegularExpressionMatch table =
        QRegularExpression(u"^ALARMS = \\{([^}]*)\\}"_s, QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(harness.readAll()));
    QVERIFY2(table.hasMatch(), "no ALARMS = {...} in the harness's options.py");
    // Takes the number after each colon and ignores the keys: an entry ending in ": 3" gives 3.
    // The sorted lists then differ on a kind that is absent, extra or repeated on either side.
    QList<int> known;
    for (const QRegularExpressionMatch &entry :
         QRegularExpression(u":\\s*(-?\\d+)"_s).globalMatch(table.captured(1)))
        known << entry.captured(1).toInt();
    std::ranges::sort(known);
    QCOMPARE(known, kinds);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
