#include "SoundDecoder.h"

#include "SndfileLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// libsndfile reads the descriptor that we opened and leaves closing it to us.
struct SndFileCloser
{
    int fd = -1;
    void operator()(SNDFILE *file) const
    {
        sndfile().sf_close(file);
        ::close(fd);
    }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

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

} // namespace

namespace {

// The format the file plays in, when the server can take it and it fits the bounds.
std::optional<SoundFormat> playableFormat(const SF_INFO &info)
{
    const SoundFormat format{info.samplerate, info.channels <= 2 ? info.channels : 1};
    if (info.channels <= 0 || info.channels > kMaxSoundChannels ||
        info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate || info.frames <= 0 ||
        info.frames >
            sf_count_t(kMaxDecodedBytes / (sizeof(qint16) * std::size_t(format.channels))))
        return std::nullopt;
    return format;
}

SndFilePtr openSound(const QByteArray &path, SF_INFO &info)
{
    if (!sndfileLoaded())
        return nullptr;
    // Opened without waiting and checked on the open file: a FIFO or a device would block in
    // open or never end, and the name may be swapped for one in between.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    SNDFILE *const file = sndfile().sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return SndFilePtr(file, SndFileCloser{fd});
}

} // namespace

std::optional<SoundFormat> soundFileFormat(const QByteArray &path)
{
    SF_INFO info{};
    return openSound(path, info) ? playableFormat(info) : std::nullopt;
}

std::optional<SoundPcm> decodeSoundFile(const QByteArray &path,
                                        const std::function<bool()> &abandoned)
{
    SF_INFO info{};
    const SndFilePtr file = openSound(path, info);
    const std::optional<SoundFormat> format = file ? playableFormat(info) : std::nullopt;
    if (!format)
        return std::nullopt;

    SoundPcm pcm;
    pcm.sampleRate = format->sampleRate;
    pcm.channels = format->channels;
    pcm.samples.reserve(size_t(info.frames) * size_t(pcm.channels));

    constexpr sf_count_t blockFrames = 4096;
    std::vector<float> block(size_t(blockFrames) * size_t(info.channels));
    // The header's length bounds the reading too: a file may hold more than it says.
    for (sf_count_t total = 0; total < info.frames;) {
        if (abandoned && abandoned())
            return std::nullopt;
        const sf_count_t got = sndfile().sf_readf_float(file.get(), block.data(),
                                                        std::min(blockFrames, info.frames - total));
        if (got <= 0)
            break;
        total += got;
        const size_t done = pcm.samples.size();
        if (info.channels <= 2) {
            const size_t count = size_t(got) * size_t(info.channels);
            pcm.samples.resize(done + count);
            toInt16(block.data(), pcm.samples.data() + done, count);
        } else {
            for (sf_count_t f = 0; f < got; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < info.channels; ++c)
                    sum += block[size_t(f * info.channels + c)];
                block[size_t(f)] = sum / float(info.channels);
            }
            pcm.samples.resize(done + size_t(got));
            toInt16(block.data(), pcm.samples.data() + done, size_t(got));
        }
    }
    if (pcm.samples.empty())
        return std::nullopt;
    return pcm;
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
