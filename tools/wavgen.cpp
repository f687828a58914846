// Writes the program's sound files: wavgen OUTPUT_DIR
//
// Every sound is synthesised from struck, exponentially decaying partials, so the output is the
// same on every run and machine. 16-bit PCM, 44100 Hz, mono.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Partial
{
    double ratio;
    double level;
    double decay; // seconds to fall by 1/e
};

// A signal of fixed length. A looped one is circular: what runs past the end continues at the
// start, so the file is one period of an endlessly repeated pattern and has no seam.
struct Signal
{
    std::vector<double> samples;
    bool circular = false;

    explicit Signal(double seconds, bool loop = false)
        : samples(size_t(std::lround(seconds * kRate)), 0.0), circular(loop)
    {
    }

    void add(long index, double value)
    {
        const long n = long(samples.size());
        if (circular)
            samples[size_t(((index % n) + n) % n)] += value;
        else if (index >= 0 && index < n)
            samples[size_t(index)] += value;
    }
};

double noteFrequency(int semitonesFromA4)
{
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// One struck note; it rings until every partial has fallen below -100 dB.
void strike(Signal &signal, double start, double frequency, double gain,
            std::span<const Partial> timbre, double attack = 0.003)
{
    double longest = 0.0;
    for (const Partial &p : timbre)
        longest = std::max(longest, p.decay);
    const long first = std::lround(start * kRate);
    const long count = std::lround(longest * std::log(1e5) * kRate);
    for (long i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (const Partial &p : timbre)
            v += p.level * std::exp(-t / p.decay) *
                 std::sin(2.0 * std::numbers::pi * frequency * p.ratio * t);
        const double rise = t < attack ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / attack) : 1.0;
        signal.add(first + i, gain * rise * v);
    }
}

// A short burst of decaying noise: the "contact" of a click or tick. Fixed seed, so the files
// never change between runs.
void burst(Signal &signal, double decay, double gain, std::uint32_t seed)
{
    std::minstd_rand noise(seed);
    const long count = std::lround(decay * std::log(1e5) * kRate);
    for (long i = 0; i < count; ++i) {
        const double white =
            double(noise() - noise.min()) / double(noise.max() - noise.min()) * 2.0 - 1.0;
        signal.add(i, gain * std::exp(-double(i) / kRate / decay) * white);
    }
}

void normalise(Signal &signal, double peak)
{
    double highest = 0.0;
    for (const double v : signal.samples)
        highest = std::max(highest, std::abs(v));
    for (double &v : signal.samples)
        v *= peak / highest;
}

// Raised-cosine fades, so neither end of a sound that plays once starts or stops with a step.
void fadeEnds(Signal &signal, double fadeIn, double fadeOut)
{
    const size_t n = signal.samples.size();
    const size_t in = size_t(fadeIn * kRate);
    const size_t out = size_t(fadeOut * kRate);
    for (size_t i = 0; i < in && i < n; ++i)
        signal.samples[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(in));
    for (size_t i = 0; i < out && i < n; ++i)
        signal.samples[n - 1 - i] *=
            0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(out));
}

bool writeWav(const std::string &path, const Signal &signal)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "wavgen: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    std::vector<short> pcm;
    pcm.reserve(signal.samples.size());
    for (const double v : signal.samples)
        pcm.push_back(short(std::lrint(std::clamp(v, -1.0, 1.0) * 32767.0)));
    const bool ok =
        sf_write_short(file, pcm.data(), sf_count_t(pcm.size())) == sf_count_t(pcm.size());
    sf_close(file);
    if (!ok)
        std::fprintf(stderr, "wavgen: %s: write failed\n", path.c_str());
    return ok;
}

// A button click: a bright, very short snap.
Signal click()
{
    constexpr Partial snap[] = {{1.0, 1.0, 0.0025}, {1.83, 0.6, 0.0018}, {0.52, 0.35, 0.004}};
    Signal s(0.030);
    burst(s, 0.0008, 0.5, 7);
    strike(s, 0.0, 3200.0, 1.0, snap, 0.0003);
    normalise(s, 0.5);
    fadeEnds(s, 0.0003, 0.005);
    return s;
}

