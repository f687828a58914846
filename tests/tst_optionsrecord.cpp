/*
 * Checks the options record without a window: its 372 bytes against a layout written out by hand,
 * and loading and saving against many states of the file system. The decode rows are run on bytes
 * in memory and again through a file, so both ways must agree. Each save case builds the state
 * that its Setup value names, assigns owners, closes the folder if needed, and takes a snapshot
 * before and after Saver calls saveOptions. That order matters: a closed folder takes no new
 * files, and the first snapshot must show the finished state. Helpers that change limits or
 * permissions undo it themselves.
 */
#include "OptionsRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// QtTest finds this by argument type when a QCOMPARE fails, and frees the returned string with
// delete[], so it must be allocated with new[]. The texts are printed as hex, which shows bytes of
// any code page and cannot contain a % that a later arg() would replace.
char *toString(const TOptionsRecord &r)
{
    return QTest::toString(
        u"{Left %1, Top %2, Ticks %3, ProgressBar %4, SoundKind %5, RepeatOn %6, OnTop %7, "
        "Russian %8, UserMessageOn %9, MessageText %10, SoundFile %11}"_s.arg(r.Left)
            .arg(r.Top)
            .arg(int(r.Ticks))
            .arg(int(r.ProgressBar))
            .arg(r.SoundKind)
            .arg(int(r.RepeatOn))
            .arg(int(r.OnTop))
            .arg(int(r.Russian))
            .arg(int(r.UserMessageOn))
            .arg(QLatin1String(r.MessageText.bytes().toHex()))
            .arg(QLatin1String(r.SoundFile.toHex())));
}

// qstrdup makes a copy because QtTest deletes this result too; a bare literal could not be freed.
char *toString(const std::optional<TOptionsRecord> &r)
{
    return r ? toString(*r) : qstrdup("nothing");
}

