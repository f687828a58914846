// The sounds the program plays, found by playing them: every click, tick and alarm of the menu
// plays a file of the program folder that decodes, the folder holds the build's list of sounds
// and no other, each file is clean and as long as its caption says, and the documents name
// them all.

#include "support/AlarmMenu.h"
#include "support/Fixture.h"

#include "SoundBackend.h"
#include "SoundDecoder.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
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

const QString ProgramDir = QStringLiteral(QUORVALE_PROGRAM_DIR);

// QUORVALE_SOUNDS of the build, sorted.
QStringList listedSounds()
{
    QStringList names = QStringLiteral(QUORVALE_SOUND_LIST).split(u' ', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

QStringList sortedOnce(QStringList names)
{
    names.sort();
    names.removeDuplicates();
    return names;
}

// The file a name that the program plays stands for, from the program folder: "\\" is its path
// separator.
QString inProgramFolder(const QByteArray &played)
{
    return ProgramDir + u'/' + QString::fromLocal8Bit(played).replace(u'\\', u'/');
}

Sound load(const QString &fileName)
{
    Sound sound;
    const QByteArray path = QFile::encodeName(fileName);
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

// A sound the program plays by itself, and what played it.
struct Played
{
    QByteArray name; // as the program names it to the sound service
    bool loops = false;
    QString caption; // of the alarm's menu item; empty for the click and the tick
};

// Plays every sound of the program once: a button's click, a tick, and each alarm of the menu
// at the end of a countdown. A file the user chose is not the program's and is left out.
QList<Played> playEverySound()
{
    ProgramFixture program;
    TForm1 *const f = Form1;
    f->show();
    const QByteArray chosen = QFile::encodeName(program.dir.filePath(u"chosen.wav"_s));
    QList<Played> played;
    const auto record = [&](const QString &caption) {
        for (const SoundCall &call : std::as_const(program.sound.calls)) {
            if (!call.name.isEmpty() && call.name != chosen)
                played.append({call.name, (call.flags & SND_LOOP) != 0, caption});
        }
        program.sound.calls.clear();
    };
    QTest::mousePress(f->StartBtn, Qt::LeftButton);
    QTest::mouseRelease(f->StartBtn, Qt::LeftButton);
    record({});
    f->TicksMenuItem->trigger();
    f->Edit2->setText(u"30"_s);
    f->StartBtnClick();
    program.sound.calls.clear();
    f->Timer1Timer();
    record({});
    f->StopBtnClick();
    f->TicksMenuItem->trigger();
    for (QAction *const item : alarmItems()) {
        chooseAlarm(item, QFile::decodeName(chosen));
        f->Edit2->setText(u"1"_s);
        f->StartBtnClick();
        program.sound.calls.clear();
        f->Timer1Timer();
        record(item->text());
    }
    return played;
}

QString describe(const Played &sound)
{
    return QString::fromLocal8Bit(sound.name) + u" ("_s +
           (sound.caption.isEmpty() ? u"click or tick"_s : sound.caption) + u')';
}

} // namespace

class TestSoundFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everySound_isAFileOfTheProgramFolderThatDecodes();
    void programFolder_holdsTheListedSoundsAlone();
    void everySound_isCleanPcmWav_data();
    void everySound_isCleanPcmWav();
    void clickAndTick_areCrisp_data();
    void clickAndTick_areCrisp();
    void longAlarm_soundsThroughout();
    void loopingSounds_haveNoSeam_data();
    void loopingSounds_haveNoSeam();
    void documents_nameEverySound_data();
    void documents_nameEverySound();
    void readme_describesEveryAlarm();

private:
    QList<Played> played;
};

void TestSoundFiles::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    played = playEverySound();
    QVERIFY(!played.isEmpty());
}

void TestSoundFiles::everySound_isAFileOfTheProgramFolderThatDecodes()
{
    const QString soundsDir = QDir(ProgramDir + u"/sounds"_s).canonicalPath();
    QStringList names;
    for (const Played &sound : std::as_const(played)) {
        const QFileInfo file(inProgramFolder(sound.name));
        QVERIFY2(file.isFile(), qPrintable(describe(sound) + u" is not in the program folder"_s));
        QVERIFY2(file.canonicalPath() == soundsDir,
                 qPrintable(describe(sound) + u" is not in its sounds folder"_s));
        const std::unique_ptr<SoundFile> decoded =
            SoundFile::open(QFile::encodeName(file.filePath()), makeSoundBackend()->limits());
        QVERIFY2(decoded, qPrintable(describe(sound) + u" does not decode"_s));
        std::vector<qint16> block(size_t(4096 * decoded->format().channels));
        qint64 frames = 0;
        while (const qint64 read = decoded->read(block.data(), 4096))
            frames += read;
        QVERIFY2(frames > 0 && frames == decoded->frames(), qPrintable(describe(sound)));
        names << file.completeBaseName();
    }
    // The build's list is what the program plays: a sound it plays is listed, and a listed sound
    // is played by something.
    QCOMPARE(sortedOnce(names), listedSounds());
}

