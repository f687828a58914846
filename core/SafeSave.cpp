#include "SafeSave.h"

#include "HeldSignals.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    int release() { return std::exchange(m_fd, -1); }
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

// The names of the files written beside the target before they replace it: ".NAME-" and a
// number in base 36.
QByteArray temporaryStem(const Target &target)
{
    return "." + target.path.sliced(target.path.lastIndexOf('/') + 1) + '-';
}

bool isTemporaryName(const QByteArray &name, const QByteArray &stem)
{
    if (!name.startsWith(stem) || name.size() == stem.size())
        return false;
    return std::all_of(name.begin() + stem.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary file is locked for as long as a save writes it; one that nobody holds was left by
// a save that was cut short (killed, or the power lost) and is removed. The lock is taken and
// the name checked again under it, so a file that a save has only just created is never taken
// for a leftover.
void removeLeftovers(const Target &target)
{
    const QByteArray folder = folderOf(target.path);
    const QByteArray stem = temporaryStem(target);
    DIR *const dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const uid_t user = ::geteuid();
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryName(name, stem))
            continue;
        const Fd fd(::openat(::dirfd(dir), name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held, named;
        if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            held.st_uid != user || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(::dirfd(dir), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, named))
            ::unlinkat(::dirfd(dir), name.constData(), 0);
    }
    ::closedir(dir);
}

// A new file beside the target, opened for writing and locked while it is written; -1 when the
// folder does not allow one.
int createBeside(const Target &target, QByteArray *name)
{
    const QByteArray stem = folderOf(target.path) + '/' + temporaryStem(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Created with the mode a new file gets (the umask applies); a kept file's mode comes
        // from the file it replaces.
        Fd fd(::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        struct stat held, named;
        if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &held) != 0)
            return -1;
        // Still ours: another save may have taken it for a leftover before the lock.
        if (::lstat(name->constData(), &named) == 0 && sameFile(held, named))
            return fd.release();
    }
    return -1;
}

// The folder's new entry on the disk too: after a power loss the name leads to the new file,
// not back to the previous one.
void syncFolder(const QByteArray &path)
{
    const Fd folder(::open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

enum class Outcome { Saved, Failed, NoFolder };

Outcome replaceAtomically(const Target &target, QByteArrayView data)
{
    QByteArray temporary;
    Fd fd(createBeside(target, &temporary));
    if (!fd.valid())
        return Outcome::NoFolder;
    // The lock lives on in a copy of the descriptor until the file has its name.
    const Fd lock(::dup(fd.get()));
    const bool written =
        lock.valid() &&
        (!target.status || ::fchmod(fd.get(), target.status->st_mode & 0777) == 0) &&
        writeAll(fd.get(), data, 0) && ::fsync(fd.get()) == 0;
    // Renamed only when every byte is on the disk: a short write must not replace the file.
    if (fd.close() && written && ::rename(temporary.constData(), target.path.constData()) == 0) {
        syncFolder(target.path);
        return Outcome::Saved;
    }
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
    removeLeftovers(*target);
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
