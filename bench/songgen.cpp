// Writes a song for the benchmark to play as the alarm: bench_song OUT SECONDS HEAD
//
// Stereo, 44.1 kHz, 16-bit, in the format OUT's suffix names (.flac, .wav, .ogg). Plucked notes
// of a pentatonic scale over a bass, with a little noise so that it compresses about as music
// does; the same on every run. HEAD gets the song's first ten seconds as a WAV, which the
// analysis compares with what the sink played.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kHeadSeconds = 10;

using File = std::unique_ptr<SNDFILE, int (*)(SNDFILE *)>;

File create(const std::string &path, int format)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    return File(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
}

int formatOf(const std::string &path)
{
    const std::string suffix = path.substr(path.find_last_of('.') + 1);
    if (suffix == "flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (suffix == "ogg")
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

struct Voice
{
    double frequency = 0;
    double phase = 0;
    double age = 1e9; // seconds since struck
    double pan = 0.5;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_song OUT SECONDS HEAD\n");
        return 2;
    }
    const std::string out = argv[1];
    const long seconds = std::strtol(argv[2], nullptr, 10);
    File song = create(out, formatOf(out));
    File head = create(argv[3], SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    if (!song || !head || seconds <= 0) {
        std::fprintf(stderr, "bench_song: cannot write %s or %s\n", argv[1], argv[3]);
        return 1;
    }

    constexpr double scale[] = {1.0, 9.0 / 8, 5.0 / 4, 3.0 / 2, 5.0 / 3, 2.0};
    constexpr double noteSeconds = 0.25;
    std::mt19937 random(19);
    std::uniform_int_distribution<int> degree(0, 5);
    std::normal_distribution<double> noise(0.0, 0.004);
    Voice melody;
    Voice bass;
    bass.pan = 0.5;
    std::vector<float> block(2 * kRate);
    const long frames = seconds * kRate;
    for (long done = 0; done < frames;) {
        const long n = std::min<long>(kRate, frames - done);
        for (long i = 0; i < n; ++i) {
            const long at = done + i;
            if (at % long(noteSeconds * kRate) == 0) {
                melody = {440.0 * scale[degree(random)], 0, 0, 0.3 + 0.4 * (degree(random) / 5.0)};
                if (at % long(4 * noteSeconds * kRate) == 0)
                    bass = {110.0 * scale[degree(random) % 3], 0, 0, 0.5};
            }
            double left = 0;
            double right = 0;
            for (Voice *v : {&melody, &bass}) {
                const double attack = std::min(1.0, v->age / 0.004);
                const double level = (v == &bass ? 0.25 : 0.3) * attack * std::exp(-v->age / 0.35);
                const double x = level * (std::sin(v->phase) + 0.3 * std::sin(2 * v->phase));
                left += x * (1 - v->pan);
                right += x * v->pan;
                v->phase += 2 * std::numbers::pi * v->frequency / kRate;
                v->age += 1.0 / kRate;
            }
            block[size_t(2 * i)] = float(left + noise(random));
            block[size_t(2 * i + 1)] = float(right + noise(random));
        }
        if (sf_writef_float(song.get(), block.data(), n) != n) {
            std::fprintf(stderr, "bench_song: writing %s failed\n", argv[1]);
            return 1;
        }
        if (done < long(kHeadSeconds) * kRate)
            sf_writef_float(head.get(), block.data(), n);
        done += n;
    }
    return 0;
}