namespace {

// What stands at options.qv, or around it, when the record is saved.
enum class Setup {
    // The two tests for a full replacement differ only in whether something already stands at the
    // path.
    NoFile,
    OwnFile,
    // A replacement needs a new entry in the folder, so with the folder closed the existing file
    // has to be overwritten itself.
    FolderReadOnly,
    FolderReadOnlyNoFile,
    OwnLink,
    OwnLinkChain,
    OthersLink,
    LinkToOthersFile,
    DanglingLink,
    Fifo,
    Device,
    Folder,
    FolderMissing,
    ReadOnlyFile,
    WriteFails,
    WriteFailsInPlace,
    // The existing file is shorter than a record and cannot grow to full size.
    NoRoomInPlace,
};

// Left and Top take 8 bytes, two flags 2, SoundKind 2 and four flags 4, which makes 16. The
// message's 100 bytes end at 116, and the sound file's 256 end the record at 372.
constexpr qsizetype messageAt = 16;
constexpr qsizetype messageField = 100;
constexpr qsizetype soundFileAt = 116;
constexpr qsizetype soundFileField = 256;

// Overwrites without growing: at plus the size of bytes must lie within the record. The record
// comes by value, so the caller's array keeps its content and calls can be nested.
QByteArray withBytes(QByteArray record, qsizetype at, QByteArrayView bytes)
{
    std::copy(bytes.begin(), bytes.end(), record.begin() + at);
    return record;
}

// Pads a text with zeros to the full width of its field: "ab" in 100 bytes is followed by 98
// zeros. The text must not be longer than size.
QByteArray field(QByteArrayView text, qsizetype size)
{
    return text.toByteArray() + QByteArray(size - text.size(), '\0');
}

// Laid out by hand, so that a wrong offset, width or byte order shows here.
QByteArray goldenBytes()
{
    // Bytes not set below stay zero, so the comparison also demands that the encoder clears the
    // unused rest of both texts.
    QByteArray b(OptionsRecordSize, '\0');
    b = withBytes(b, 0, "\xfe\xff\xff\xff"_ba);          // Left -2
    b = withBytes(b, 4, "\x78\x56\x34\x12"_ba);          // Top 0x12345678
    b = withBytes(b, 8, "\x01\x00"_ba);                  // Ticks, ProgressBar
    // 258 is 0x0102. Swapped bytes would read as 513 and a field of one byte as 2, so either
    // mistake shows.
    b = withBytes(b, 10, "\x02\x01"_ba);                 // SoundKind 258
    b = withBytes(b, 12, "\x01\x00\x01\x01"_ba);         // RepeatOn, OnTop, Russian, UserMessageOn
    b = withBytes(b, messageAt, "\xcf\xee\xf0\xe0!"_ba); // "Пора!" in code page 1251
    b = withBytes(b, soundFileAt, "sounds/my.wav"_ba);
    return b;
}

// The same record as goldenBytes, field by field; a change to one needs the same change in the
// other.
TOptionsRecord goldenRecord()
{
    TOptionsRecord r;
    r.Left = -2;
    r.Top = 0x12345678;
    r.Ticks = true;
    r.ProgressBar = false;
    r.SoundKind = 258;
    r.RepeatOn = true;
    r.OnTop = false;
    r.Russian = true;
    r.UserMessageOn = true;
    r.MessageText = AnsiString::fromUnicode(u"Пора!"_s);
    r.SoundFile = "sounds/my.wav"_ba;
    return r;
}

// Opening for writing alone empties an existing file first, so no old tail remains.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file looks like an empty one here, and snapshot hashes it as such.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry under root with its kind, inode, owner, mode and content (a link's target), to
// show that nothing changed.
QStringList snapshot(const QString &root)
{
    QStringList entries;
    // Hidden brings in dot files, such as a temporary file left behind; System brings in FIFOs and
    // devices, which would otherwise be passed over.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        // lstat describes a link itself, not what it leads to, so a replaced link shows by its
        // inode.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            entries << path + u" gone"_s;
            continue;
        }
        QByteArray content;
        if (S_ISLNK(status.st_mode))
            content = QFile::encodeName(QFileInfo(path).symLinkTarget());
        else if (S_ISREG(status.st_mode))
            content = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex();
        // The upper bits of the mode give the kind of entry: 8 for a regular file, 10 for a link.
        // The lower twelve are the permissions, in octal. Times are left out, since reading alone
        // may change them.
        entries << u"%1 %2 ino %3 uid %4 mode %5 %6"_s.arg(QDir(root).relativeFilePath(path))
                       .arg(status.st_mode >> 12)
                       .arg(status.st_ino)
                       .arg(status.st_uid)
                       .arg(status.st_mode & 07777, 0, 8)
                       .arg(QLatin1String(content));
    }
    // A directory lists its entries in no fixed order, so two snapshots compare only once sorted.
    entries.sort();
    return entries;
}