// A clock tick: lower and woodier than the click, so the two are told apart.
Signal tick()
{
    constexpr Partial wood[] = {{1.0, 1.0, 0.006}, {2.02, 0.45, 0.003}, {0.5, 0.5, 0.009}};
    Signal s(0.045);
    burst(s, 0.0006, 0.4, 11);
    strike(s, 0.0, 1250.0, 1.0, wood, 0.0004);
    normalise(s, 0.45);
    fadeEnds(s, 0.0004, 0.008);
    return s;
}

constexpr Partial kMarimba[] = {
    {1.0, 1.0, 0.35}, {2.0, 0.30, 0.16}, {3.0, 0.10, 0.08}, {4.2, 0.05, 0.03}};
constexpr Partial kBell[] = {
    {1.0, 1.0, 0.18}, {2.0, 0.35, 0.10}, {3.0, 0.12, 0.05}, {5.4, 0.04, 0.02}};
constexpr Partial kPad[] = {{1.0, 1.0, 1.2}, {2.0, 0.25, 0.6}};

// The short alarm: a quick rising C major arpeggio, half a second.
Signal shortAlarm()
{
    Signal s(0.5);
    const int notes[] = {3, 7, 10, 15}; // C5 E5 G5 C6 above A4
    for (int i = 0; i < 4; ++i)
        strike(s, 0.07 * i, noteFrequency(notes[i] + 12), 1.0, kBell);
    normalise(s, 0.7);
    fadeEnds(s, 0.001, 0.12);
    return s;
}

// The long alarm: eight two-second phrases of a marimba tune over soft low notes, growing a
// little louder phrase by phrase, then a closing chord that rings out; 17 s.
Signal longAlarm()
{
    struct Phrase
    {
        int melody[5]; // semitones from A4; the fifth note is held
        int bass;
    };
    constexpr Phrase phrases[] = {{{3, 7, 10, 7, 3}, -21},    {{5, 8, 12, 8, 5}, -19},
                                  {{7, 10, 15, 10, 7}, -17},  {{5, 10, 14, 10, 15}, -14},
                                  {{3, 7, 10, 15, 10}, -21},  {{5, 8, 12, 17, 12}, -19},
                                  {{7, 10, 15, 19, 15}, -17}, {{10, 14, 17, 22, 15}, -14}};
    constexpr double beat = 0.25;
    Signal s(17.0);
    for (int p = 0; p < 8; ++p) {
        const double start = 2.0 * p;
        const double gain = 0.6 + 0.4 * p / 7.0;
        for (int n = 0; n < 5; ++n)
            strike(s, start + beat * n, noteFrequency(phrases[p].melody[n] + 12), gain, kMarimba);
        strike(s, start, noteFrequency(phrases[p].bass + 12), 0.35 * gain, kPad);
    }
    for (const int note : {3, 7, 10, 15})
        strike(s, 16.0, noteFrequency(note + 12), 0.5, kBell);
    strike(s, 16.0, noteFrequency(-21 + 12), 0.35, kPad);
    normalise(s, 0.7);
    fadeEnds(s, 0.001, 0.6);
    return s;
}

// The looping alarm: two bursts of four alternating bell strokes, then a pause, 1.6 s a
// period. Rendered circularly, so the tails that cross the end are the start's, sample for
// sample, and the loop has no seam.
Signal loopAlarm()
{
    // Shorter than the other bells, so the pause lets the strokes die away before the seam.
    constexpr Partial ring[] = {
        {1.0, 1.0, 0.12}, {2.0, 0.35, 0.07}, {3.0, 0.12, 0.04}, {5.4, 0.04, 0.02}};
    Signal s(1.6, true);
    const int notes[] = {10, 15}; // G5 and C6, in semitones from A4
    for (int group = 0; group < 2; ++group) {
        for (int i = 0; i < 4; ++i)
            strike(s, 0.6 * group + 0.12 * i, noteFrequency(notes[i % 2]), 1.0, ring);
    }
    normalise(s, 0.6);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wavgen OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    ok &= writeWav(dir + "/click.wav", click());
    ok &= writeWav(dir + "/tick.wav", tick());
    ok &= writeWav(dir + "/short.wav", shortAlarm());
    ok &= writeWav(dir + "/long.wav", longAlarm());
    ok &= writeWav(dir + "/loop.wav", loopAlarm());
    return ok ? 0 : 1;
}
