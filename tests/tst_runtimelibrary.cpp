// Opening a system library at run time: what is found is callable, and what is missing is
// named, in the fault and in the log.

#include "RuntimeLibrary.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestRuntimeLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void open_namesWhatIsMissing_data();
    void open_namesWhatIsMissing();
};

// Qt Test runs this once before the other slots. The faults are expected as info messages, which a
// logging category may have switched off.
void TestRuntimeLibrary::initTestCase()
{
    QLoggingCategory::setFilterRules(u"quorvale.library.info=true"_s);
}

// The missing function stands between two that exist, so the row also shows that a miss does not
// stop later lookups.
void TestRuntimeLibrary::open_namesWhatIsMissing_data()
{
    QTest::addColumn<QByteArray>("soname");
    QTest::addColumn<QByteArrayList>("functions");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("fault"); // empty: complete
    QTest::newRow("every function there")
        << "libc.so.6"_ba << QByteArrayList{"getpid", "getppid"} << true << QString();
    QTest::newRow("a function missing")
        << "libc.so.6"_ba << QByteArrayList{"getpid", "quorvale_no_such_function", "getppid"}
        << true << u"libc.so.6 has no function quorvale_no_such_function"_s;
    QTest::newRow("the library missing")
        << "libquorvale-no-such-library.so.0"_ba << QByteArrayList{"getpid"} << false
        << u"libquorvale-no-such-library.so.0"_s;
}

void TestRuntimeLibrary::open_namesWhatIsMissing()
{
    QFETCH(QByteArray, soname);
    QFETCH(QByteArrayList, functions);
    QFETCH(bool, opens);
    QFETCH(QString, fault);
    // Set before the library is opened, so that a message from the constructor counts too; an
    // expected message that does not come fails the test. The name is escaped because its dots
    // would otherwise match any character.
    if (!fault.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(fault)));
    RuntimeLibrary library(soname.constData());
    for (const QByteArray &name : std::as_const(functions)) {
        // Fresh for each name, so a pointer found in the last round cannot pass for this one.
        pid_t (*function)() = nullptr;
        library.resolve(name.constData(), function);
        // What a library that opened has is found, whatever is missing beside it.
        QCOMPARE(function != nullptr, opens && !name.startsWith("quorvale_"));
        // A call proves the pointer is the function asked for, not just non-null.
        if (function)
            QCOMPARE(function(), name == "getpid" ? ::getpid() : ::getppid());
    }
    QCOMPARE(library.complete(), fault.isEmpty());
    // With an empty fault this holds for any text; complete() is the check for that row.
    QVERIFY2(library.error().contains(fault), qPrintable(library.error()));
}

QTEST_GUILESS_MAIN(TestRuntimeLibrary)
#include "tst_runtimelibrary.moc"