// 0 stands for a path with nothing at it. A link gives its own inode, not its target's.
ino_t inodeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// While it lives, a write that makes a file larger than limit bytes fails with EFBIG, as on a
// full disk, instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        // The signal is ignored before the limit drops, and the destructor restores the handler
        // after raising the limit again. The other way round, a write in between could end the
        // process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Only the soft limit goes down. An unprivileged process could not raise a lowered hard
        // limit again.
        const rlimit lowered{limit, m_previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit when the first of the two is destroyed, while the other still
    // counts on it.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// The macro has to stand outside any namespace, hence the break between the two unnamed ones.
// QtTest needs both types registered for its columns.
Q_DECLARE_METATYPE(TOptionsRecord)
Q_DECLARE_METATYPE(Setup)

namespace {

// The usual number of this account on Linux, used below as user and as group.
constexpr uid_t nobody = 65534;

// lchown changes a link itself instead of its target, which the link cases need. A group of -1
// leaves the group alone.
bool changeOwner(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, gid_t(-1)) == 0;
}

// Who saves, and who the "other user" of a case is. As the superuser the kernel checks no
// permissions, so a case that needs them saves from a child process that runs as nobody.
struct Saver
{
    // True only when the test runs as the superuser and the case wants permission checks; then
    // save() forks.
    bool dropped = false;
    uid_t own = ::geteuid();
    // Stays empty without superuser rights, since files cannot be given away then; the cases that
    // need it are skipped.
    std::optional<uid_t> other;

    explicit Saver(bool unprivileged)
    {
        if (::geteuid() != 0)
            return;
        dropped = unprivileged;
        // Dropped, the files belong to nobody and the other user is the superuser. Not dropped, it
        // is the reverse.
        own = dropped ? nobody : 0;
        other = dropped ? 0 : nobody;
    }

    // Saves the record at path, with writes limited to limit bytes when one is given.
    bool save(const QString &path, const TOptionsRecord &record, std::optional<rlim_t> limit) const
    {
        if (!dropped) {
            // Left empty when no limit is given. Otherwise it lives until saveOptions has
            // returned, and its destructor lifts the limit for the rest of the test.
            std::optional<FileSizeLimit> lowered;
            if (limit)
                lowered.emplace(*limit);
            return saveOptions(path, record);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user is dropped, the process may no longer change its
            // group. The child leaves by _exit, which runs no destructors, so its copy of the
            // test's temporary directory object does not delete the directory under the parent.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(3);
            std::optional<FileSizeLimit> lowered;
            if (limit)
                lowered.emplace(*limit);
            ::_exit(saveOptions(path, record) ? 0 : 1);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // With WNOHANG, 0 means that the child still runs. After 60 seconds it is killed and the
        // save counts as failed, so a blocked saveOptions cannot hang the test.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return false;
            }
            QTest::qWait(5);
        }
        // A refused save (1), a failed change of user (3) and death by a signal all count as not
        // saved.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

} // namespace

class TestOptionsRecord : public QObject
{
    Q_OBJECT

private slots:
    void saveThenLoad_roundTrip_data();
    void saveThenLoad_roundTrip();
    void encode_goldenBytes();
    void decode_data();
    void decode();
    void encode_capsTexts_data();
    void encode_capsTexts();
    void load_notARegularFile_givesNothing();
    void save_replacesLongerFile_keepsMode();
    void save_data();
    void save();
};

void TestOptionsRecord::saveThenLoad_roundTrip_data()
{
    QTest::addColumn<TOptionsRecord>("record");

    QTest::newRow("defaults") << TOptionsRecord{};

    TOptionsRecord allOn;
    allOn.Ticks = allOn.ProgressBar = allOn.RepeatOn = allOn.OnTop = allOn.Russian =
        allOn.UserMessageOn = true;
    QTest::newRow("every flag on") << allOn;

    // One flag away from the defaults at a time, so two flags sharing a byte would show.
    const std::pair<const char *, bool TOptionsRecord::*> flags[] = {
        {"Ticks", &TOptionsRecord::Ticks},       {"ProgressBar", &TOptionsRecord::ProgressBar},
        {"RepeatOn", &TOptionsRecord::RepeatOn}, {"OnTop", &TOptionsRecord::OnTop},
        {"Russian", &TOptionsRecord::Russian},   {"UserMessageOn", &TOptionsRecord::UserMessageOn},
    };
    for (const auto &[name, flag] : flags) {
        TOptionsRecord r;
        r.*flag = !(r.*flag);
        QTest::addRow("only %s flipped", name) << r;
    }

    // Kinds that no alarm has are included: the record carries any 16-bit value, and judging it is
    // left to the window.
    for (const qint16 kind : {0, 1, 2, 3, 4, -1, 7, 32767, -32768}) {
        TOptionsRecord r;
        r.SoundKind = kind;
        QTest::addRow("SoundKind %d", kind) << r;
    }

    TOptionsRecord extremes;
    extremes.Left = std::numeric_limits<qint32>::min();
    extremes.Top = std::numeric_limits<qint32>::max();
    QTest::newRow("position at the 32-bit limits") << extremes;

    // A position off the screen must come back as it is; nothing is corrected at this level.
    TOptionsRecord offScreen;
    offScreen.Left = -40;
    offScreen.Top = 5000;
    QTest::newRow("position off the screen") << offScreen;

    TOptionsRecord russian;
    russian.Russian = true;
    russian.UserMessageOn = true;
    russian.MessageText = AnsiString::fromUnicode(u"Чайник вскипел! Ёлки, щи и съешь ещё"_s);
    QTest::newRow("Russian message in 1251") << russian;

    TOptionsRecord custom;
    custom.SoundKind = 4;
    custom.SoundFile = QFile::encodeName(u"/home/пользователь/Музыка/будильник.wav"_s);
    QTest::newRow("Cyrillic UTF-8 path") << custom;

    TOptionsRecord full;
    // 99 and 255 bytes, the longest texts that leave room for the closing zero in their fields.
    full.MessageText = AnsiString(QByteArray(MessageTextCapacity, '\xff'));
    full.SoundFile = QByteArray(SoundFileCapacity, 'p');
    QTest::newRow("texts filling their fields") << full;
}

void TestOptionsRecord::saveThenLoad_roundTrip()
{
    QFETCH(TOptionsRecord, record);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder with a Cyrillic name, so that the path's own conversion is tested along with the
    // record.
    QVERIFY(QDir(dir.path()).mkdir(u"настройки"_s));
    const QString path = dir.filePath(u"настройки/options.qv"_s);

    QVERIFY(saveOptions(path, record));
    QCOMPARE(QFileInfo(path).size(), OptionsRecordSize);
    const std::optional<TOptionsRecord> loaded = loadOptions(path);
    QVERIFY(loaded);
    QCOMPARE(*loaded, record);
}

// A round trip would still pass if encoder and decoder shared a wrong offset, so each is compared
// with the hand-made bytes separately.
void TestOptionsRecord::encode_goldenBytes()
{
    const QByteArray encoded = encodeOptions(goldenRecord());
    QCOMPARE(encoded.size(), OptionsRecordSize);
    QCOMPARE(encoded.toHex(' '), goldenBytes().toHex(' '));
    QCOMPARE(decodeOptions(goldenBytes()), std::optional(goldenRecord()));
}

void TestOptionsRecord::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<TOptionsRecord>("expected");

    const QByteArray golden = goldenBytes();
    QTest::newRow("empty file") << QByteArray() << false << TOptionsRecord{};
    // One byte short: a partial record must give nothing at all, not the fields that did arrive.
    QTest::newRow("371 bytes") << golden.first(371) << false << TOptionsRecord{};
    QTest::newRow("372 bytes") << golden << true << goldenRecord();
    QTest::newRow("10000 bytes: the first 372 count")
        << golden + QByteArray(10000 - OptionsRecordSize, '\xff') << true << goldenRecord();

    TOptionsRecord allTrue = goldenRecord();
    allTrue.Ticks = allTrue.ProgressBar = allTrue.RepeatOn = allTrue.OnTop = allTrue.Russian =
        allTrue.UserMessageOn = true;
    // Any byte other than zero counts as true. The golden bytes have 0 for ProgressBar and OnTop,
    // so those two flags change here, to 0xff and 0x02.
    QTest::newRow("flag bytes 0x7f, 0xff, 0x80, 0x02 read true")
        << withBytes(withBytes(golden, 8, "\x7f\xff"_ba), 12, "\x80\x02\x7f\x7f"_ba) << true
        << allTrue;

    TOptionsRecord kind = goldenRecord();
    kind.SoundKind = -1;
    QTest::newRow("SoundKind 0xffff is -1") << withBytes(golden, 10, "\xff\xff"_ba) << true << kind;

    TOptionsRecord junk = goldenRecord();
    junk.MessageText = AnsiString("Hi"_ba);
    junk.SoundFile = "a.wav"_ba;
    // The literals keep their inner zero and what follows it. Text after the zero must not reach
    // the decoded field.
    QTest::newRow("bytes after a text's zero are ignored")
        << withBytes(withBytes(golden, messageAt, "Hi\0junk"_ba), soundFileAt, "a.wav\0junk"_ba)
        << true << junk;

    TOptionsRecord longMessage = goldenRecord();
    longMessage.MessageText = AnsiString(QByteArray(MessageTextCapacity, 'M'));
    // Without its own bound, the read would run on from the message into the sound file at 116.
    // The hundredth byte is dropped even though it is not zero.
    QTest::newRow("message without a zero byte: 99 bytes, sound file its own")
        << withBytes(golden, messageAt, QByteArray(messageField, 'M')) << true << longMessage;

    TOptionsRecord longPath = goldenRecord();
    longPath.SoundFile = QByteArray(SoundFileCapacity, 'S');
    // The last field ends with the record, so an unbounded read here would leave the data
    // altogether.
    QTest::newRow("sound file without a zero byte: 255 bytes")
        << withBytes(golden, soundFileAt, QByteArray(soundFileField, 'S')) << true << longPath;

    TOptionsRecord empty = goldenRecord();
    empty.MessageText = {};
    empty.SoundFile = {};
    const QByteArray noMessage = withBytes(golden, messageAt, QByteArray(messageField, '\0'));
    QTest::newRow("empty texts") << withBytes(noMessage, soundFileAt,
                                              QByteArray(soundFileField, '\0'))
                                 << true << empty;
}

