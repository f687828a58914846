// The committed sound files: format, length, level and clean ends.

#include <QTest>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Sound
{
    SF_INFO info{};
    std::vector<double> mono; // full scale is 1.0
    std::vector<short> raw;   // interleaved, as stored

    double seconds() const { return double(info.frames) / info.samplerate; }
};

Sound load(const QString &name)
{
    Sound sound;
    const QByteArray path = QFile::encodeName(QStringLiteral(QUORVALE_SOUNDS_DIR "/") + name);
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(
        sf_open(path.constData(), SFM_READ, &sound.info), &sf_close);
    if (!file)
        return sound;
    sound.raw.resize(size_t(sound.info.frames * sound.info.channels));
    sound.raw.resize(size_t(sf_readf_short(file.get(), sound.raw.data(), sound.info.frames) *
                            sound.info.channels));
    for (size_t i = 0; i < sound.raw.size(); i += size_t(sound.info.channels)) {
        double sum = 0;
        for (int c = 0; c < sound.info.channels; ++c)
            sum += sound.raw[i + size_t(c)];
        sound.mono.push_back(sum / sound.info.channels / 32768.0);
    }
    return sound;
}

double peakOf(const std::vector<double> &x, size_t from, size_t to)
{
    double peak = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

double rmsOf(const std::vector<double> &x, size_t from, size_t to)
{
    double sum = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

} // namespace

class TestSoundFiles : public QObject
{
    Q_OBJECT

private slots:
    void everyFile_isCleanPcmWav_data();
    void everyFile_isCleanPcmWav();
    void clickAndTick_areCrisp_data();
    void clickAndTick_areCrisp();
    void longAlarm_soundsThroughout();
    void loop_hasNoSeam();
};

void TestSoundFiles::everyFile_isCleanPcmWav_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("minSeconds");
    QTest::addColumn<double>("maxSeconds");
    QTest::addColumn<bool>("loops");
    QTest::newRow("click") << u"click.wav"_s << 0.005 << 0.1 << false;
    QTest::newRow("tick") << u"tick.wav"_s << 0.005 << 0.1 << false;
    QTest::newRow("short alarm, about half a second") << u"short.wav"_s << 0.4 << 0.6 << false;
    QTest::newRow("long alarm, about 17 s") << u"long.wav"_s << 16.0 << 18.0 << false;
    QTest::newRow("loop alarm") << u"loop.wav"_s << 0.5 << 5.0 << true;
}

void TestSoundFiles::everyFile_isCleanPcmWav()
{
    QFETCH(QString, name);
    QFETCH(double, minSeconds);
    QFETCH(double, maxSeconds);
    QFETCH(bool, loops);

    const Sound sound = load(name);
    QVERIFY2(sound.info.frames > 0, "the file does not open as audio");
    QCOMPARE(sound.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QCOMPARE(sound.info.samplerate, 44100);
    QVERIFY(sound.info.channels == 1 || sound.info.channels == 2);
    QCOMPARE(qint64(sound.mono.size()), qint64(sound.info.frames));
    QVERIFY2(sound.seconds() >= minSeconds && sound.seconds() <= maxSeconds,
             qPrintable(u"%1 s"_s.arg(sound.seconds())));

    // Loud enough to be heard, with headroom: no sample at or near full scale.
    const auto [lo, hi] = std::ranges::minmax(sound.raw);
    QVERIFY2(lo > -32000 && hi < 32000, qPrintable(u"samples reach %1..%2"_s.arg(lo).arg(hi)));
    const double peak = peakOf(sound.mono, 0, sound.mono.size());
    QVERIFY2(peak > 0.25, qPrintable(u"peak %1 of full scale"_s.arg(peak)));

    if (!loops) {
        // Faded in and out: starting or stopping on a step would click.
        const size_t ms = 44;
        QVERIFY2(peakOf(sound.mono, 0, 1) < 0.002, "first sample is not silent");
        QVERIFY2(peakOf(sound.mono, sound.mono.size() - 2 * ms, sound.mono.size()) < 0.01,
                 "the last 2 ms are not faded out");
    }
}

void TestSoundFiles::clickAndTick_areCrisp_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("click") << u"click.wav"_s;
    QTest::newRow("tick") << u"tick.wav"_s;
}

void TestSoundFiles::clickAndTick_areCrisp()
{
    QFETCH(QString, name);
    const Sound sound = load(name);
    QVERIFY(!sound.mono.empty());
    // Nearly all of the energy arrives in the first 20 ms.
    const double total =
        rmsOf(sound.mono, 0, sound.mono.size()) * std::sqrt(double(sound.mono.size()));
    const double early = rmsOf(sound.mono, 0, 882) * std::sqrt(882.0);
    QVERIFY2(early * early > 0.9 * total * total,
             qPrintable(u"%1 % of the energy in the first 20 ms"_s.arg(100 * early * early /
                                                                       (total * total))));
}

void TestSoundFiles::longAlarm_soundsThroughout()
{
    // An alarm that stops for a while before its end would be taken as over.
    const Sound sound = load(u"long.wav"_s);
    QVERIFY(!sound.mono.empty());
    const size_t window = 44100 / 4;
    const size_t end = sound.mono.size() - 44100; // the last second rings out
    for (size_t at = 0; at + window <= end; at += window) {
        const double rms = rmsOf(sound.mono, at, at + window);
        QVERIFY2(rms > 0.01,
                 qPrintable(u"quiet at %1 s (rms %2)"_s.arg(double(at) / 44100).arg(rms)));
    }
}

void TestSoundFiles::loop_hasNoSeam()
{
    const Sound sound = load(u"loop.wav"_s);
    QVERIFY(sound.mono.size() > 2);
    const std::vector<double> &x = sound.mono;
    const size_t n = x.size();
    // Across the seam, from the last samples back to the first, the waveform moves no more
    // sharply than anywhere inside the file: no step in value and none in slope.
    double largestStep = 0;
    double largestBend = 0;
    for (size_t i = 2; i < n; ++i) {
        largestStep = std::max(largestStep, std::abs(x[i] - x[i - 1]));
        largestBend = std::max(largestBend, std::abs(x[i] - 2 * x[i - 1] + x[i - 2]));
    }
    const double step = std::abs(x[0] - x[n - 1]);
    const double bend = std::abs(x[0] - 2 * x[n - 1] + x[n - 2]);
    QVERIFY2(step <= largestStep,
             qPrintable(u"seam step %1, largest inside %2"_s.arg(step).arg(largestStep)));
    QVERIFY2(bend <= largestBend,
             qPrintable(u"seam bend %1, largest inside %2"_s.arg(bend).arg(largestBend)));
    // The first play starts from silence: its first sample must not be a click either.
    QVERIFY2(std::abs(x.front()) < 0.01, qPrintable(u"first sample %1"_s.arg(x.front())));
}

QTEST_GUILESS_MAIN(TestSoundFiles)
#include "tst_soundfiles.moc"
