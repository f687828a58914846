/*
 * Checks the watch that saves when the X display is lost and closes when the session manager is
 * lost. Its first callback is the save, run at once from inside the message handler when a warning
 * begins with the words of a broken X11 connection; its second is the close, run later from the
 * event loop after libICE reports an I/O error. The watch hooks into process-wide state, namely
 * the message handler, the logging rules and libICE's handler, so the tests also check that
 * messages still reach the earlier handler and that things are as before once it is destroyed.
 */
#include "SaveOnSessionEnd.h"

#include <QTest>
#include <QThread>

#include <optional>

#include <X11/ICE/ICElib.h>

using namespace Qt::StringLiterals;

class TestSaveOnSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void displayLostTwice_savesOnce();
    void displayLostOnAnotherThread_savesNothing();
    void displayLost_savesWhateverTheLoggingRules_data();
    void displayLost_savesWhateverTheLoggingRules();
    void sessionManagerLost_closesOnceFromTheEventLoop();
    void afterwards_messagesGoWhereTheyWent();
};

namespace {

// The text goes through "%s" so that a percent sign in it is not read as a format. The message
// carries the default logging category.
void emitMessage(QtMsgType type, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    switch (type) {
    case QtWarningMsg:
        qWarning("%s", bytes.constData());
        break;
    case QtInfoMsg:
        qInfo("%s", bytes.constData());
        break;
    default:
        qDebug("%s", bytes.constData());
        break;
    }
}

} // namespace

// The type is stored as int and cast back by the test. To count as a loss, a message must be a
// warning and must start with the words; having them further in, or at info level, saves nothing.
void TestSaveOnSessionEnd::message_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("saves");
    QTest::newRow("xcb: connection broke") << int(QtWarningMsg)
                                           << u"The X11 connection broke (error 1). Did the X11 "
                                              u"server die?"_s
                                           << 1;
    QTest::newRow("Xlib: connection broke")
        << int(QtWarningMsg) << u"The X11 connection broke: I/O error (code 1)"_s << 1;
    QTest::newRow("another warning") << int(QtWarningMsg) << u"QXcbConnection: XCB error: 3"_s << 0;
    QTest::newRow("the words inside another warning")
        << int(QtWarningMsg) << u"Reading: The X11 connection broke"_s << 0;
    QTest::newRow("the words as information")
        << int(QtInfoMsg) << u"The X11 connection broke (error 1)"_s << 0;
}

void TestSaveOnSessionEnd::message()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, saves);
    int runs = 0;
    const SaveOnSessionEnd watch([&] { ++runs; }, [] {});
    // The message still goes on to the handler that was there before (the test's own).
    QTest::ignoreMessage(QtMsgType(type), text.toUtf8().constData());
    emitMessage(QtMsgType(type), text);
    QCOMPARE(runs, saves);
}

void TestSaveOnSessionEnd::displayLostTwice_savesOnce()
{
    int runs = 0;
    const SaveOnSessionEnd watch([&] { ++runs; }, [] {});
    // Both messages are expected to be passed on, though the second no longer saves.
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke: I/O error (code 1)");
    qWarning("The X11 connection broke (error 1)");
    qWarning("The X11 connection broke: I/O error (code 1)");
    QCOMPARE(runs, 1);
}

void TestSaveOnSessionEnd::displayLostOnAnotherThread_savesNothing()
{
    int runs = 0;
    const SaveOnSessionEnd watch([&] { ++runs; }, [] {});
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    std::unique_ptr<QThread> thread(
        QThread::create([] { qWarning("The X11 connection broke (error 1)"); }));
    thread->start();
    // The thread has ended before runs is read, so the count needs no lock.
    QVERIFY(thread->wait(60000));
    QCOMPARE(runs, 0);
}

// "shown" says whether a warning of the default category passes the rules. The qt.qpa row does not
// match that category, and in the last row the later rule overrides the earlier one.
void TestSaveOnSessionEnd::displayLost_savesWhateverTheLoggingRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no rules") << QString() << true;
    QTest::newRow("every warning off") << u"*.warning=false"_s << false;
    QTest::newRow("the default category's warnings off") << u"default.warning=false"_s << false;
    QTest::newRow("another category's warnings off") << u"qt.qpa.*.warning=false"_s << true;
    QTest::newRow("everything off, then warnings on") << u"*=false\n*.warning=true"_s << true;
}