void TestOptionsRecord::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, decodes);
    QFETCH(TOptionsRecord, expected);
    // When a row does not decode, its expected record is mere filler and nullopt takes its place.
    const std::optional<TOptionsRecord> expectedRecord =
        decodes ? std::optional(expected) : std::nullopt;

    QCOMPARE(decodeOptions(data), expectedRecord);

    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"options.qv"_s);
    QVERIFY(writeFile(path, data));
    QCOMPARE(loadOptions(path), expectedRecord);
}

void TestOptionsRecord::encode_capsTexts_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("soundFile");
    QTest::addColumn<QByteArray>("storedMessage");
    QTest::addColumn<QByteArray>("storedSoundFile");

    const QByteArray m99(MessageTextCapacity, 'm');
    const QByteArray p255(SoundFileCapacity, 'p');
    QTest::newRow("99-byte message fits") << m99 << "a.wav"_ba << m99 << "a.wav"_ba;
    // 100 bytes would fill the field and leave no closing zero, so the last one is cut.
    QTest::newRow("100-byte message keeps 99") << m99 + 'x' << "a.wav"_ba << m99 << "a.wav"_ba;
    QTest::newRow("300-byte message keeps 99")
        << QByteArray(300, 'm') << "a.wav"_ba << m99 << "a.wav"_ba;
    QTest::newRow("zero byte ends the message") << "ab\0c"_ba
                                                << "a"_ba
                                                << "ab"_ba
                                                << "a"_ba;
    QTest::newRow("255-byte path fits") << "hi"_ba << p255 << "hi"_ba << p255;
    QTest::newRow("256-byte path keeps 255") << "hi"_ba << p255 + 'x' << "hi"_ba << p255;
    QTest::newRow("zero byte ends the path") << "hi"_ba
                                             << "a\0b"_ba
                                             << "hi"_ba
                                             << "a"_ba;
}

