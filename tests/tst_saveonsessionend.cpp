#include "SaveOnSessionEnd.h"

#include <QTest>
#include <QThread>

#include <optional>

using namespace Qt::StringLiterals;

class TestSaveOnSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void displayLostTwice_savesOnce();
    void displayLostOnAnotherThread_savesNothing();
    void afterwards_messagesGoWhereTheyWent();
};

namespace {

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
    const SaveOnSessionEnd watch([&] { ++runs; });
    // The message still goes on to the handler that was there before (the test's own).
    QTest::ignoreMessage(QtMsgType(type), text.toUtf8().constData());
    emitMessage(QtMsgType(type), text);
    QCOMPARE(runs, saves);
}

void TestSaveOnSessionEnd::displayLostTwice_savesOnce()
{
    int runs = 0;
    const SaveOnSessionEnd watch([&] { ++runs; });
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke: I/O error (code 1)");
    qWarning("The X11 connection broke (error 1)");
    qWarning("The X11 connection broke: I/O error (code 1)");
    QCOMPARE(runs, 1);
}

void TestSaveOnSessionEnd::displayLostOnAnotherThread_savesNothing()
{
    int runs = 0;
    const SaveOnSessionEnd watch([&] { ++runs; });
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    std::unique_ptr<QThread> thread(
        QThread::create([] { qWarning("The X11 connection broke (error 1)"); }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QCOMPARE(runs, 0);
}

void TestSaveOnSessionEnd::afterwards_messagesGoWhereTheyWent()
{
    int runs = 0;
    std::optional<SaveOnSessionEnd> watch(std::in_place, [&] { ++runs; });
    watch.reset();
    QTest::ignoreMessage(QtWarningMsg, "The X11 connection broke (error 1)");
    qWarning("The X11 connection broke (error 1)");
    QCOMPARE(runs, 0);
}

QTEST_MAIN(TestSaveOnSessionEnd)
#include "tst_saveonsessionend.moc"
