// Any bytes as a sound file the user picked: the header check and the decoding block by block, as
// the sound service does it, through a memory file. Nothing reads out of bounds, every block holds
// no more than was asked for, a pass never goes past the header's length, and the file can be read
// again from its start, as a loop does. The decoded samples go through a stream as the server
// would take them.
#include "SoundBackend.h"
#include "SoundDecoder.h"
#include "SoundStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A tiny file may claim or decode to hours of sound; a few seconds of it show how it decodes.
constexpr qint64 kMostFrames = qint64(1) << 18;

qint64 readPass(SoundFile &file, SoundStream &stream, qint64 block)
{
    const int channels = file.format().channels;
    // One frame more than asked for, to see that the decoder keeps to what it was asked.
    std::vector<qint16> buffer(std::size_t(block + 1) * std::size_t(channels), qint16(0x5a5a));
    std::vector<qint16> out(std::size_t(block) * std::size_t(channels));
    qint64 total = 0;
    while (total < kMostFrames) {
        const qint64 got = file.read(buffer.data(), block);
        check(got >= 0 && got <= block, "a block holds no more than was asked for");
        check(buffer[std::size_t(block) * std::size_t(channels)] == qint16(0x5a5a),
              "nothing written past the block");
        if (got == 0)
            break;
        total += got;
        stream.append(buffer.data(), std::size_t(got) * std::size_t(channels));
        const std::size_t bytes = stream.read(out.data(), out.size() * sizeof(qint16));
        check(bytes % (sizeof(qint16) * std::size_t(channels)) == 0, "whole frames handed out");
    }
    check(total <= file.frames(), "no pass longer than the header says");
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("sound", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (written) {
        static const SoundLimits limits = makeSoundBackend()->limits();
        const std::optional<SoundFormat> format = soundFileFormat(path, limits);
        const std::unique_ptr<SoundFile> file = SoundFile::open(path, limits);
        check(bool(format) == bool(file), "the header check and the reader agree");
        if (file) {
            check(*format == file->format(), "the same format from both");
            check(file->format().channels == 1 || file->format().channels == 2,
                  "mono or stereo out");
            check(file->frames() > 0, "a playable file holds sound");
            SoundStream stream(file->format(), false, std::chrono::microseconds(5000));
            const qint64 block = size > 0 ? 1 + data[0] % 64 * 67 : 4096;
            const qint64 first = readPass(*file, stream, block);
            if (first < kMostFrames && file->rewind())
                readPass(*file, stream, 4096);
        }
    }
    ::close(fd);
    return 0;
}