void TestOptionsRecord::encode_capsTexts()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, soundFile);
    QFETCH(QByteArray, storedMessage);
    QFETCH(QByteArray, storedSoundFile);

    TOptionsRecord record;
    record.MessageText = AnsiString(message);
    record.SoundFile = soundFile;
    const QByteArray encoded = encodeOptions(record);

    QCOMPARE(encoded.size(), OptionsRecordSize);
    // The whole field is compared, padding included: for "ab\0c" the c must not be left behind the
    // zero.
    QCOMPARE(encoded.sliced(messageAt, messageField), field(storedMessage, messageField));
    QCOMPARE(encoded.sliced(soundFileAt, soundFileField), field(storedSoundFile, soundFileField));
    const std::optional<TOptionsRecord> decoded = decodeOptions(encoded);
    QVERIFY(decoded);
    QCOMPARE(decoded->MessageText.bytes(), storedMessage);
    QCOMPARE(decoded->SoundFile, storedSoundFile);
    // Once capped, a record is stable: encoding what was decoded gives the same bytes again.
    QCOMPARE(encodeOptions(*decoded), encoded);
}

void TestOptionsRecord::load_notARegularFile_givesNothing()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::optional<TOptionsRecord> nothing;
    QCOMPARE(loadOptions(dir.filePath(u"missing.qv"_s)), nothing);

    const QString folder = dir.filePath(u"folder.qv"_s);
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(loadOptions(folder), nothing);

    // A pipe with a whole record waiting in it: refused without reading, so an empty pipe
    // could not hold up the start either. Reading it would block while this end is open.
    const QString pipe = dir.filePath(u"pipe.qv"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not wait for another end, so the test
    // can fill the pipe alone.
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const QByteArray record = encodeOptions(goldenRecord());
    QCOMPARE(::write(fd, record.constData(), record.size()), record.size());
    // Runs in a thread of its own, so that a load that blocks can be noticed after five seconds.
    auto loaded = std::async(std::launch::async, [pipe] { return loadOptions(pipe); });
    const bool finished = loaded.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The pipe is closed before the result is checked. The future's destructor waits for its
    // thread, so a blocked load must first be released by the end of the data. The guard is
    // dismissed to keep it from closing the descriptor a second time.
    closeFd.dismiss();
    ::close(fd);
    QVERIFY2(finished, "loadOptions blocked on a pipe");
    QCOMPARE(loaded.get(), nothing);
}

