#include "SafeSave.h"

#include "HeldSignals.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file descriptor closed at the end of its scope.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, so that an error of the close itself is seen.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct Target
{
    QByteArray path;
    std::optional<struct stat> status; // nothing: no file there yet
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.first(slash);
}

std::optional<QByteArray> linkTarget(const QByteArray &link)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length < 0 || size_t(length) >= sizeof buffer)
        return std::nullopt;
    const QByteArray target(buffer, length);
    if (target.startsWith('/'))
        return target;
    return folderOf(link) + '/' + target;
}

// The regular file that path names, through links that the user may follow; nothing when there
// is none that may be written.
std::optional<Target> resolve(const QByteArray &path)
{
    const uid_t user = ::geteuid();
    QByteArray current = path;
    // As many links as the kernel follows in one path.
    for (int links = 0; links <= 40; ++links) {
        struct stat status;
        if (::lstat(current.constData(), &status) != 0) {
            // A link that leads nowhere is not a file of the user's to create.
            if (errno == ENOENT && links == 0)
                return Target{current, std::nullopt};
            return std::nullopt;
        }
        if (S_ISREG(status.st_mode)) {
            if (links > 0 && status.st_uid != user)
                return std::nullopt;
            return Target{current, status};
        }
        if (!S_ISLNK(status.st_mode) || status.st_uid != user)
            return std::nullopt;
        const std::optional<QByteArray> next = linkTarget(current);
        if (!next)
            return std::nullopt;
        current = *next;
    }
    return std::nullopt;
}

bool mayWrite(const Target &target)
{
    // access(2) lets the superuser write any file; a file that nobody may write is read-only for
    // the superuser too.
    constexpr mode_t anyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    return (target.status->st_mode & anyWrite) &&
           ::faccessat(AT_FDCWD, target.path.constData(), W_OK, AT_EACCESS) == 0;
}

bool writeAll(int fd, QByteArrayView data, off_t at, qsizetype *written = nullptr)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, size_t(data.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (written)
        *written = done;
    return done == data.size();
}

// A new file beside the target, opened for writing; -1 when the folder does not allow one.
int createBeside(const Target &target, QByteArray *name)
{
    const QByteArray stem =
        folderOf(target.path) + "/." + target.path.sliced(target.path.lastIndexOf('/') + 1) + '-';
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Created with the mode a new file gets (the umask applies); a kept file's mode comes
        // from the file it replaces.
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

enum class Outcome { Saved, Failed, NoFolder };

Outcome replaceAtomically(const Target &target, QByteArrayView data)
{
    QByteArray temporary;
    Fd fd(createBeside(target, &temporary));
    if (!fd.valid())
        return Outcome::NoFolder;
    const bool written =
        (!target.status || ::fchmod(fd.get(), target.status->st_mode & 0777) == 0) &&
        writeAll(fd.get(), data, 0) && ::fsync(fd.get()) == 0;
    // Renamed only when every byte is on the disk: a short write must not replace the file.
    if (fd.close() && written && ::rename(temporary.constData(), target.path.constData()) == 0)
        return Outcome::Saved;
    ::unlink(temporary.constData());
    return Outcome::Failed;
}

bool writeInPlace(const Target &target, QByteArrayView data)
{
    Fd fd(::open(target.path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    // The very file that was checked, not one put in its place since.
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_dev != target.status->st_dev || status.st_ino != target.status->st_ino)
        return false;

    QByteArray previous(data.size(), '\0');
    const ssize_t kept = ::pread(fd.get(), previous.data(), size_t(previous.size()), 0);
    if (kept < 0)
        return false;
    previous.truncate(kept);
    // Room for all of it first, so that a full disk fails before any byte changes. Where the
    // file system cannot reserve room, the C library writes zeros past the end instead.
    if (status.st_size < data.size() && ::posix_fallocate(fd.get(), 0, data.size()) != 0) {
        [[maybe_unused]] const int restored = ::ftruncate(fd.get(), status.st_size);
        return false;
    }

    qsizetype written = 0;
    if (writeAll(fd.get(), data, 0, &written) && ::fsync(fd.get()) == 0) {
        if (status.st_size > data.size() && ::ftruncate(fd.get(), data.size()) != 0)
            return false;
        return fd.close();
    }
    // Whatever was overwritten is put back, and the file gets its old length again.
    writeAll(fd.get(), QByteArrayView(previous).first(std::min(written, previous.size())), 0);
    if (status.st_size < data.size() && ::ftruncate(fd.get(), status.st_size) != 0)
        return false;
    ::fsync(fd.get());
    return false;
}

} // namespace

bool saveFileSafely(const QByteArray &path, QByteArrayView data)
{
    // A signal that would end the process comes after the file is whole and no file of ours is
    // left beside it.
    const HeldSignals held;
    const std::optional<Target> target = resolve(path);
    if (!target || (target->status && !mayWrite(*target)))
        return false;
    switch (replaceAtomically(*target, data)) {
    case Outcome::Saved:
        return true;
    case Outcome::Failed:
        return false;
    case Outcome::NoFolder:
        break;
    }
    return target->status && writeInPlace(*target, data);
}