// Rules set before the watch and rules set while it watches: the save comes all the same, and
// the message is shown or not as the rules say, the rest of them kept.
void TestSaveOnSessionEnd::displayLost_savesWhateverTheLoggingRules()
{
    QFETCH(QString, rules);
    QFETCH(bool, shown);
    // Static because a message handler is a plain function pointer: the lambda cannot capture, but
    // it can use a static.
    static QStringList seen;
    seen.clear();
    // Installed before the watch, so that this is the handler the watch passes messages to. Qt
    // Test's own handler could not show that a message was held back.
    const QtMessageHandler testHandler = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { seen << message; });
    for (const bool rulesFirst : {true, false}) {
        seen.clear();
        int runs = 0;
        if (rulesFirst)
            QLoggingCategory::setFilterRules(rules);
        // Optional, so that the watch can be ended in the middle of the round.
        std::optional<SaveOnSessionEnd> watch(
            std::in_place, [&] { ++runs; }, [] {});
        // Setting rules makes Qt work out again what every category lets through, so switching
        // warnings on once at the start would not be enough here.
        if (!rulesFirst)
            QLoggingCategory::setFilterRules(rules);
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        // An unrelated warning must not slip past the rules just because the watch lets the loss
        // through to itself.
        qWarning("another warning");
        QCOMPARE(runs, 1);
        const QStringList expected = shown ? QStringList{u"The X11 connection broke (error 1). "
                                                         u"Did the X11 server die?"_s,
                                                         u"another warning"_s}
                                           : QStringList();
        QCOMPARE(seen, expected);
        watch.reset();
        // Afterwards the rules alone decide again.
        seen.clear();
        qWarning("a warning afterwards");
        QCOMPARE(seen, shown ? QStringList{u"a warning afterwards"_s} : QStringList());
        // The rules belong to the whole process; the second round must build its watch with none
        // set.
        QLoggingCategory::setFilterRules(QString());
    }
    // Put back after the watch has gone, since the watch puts back the handler it found.
    qInstallMessageHandler(testHandler);
}

// libICE's handler for a broken connection to the session manager: libICE calls it again at
// every read of the connection, and it must not end the process.
void TestSaveOnSessionEnd::sessionManagerLost_closesOnceFromTheEventLoop()
{
    // libICE gives out its handler only as the result of setting another, so it is read by setting
    // null and at once putting it back.
    const IceIOErrorHandler before = IceSetIOErrorHandler(nullptr);
    IceSetIOErrorHandler(before);
    int closes = 0;
    int saves = 0;
    std::optional<SaveOnSessionEnd> watch(
        std::in_place, [&] { ++saves; }, [&] { ++closes; });
    const IceIOErrorHandler handler = IceSetIOErrorHandler(nullptr);
    IceSetIOErrorHandler(handler);
    QVERIFY(handler != before);
    // Called directly, as libICE would. That the next lines run at all shows that the handler
    // returns instead of exiting.
    handler(nullptr);
    handler(nullptr);
    // Nothing may close inside the handler itself; the close waits for the event loop, which
    // QTRY_COMPARE runs.
    QCOMPARE(closes, 0);
    QTRY_COMPARE(closes, 1);
    // A second close, had the second call queued one, would get its turn here.
    QCoreApplication::processEvents();
    QCOMPARE(closes, 1);
    // Losing the session manager takes the close path; the save callback is for the lost display.
    QCOMPARE(saves, 0);
    watch.reset();
    const IceIOErrorHandler after = IceSetIOErrorHandler(nullptr);
    IceSetIOErrorHandler(after);
    QVERIFY(after == before);
}

void TestSaveOnSessionEnd::afterwards_messagesGoWhereTheyWent()
{
    int runs = 0;
    std::optional<SaveOnSessionEnd> watch(
        std::in_place, [&] { ++runs; }, [] {});
    watch.reset();
    // The message must still reach the test's handler, now without the watch between.
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    qWarning("The X11 connection broke (error 1)");
    QCOMPARE(runs, 0);
}

// An application object is needed for the event loop that delivers the close.
QTEST_MAIN(TestSaveOnSessionEnd)
#include "tst_saveonsessionend.moc"