void TestOptionsRecord::save_replacesLongerFile_keepsMode()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"options.qv"_s);
    // Much longer than a record, so a tail left from the old file would show in the comparison
    // below.
    QVERIFY(writeFile(path, QByteArray(10000, '\xee')));
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, mode));

    QVERIFY(saveOptions(path, goldenRecord()));
    QCOMPARE(readFile(path), goldenBytes());
    // The "user" bits say what this process may do, not what the file allows.
    const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QCOMPARE(QFileInfo(path).permissions() & ~userBits, mode);
    // Hidden entries are listed too, so a temporary file left beside the options would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"options.qv"_s});
}

void TestOptionsRecord::save_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("unprivileged"); // the kernel's permission checks must apply
    QTest::addColumn<QString>("written");   // where the record lands; empty: nothing is saved
    QTest::addColumn<bool>("inPlace");      // the file keeps its inode

    QTest::newRow("no file: created") << Setup::NoFile << false << u"program/options.qv"_s << false;
    QTest::newRow("own file: replaced")
        << Setup::OwnFile << false << u"program/options.qv"_s << false;
    // The one row where the inode must stay: with the folder closed no new file can take the old
    // one's place.
    QTest::newRow("folder read-only, file writable: written in place")
        << Setup::FolderReadOnly << true << u"program/options.qv"_s << true;
    QTest::newRow("folder read-only, no file: nothing")
        << Setup::FolderReadOnlyNoFile << true << QString() << false;
    QTest::newRow("own link: its target written, the link kept")
        << Setup::OwnLink << false << u"elsewhere/real.qv"_s << false;
    QTest::newRow("own link to an own link: the last target written")
        << Setup::OwnLinkChain << false << u"elsewhere/real.qv"_s << false;
    // Only the link's folder is closed. The target's folder still takes new files, so the target
    // is replaced and not overwritten.
    QTest::newRow("own link in a read-only folder: its target written")
        << Setup::OwnLink << true << u"elsewhere/real.qv"_s << false;
    QTest::newRow("another user's link: untouched")
        << Setup::OthersLink << false << QString() << false;
    QTest::newRow("another user's link, saved unprivileged: untouched")
        << Setup::OthersLink << true << QString() << false;
    QTest::newRow("own link to another user's file: untouched")
        << Setup::LinkToOthersFile << false << QString() << false;
    QTest::newRow("link that leads nowhere: untouched")
        << Setup::DanglingLink << false << QString() << false;
    QTest::newRow("FIFO: untouched") << Setup::Fifo << false << QString() << false;
    QTest::newRow("device: untouched") << Setup::Device << false << QString() << false;
    QTest::newRow("folder: untouched") << Setup::Folder << false << QString() << false;
    QTest::newRow("folder missing: nothing") << Setup::FolderMissing << false << QString() << false;
    QTest::newRow("read-only file: untouched")
        << Setup::ReadOnlyFile << false << QString() << false;
    QTest::newRow("read-only file, saved unprivileged: untouched")
        << Setup::ReadOnlyFile << true << QString() << false;
    QTest::newRow("write fails halfway, as on a full disk: untouched")
        << Setup::WriteFails << false << QString() << false;
    QTest::newRow("write in place fails halfway: the old bytes stay")
        << Setup::WriteFailsInPlace << true << QString() << false;
    QTest::newRow("no room to write a shorter file in place: untouched")
        << Setup::NoRoomInPlace << true << QString() << false;
}