// Also in a build folder that has built other lists before.
void TestSoundFiles::programFolder_holdsTheListedSoundsAlone()
{
    QStringList expected;
    for (const QString &name : listedSounds())
        expected << name + u".wav"_s;
    expected.sort();
    QCOMPARE(QDir(ProgramDir + u"/sounds"_s)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             expected);
}

void TestSoundFiles::everySound_isCleanPcmWav_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("loops");
    QTest::addColumn<QString>("caption");
    QSet<QByteArray> seen;
    for (const Played &sound : std::as_const(played)) {
        if (!seen.contains(sound.name)) {
            seen.insert(sound.name);
            QTest::newRow(sound.name.constData())
                << inProgramFolder(sound.name) << sound.loops << sound.caption;
        }
    }
}

void TestSoundFiles::everySound_isCleanPcmWav()
{
    QFETCH(QString, file);
    QFETCH(bool, loops);
    QFETCH(QString, caption);

    const Sound sound = load(file);
    QVERIFY2(sound.info.frames > 0, "the file does not open as audio");
    QCOMPARE(sound.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QCOMPARE(sound.info.samplerate, 44100);
    QVERIFY(sound.info.channels == 1 || sound.info.channels == 2);
    QCOMPARE(qint64(sound.mono.size()), qint64(sound.info.frames));
    QVERIFY2(sound.seconds() >= 0.005, qPrintable(u"%1 s"_s.arg(sound.seconds())));

    // As long as the caption says, such as "(0.5s)", and looping where it says "(infinite)".
    const QRegularExpressionMatch promised =
        QRegularExpression(u"\\((\\d+(?:\\.\\d+)?)s\\)"_s).match(caption);
    if (promised.hasMatch()) {
        const double seconds = promised.captured(1).toDouble();
        QVERIFY2(sound.seconds() >= 0.8 * seconds && sound.seconds() <= 1.2 * seconds,
                 qPrintable(u"%1 s for \"%2\""_s.arg(sound.seconds()).arg(caption)));
    }
    if (caption.contains(u"(infinite)"_s))
        QVERIFY2(loops, qPrintable(caption));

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
    const Sound sound = load(ProgramDir + u"/sounds/"_s + name);
    QVERIFY(!sound.mono.empty());
    QVERIFY2(sound.seconds() <= 0.1, qPrintable(u"%1 s"_s.arg(sound.seconds())));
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
    const Sound sound = load(ProgramDir + u"/sounds/long.wav"_s);
    QVERIFY(!sound.mono.empty());
    const size_t window = 44100 / 4;
    const size_t end = sound.mono.size() - 44100; // the last second rings out
    for (size_t at = 0; at + window <= end; at += window) {
        const double rms = rmsOf(sound.mono, at, at + window);
        QVERIFY2(rms > 0.01,
                 qPrintable(u"quiet at %1 s (rms %2)"_s.arg(double(at) / 44100).arg(rms)));
    }
}

void TestSoundFiles::loopingSounds_haveNoSeam_data()
{
    QTest::addColumn<QString>("file");
    for (const Played &sound : std::as_const(played)) {
        if (sound.loops)
            QTest::newRow(sound.name.constData()) << inProgramFolder(sound.name);
    }
}

void TestSoundFiles::loopingSounds_haveNoSeam()
{
    QFETCH(QString, file);
    const Sound sound = load(file);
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

void TestSoundFiles::documents_nameEverySound_data()
{
    QTest::addColumn<QString>("document");
    // Each tells which files the program's sounds are, for a user who replaces them.
    for (const QString &document : {u"README.md"_s, u"Readme.htm"_s, u"install/quorvale.1"_s})
        QTest::newRow(qPrintable(document)) << document;
}

void TestSoundFiles::documents_nameEverySound()
{
    QFETCH(QString, document);
    QFile file(QStringLiteral(QUORVALE_SOURCE_DIR "/") + document);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QStringList named;
    for (const QRegularExpressionMatch &match :
         QRegularExpression(u"([\\w-]+)\\.wav\\b"_s).globalMatch(text))
        named << match.captured(1);
    QCOMPARE(sortedOnce(named), listedSounds());
}

void TestSoundFiles::readme_describesEveryAlarm()
{
    QFile file(QStringLiteral(QUORVALE_SOURCE_DIR "/Readme.htm"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(file.readAll());
    ProgramFixture program;
    const QList<QAction *> items = alarmItems();
    QVERIFY(!items.isEmpty());
    for (const QAction *const item : items) {
        QVERIFY(!item->text().isEmpty());
        QVERIFY2(readme.contains(u"<td>"_s + item->text().toHtmlEscaped() + u"</td>"_s),
                 qPrintable(item->text()));
    }
}

QTEST_MAIN(TestSoundFiles)
#include "tst_soundfiles.moc"
