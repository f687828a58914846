#include "SoundDecoder.h"

#include "SndfileLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

namespace {

// Scaling by 32768 keeps 16-bit files bit-exact; float files may exceed full scale or hold NaN.
void toInt16(const float *in, qint16 *out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float v = in[i] * 32768.0f;
        out[i] = std::isnan(v)    ? qint16(0)
                 : v >= 32767.0f  ? qint16(32767)
                 : v <= -32768.0f ? qint16(-32768)
                                  : qint16(std::lrint(v));
    }
}

// The format the file plays in, when the server can take it and it holds sound at all.
std::optional<SoundFormat> playableFormat(const SF_INFO &info, const SoundLimits &limits)
{
    const SoundFormat format{info.samplerate, info.channels <= 2 ? info.channels : 1};
    if (info.channels <= 0 || info.channels > limits.maxChannels ||
        info.samplerate < kMinSoundRate || info.samplerate > limits.maxSampleRate ||
        info.frames <= 0)
        return std::nullopt;
    return format;
}

// Frames decoded per call into the library: a few milliseconds of sound.
constexpr qint64 kBlockFrames = 1024;

// Files that libsndfile refused, by what identifies their content. A broken Ogg Vorbis file
// costs a few kilobytes inside libvorbis at every refusal, and a looping alarm asks for it again
// and again: a file refused once is refused again unread until it changes.
class RefusedFiles
{
public:
    bool contains(const struct stat &st)
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_files.begin(), m_files.end(),
                           [&](const Identity &file) { return file == identity(st); });
    }

    void add(const struct stat &st)
    {
        const std::lock_guard lock(m_mutex);
        m_files[m_next] = identity(st);
        m_next = (m_next + 1) % m_files.size();
    }

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        timespec changed{};

        bool operator==(const Identity &other) const
        {
            return device == other.device && inode == other.inode && size == other.size &&
                   modified.tv_sec == other.modified.tv_sec &&
                   modified.tv_nsec == other.modified.tv_nsec &&
                   changed.tv_sec == other.changed.tv_sec &&
                   changed.tv_nsec == other.changed.tv_nsec;
        }
    };

    static Identity identity(const struct stat &st)
    {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }

    std::mutex m_mutex;
    // The alarms and a custom file or two: a few are plenty.
    std::array<Identity, 8> m_files{};
    size_t m_next = 0;
};

RefusedFiles refusedFiles;

} // namespace

// libsndfile reads the descriptor that we opened and leaves closing it to us.
struct SoundFile::Handle
{
    SNDFILE *file = nullptr;
    int fd = -1;

    ~Handle()
    {
        if (file)
            sndfile().sf_close(file);
        if (fd >= 0)
            ::close(fd);
    }
};

std::unique_ptr<SoundFile> SoundFile::open(const QByteArray &path, const SoundLimits &limits)
{
    if (!sndfileLoaded())
        return nullptr;
    auto handle = std::make_unique<Handle>();
    // Opened without waiting and checked on the open file: a FIFO or a device would block in
    // open or never end, and the name may be swapped for one in between.
    handle->fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle->fd < 0)
        return nullptr;
    struct stat st
    {
    };
    if (::fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode) || refusedFiles.contains(st))
        return nullptr;
    SF_INFO info{};
    handle->file = sndfile().sf_open_fd(handle->fd, SFM_READ, &info, SF_FALSE);
    if (!handle->file) {
        refusedFiles.add(st);
        return nullptr;
    }
    const std::optional<SoundFormat> format = playableFormat(info, limits);
    if (!format)
        return nullptr;
    return std::unique_ptr<SoundFile>(
        new SoundFile(std::move(handle), *format, qint64(info.frames), info.channels));
}

SoundFile::SoundFile(std::unique_ptr<Handle> handle, SoundFormat format, qint64 frames,
                     int fileChannels)
    : m_handle(std::move(handle)), m_format(format), m_frames(frames), m_fileChannels(fileChannels),
      m_block(size_t(kBlockFrames) * size_t(fileChannels))
{
}

SoundFile::~SoundFile() = default;

qint64 SoundFile::read(qint16 *out, qint64 frames)
{
    qint64 done = 0;
    // The header's length bounds the reading too: a file may hold more than it says.
    while (done < frames && m_passRead < m_frames) {
        const qint64 want = std::min({kBlockFrames, frames - done, m_frames - m_passRead});
        const sf_count_t got = sndfile().sf_readf_float(m_handle->file, m_block.data(), want);
        if (got <= 0)
            break;
        m_passRead += got;
        qint16 *const to = out + size_t(done) * size_t(m_format.channels);
        if (m_fileChannels <= 2) {
            toInt16(m_block.data(), to, size_t(got) * size_t(m_fileChannels));
        } else {
            for (sf_count_t f = 0; f < got; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < m_fileChannels; ++c)
                    sum += m_block[size_t(f * m_fileChannels + c)];
                m_block[size_t(f)] = sum / float(m_fileChannels);
            }
            toInt16(m_block.data(), to, size_t(got));
        }
        done += got;
        if (got < want)
            break;
    }
    return done;
}

bool SoundFile::rewind()
{
    if (sndfile().sf_seek(m_handle->file, 0, SEEK_SET) != 0)
        return false;
    m_passRead = 0;
    return true;
}

std::optional<SoundFormat> soundFileFormat(const QByteArray &path, const SoundLimits &limits)
{
    const std::unique_ptr<SoundFile> file = SoundFile::open(path, limits);
    return file ? std::optional(file->format()) : std::nullopt;
}

SoundPcm defaultSound()
{
    // Two soft bell strokes, a major third down: short, and unlike any of the program's files.
    constexpr int rate = 44100;
    constexpr double length = 0.45;
    constexpr double fadeOut = 0.04;
    struct Stroke
    {
        double start;
        double frequency;
    };
    constexpr Stroke strokes[] = {{0.0, 1318.5}, {0.11, 1046.5}};
    struct Partial
    {
        double ratio;
        double level;
        double decay;
    };
    constexpr Partial partials[] = {{1.0, 1.0, 0.16}, {2.76, 0.22, 0.06}, {5.4, 0.08, 0.03}};

    const int frames = int(length * rate);
    std::vector<double> mix(size_t(frames), 0.0);
    for (const Stroke &stroke : strokes) {
        for (int i = int(stroke.start * rate); i < frames; ++i) {
            const double t = double(i) / rate - stroke.start;
            const double attack = std::min(1.0, t / 0.002);
            double v = 0.0;
            for (const Partial &p : partials)
                v += p.level * std::exp(-t / p.decay) *
                     std::sin(2.0 * std::numbers::pi * stroke.frequency * p.ratio * t);
            mix[size_t(i)] += attack * v;
        }
    }
    const double peak = std::ranges::max(mix, {}, [](double v) { return std::abs(v); });
    SoundPcm pcm;
    pcm.sampleRate = rate;
    pcm.channels = 1;
    pcm.samples.reserve(size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const double remaining = double(frames - 1 - i) / rate;
        const double fade = remaining < fadeOut
                                ? 0.5 - 0.5 * std::cos(std::numbers::pi * remaining / fadeOut)
                                : 1.0;
        pcm.samples.push_back(
            qint16(std::lrint(mix[size_t(i)] / std::abs(peak) * 0.5 * fade * 32767.0)));
    }
    return pcm;
}