void TestOptionsRecord::save()
{
    QFETCH(Setup, setup);
    QFETCH(bool, unprivileged);
    QFETCH(QString, written);
    QFETCH(bool, inPlace);

    // Built first, because its own and other users decide who gets the files below.
    const Saver saver(unprivileged);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Open to the unprivileged saver; what it may do is set below.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther));
    const QString folder = dir.filePath(u"program"_s);
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir().mkdir(elsewhere));
    QString path = folder + u"/options.qv"_s;
    const QString real = elsewhere + u"/real.qv"_s;
    // Differs from the record saved later, so any write to the file shows in its hash.
    const QByteArray previous = encodeOptions(goldenRecord());
    QStringList othersPaths;
    bool readOnlyFolder = false;
    std::optional<rlim_t> limit;

    const auto link = [](const QString &target, const QString &at) {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(at).constData()) == 0;
    };
    switch (setup) {
    case Setup::NoFile:
        break;
    case Setup::OwnFile:
        QVERIFY(writeFile(path, previous));
        break;
    case Setup::FolderReadOnly:
        // Longer than a record, so writing in place also has to cut the file down to 372 bytes.
        QVERIFY(writeFile(path, QByteArray(10000, '\xee')));
        readOnlyFolder = true;
        break;
    case Setup::FolderReadOnlyNoFile:
        readOnlyFolder = true;
        break;
    case Setup::OwnLink:
        QVERIFY(writeFile(real, previous));
        // A relative target counts from the folder that holds the link, not from the current
        // directory.
        QVERIFY(link(u"../elsewhere/real.qv"_s, path));
        // This setup serves two rows, and only the unprivileged one is hindered by a closed
        // folder.
        readOnlyFolder = unprivileged;
        break;
    case Setup::OwnLinkChain:
        QVERIFY(writeFile(real, previous));
        QVERIFY(link(real, elsewhere + u"/middle.qv"_s));
        QVERIFY(link(u"../elsewhere/middle.qv"_s, path));
        break;
    case Setup::OthersLink:
        QVERIFY(writeFile(real, previous));
        QVERIFY(link(real, path));
        othersPaths << path;
        break;
    case Setup::LinkToOthersFile:
        QVERIFY(writeFile(real, previous));
        QVERIFY(link(real, path));
        othersPaths << real;
        break;
    case Setup::DanglingLink:
        QVERIFY(link(elsewhere + u"/missing.qv"_s, path));
        break;
    case Setup::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        break;
    case Setup::Device:
        // The same device as /dev/null.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device nodes can be made here");
        break;
    case Setup::Folder:
        QVERIFY(QDir().mkdir(path));
        // A file inside, so that any change to the folder's content would show in the snapshot.
        QVERIFY(writeFile(path + u"/inside"_s, previous));
        break;
    case Setup::FolderMissing:
        path = folder + u"/missing/options.qv"_s;
        break;
    case Setup::ReadOnlyFile:
        QVERIFY(writeFile(path, previous));
        // The superuser could write here in spite of the mode, so in the row saved without
        // dropping rights the refusal has to come from looking at the mode itself.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        break;
    case Setup::WriteFails:
        QVERIFY(writeFile(path, previous));
        // Less than a record's 372 bytes, so writing stops partway.
        limit = 100;
        break;
    case Setup::WriteFailsInPlace:
        QVERIFY(writeFile(path, previous));
        readOnlyFolder = true;
        // Here the old file itself is being overwritten when the write fails, and the snapshot's
        // hash shows whether any of its bytes stayed changed.
        limit = 100;
        break;
    case Setup::NoRoomInPlace:
        // The file has 100 bytes and may grow to 200, but the record needs 372.
        QVERIFY(writeFile(path, previous.first(100)));
        readOnlyFolder = true;
        limit = 200;
        break;
    }

    if (!othersPaths.isEmpty() && !saver.other)
        QSKIP("only the superuser can give a file to another user");
    // Everything goes to the saver first, and the paths in othersPaths are given away afterwards;
    // the other order would take them back. The top directory is not among the entries, which is
    // why its permissions were opened above.
    QDirIterator all(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                     QDirIterator::Subdirectories);
    while (all.hasNext())
        QVERIFY(changeOwner(all.next(), saver.own));
    for (const QString &others : std::as_const(othersPaths))
        QVERIFY(changeOwner(others, *saver.other));
    const QFile::Permissions folderMode = QFileInfo(folder).permissions();
    // Declared after dir and so run before dir's destructor, which could not empty a folder that
    // is still closed.
    const auto restoreFolder = qScopeGuard([&] { QFile::setPermissions(folder, folderMode); });
    if (readOnlyFolder)
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));

    const QString target = written.isEmpty() ? QString() : dir.filePath(written);
    // Taken before saving. For a file that does not exist yet it is 0, so a newly created one
    // counts as not in place.
    const ino_t inodeBefore = target.isEmpty() ? 0 : inodeOf(target);
    QStringList before = snapshot(dir.path());
    TOptionsRecord record;
    record.MessageText = AnsiString("new"_ba);

    const bool saved = saver.save(path, record, limit);

    QStringList after = snapshot(dir.path());
    // A refusal must be reported as well as harmless: the result is false, and inodes, owners,
    // modes and contents are all as before.
    if (written.isEmpty()) {
        QVERIFY(!saved);
        QCOMPARE(after, before);
        return;
    }
    QVERIFY(saved);
    QCOMPARE(readFile(target).toHex(' '), encodeOptions(record).toHex(' '));
    QCOMPARE(inodeOf(target) == inodeBefore, inPlace);
    // Nothing else changed, a link least of all.
    const auto notTarget = [&](const QString &entry) { return !entry.startsWith(written + u' '); };
    // The target's own entry is taken out of both lists. The space after the name matters: a
    // leftover such as "program/options.qv.tmp" does not match and would still show.
    before.removeIf([&](const QString &e) { return !notTarget(e); });
    after.removeIf([&](const QString &e) { return !notTarget(e); });
    QCOMPARE(after, before);
}

// Needs no display: a plain core application is enough, and its event loop serves the qWait in
// Saver.
QTEST_GUILESS_MAIN(TestOptionsRecord)
#include "tst_optionsrecord.moc"
