/*
 * Checks which files a save clears away beside the one it writes. A leftover is a regular file
 * named as the target with a dot before it and a dash and lower-case base 36 digits after it, and
 * not locked by another process. The first test puts one entry in a temporary folder, saves, and
 * compares the whole listing; the second uses a forked process to hold the lock of a save in
 * progress, then kills it.
 */
#include "SafeSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestSafeSave : public QObject
{
    Q_OBJECT

private slots:
    void filesBeside_leftoversRemovedByTheNextSave_data();
    void filesBeside_leftoversRemovedByTheNextSave();
    void saveKilledWhileWriting_itsFileGoesAtTheNextSave();
};

namespace {

enum class Beside { File, Link, Folder };

// The file is closed on return, so no handle of the test's own is open on it when the save runs.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A process that holds the file open and locked as a save does while it writes, until it is
// killed; its pid.
pid_t holdLocked(const QString &path)
{
    // The child reports through this pipe once it has tried to lock; without the wait, the save
    // could run before the lock is held.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened in the child itself: a flock lock belongs to the open file, so it lasts until the
        // child's descriptor is closed, at the latest by its death.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        // The child must not return into the test's code, and pause() comes back after a handled
        // signal, hence the loop.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking, and ok stays '0'.
    char ok = '0';
    const bool locked = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
    if (child > 0 && !locked) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    // Also reached when fork failed, with -1.
    return child;
}

} // namespace

// Has to stand at global scope, outside the unnamed namespace; it lets Beside be a column type.
Q_DECLARE_METATYPE(Beside)

void TestSafeSave::filesBeside_leftoversRemovedByTheNextSave_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Beside>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("a save's file") << u".options.qv-3k9z0w1q"_s << Beside::File << true;
    QTest::newRow("a save's file, one digit") << u".options.qv-7"_s << Beside::File << true;
    // From here each row breaks one condition of a leftover and must survive: the digits, their
    // case, the suffix, the leading dot, the base name, or the kind of entry.
    QTest::newRow("no number") << u".options.qv-"_s << Beside::File << false;
    QTest::newRow("not base 36 as saved") << u".options.qv-3K9Z"_s << Beside::File << false;
    QTest::newRow("another suffix") << u".options.qv.bak"_s << Beside::File << false;
    QTest::newRow("not hidden") << u"options.qv-3k9z"_s << Beside::File << false;
    QTest::newRow("another file's") << u".other.qv-3k9z"_s << Beside::File << false;
    QTest::newRow("a link by that name") << u".options.qv-3k9z"_s << Beside::Link << false;
    QTest::newRow("a folder by that name") << u".options.qv-3k9z"_s << Beside::Folder << false;
}

void TestSafeSave::filesBeside_leftoversRemovedByTheNextSave()
{
    QFETCH(QString, name);
    QFETCH(Beside, kind);
    QFETCH(bool, removed);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString besidePath = dir.filePath(name);
    const QString kept = dir.filePath(u"kept"_s);
    QVERIFY(writeFile(kept, "kept"));
    switch (kind) {
    case Beside::File:
        QVERIFY(writeFile(besidePath, "half a record"));
        break;
    case Beside::Link:
        // The link points at a real file, so that following it while removing would show as the
        // loss of "kept".
        QVERIFY(QFile::link(kept, besidePath));
        break;
    case Beside::Folder:
        QVERIFY(QDir().mkdir(besidePath));
        break;
    }
    QVERIFY(saveFileSafely(QFile::encodeName(dir.filePath(u"options.qv"_s)), "the record"));
    // exists() follows a link to its target, so the link itself is asked for as well.
    QCOMPARE(QFileInfo::exists(besidePath) || QFileInfo(besidePath).isSymLink(), !removed);
    QVERIFY(QFileInfo::exists(kept));
    QStringList expected{u"kept"_s, u"options.qv"_s};
    if (!removed)
        expected << name;
    expected.sort();
    // The exact listing also catches a working file that the save left behind. Hidden is needed
    // because the names begin with a dot.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name),
             expected);
}

// A save in another process is still writing its file: that one stays. Once the process is
// killed, the file is a leftover.
void TestSafeSave::saveKilledWhileWriting_itsFileGoesAtTheNextSave()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(u"options.qv"_s);
    // The name is one that would be removed if the file were not locked, so the lock alone keeps
    // it.
    const QString beingWritten = dir.filePath(u".options.qv-5t0p"_s);
    QVERIFY(writeFile(beingWritten, "half a rec"));
    const pid_t saver = holdLocked(beingWritten);
    QVERIFY(saver > 0);
    QVERIFY(saveFileSafely(QFile::encodeName(record), "first"));
    QVERIFY(QFileInfo::exists(beingWritten));

    QCOMPARE(::kill(saver, SIGKILL), 0);
    // Waiting for the child's end makes sure its lock is gone before the next save looks.
    QCOMPARE(::waitpid(saver, nullptr, 0), saver);
    QVERIFY(saveFileSafely(QFile::encodeName(record), "second"));
    QVERIFY(!QFileInfo::exists(beingWritten));
    QFile saved(record);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), "second"_ba);
}

QTEST_GUILESS_MAIN(TestSafeSave)
#include "tst_safesave.moc"
