#include "Unit1.h"

#include "Captions.h"
#include "Controls.h"
#include "FAboutForm.h"
#include "Forms.h"
#include "FrameExtents.h"
#include "InputMessageFormUnit.h"
#include "MMSystem.h"
#include "MessageForm.h"
#include "OptionsRecord.h"
#include "Pictures.h"
#include "Placement.h"
#include "SysUtils.h"
#include "TrayIcon.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

TForm1 *Form1 = nullptr;

namespace {

int StartMinutes = 0;
int StartSeconds = 0;
std::int16_t FlashRounds = 0;

const auto OptionsFileName = u"options.qv"_s;

int valueOf(const QLineEdit *field)
{
    return StrToInt(AnsiString::fromUnicode(field->text()));
}

void setValue(QLineEdit *field, int value)
{
    field->setText(IntToStr(value).toUnicode());
}

QTimer *preciseTimer(QObject *parent, int interval)
{
    auto *const timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    return timer;
}

// Enabling a timer that already runs must not restart its period.
void enable(QTimer *timer)
{
    if (!timer->isActive())
        timer->start();
}

// A sound of the program's own, by its file and by the name the desktop's mixer lists it as.
struct ProgramSound
{
    const char *file;
    const char *mediaName;
};

constexpr ProgramSound ClickSound{"sounds\\click.wav", "Click"};
constexpr ProgramSound TickSound{"sounds\\tick.wav", "Tick"};

void play(const ProgramSound &sound, unsigned flags = SND_ASYNC)
{
    sndPlaySoundA(sound.file, flags, sound.mediaName);
}

enum class AlarmSource { None, ProgramFile, ChosenFile };

// The alarm sounds, in menu order.
struct Alarm
{
    // The options record's SoundKind: stored in the users' files, so never renumbered.
    std::int16_t storedKind;
    QAction *Ui::TForm1::*item;
    void (TForm1::*onClick)();
    const char *picture; // res/menu-<picture>.png
    AlarmSource source;
    ProgramSound sound; // of a ProgramFile
    bool loops;
    Captions::Texts caption;
};

// clang-format off
constexpr Alarm Alarms[] = {
    {0, &TForm1::Nosound1, &TForm1::Nosound1Click, "nosound", AlarmSource::None,
     {}, false, {u"No sound", u"Тишина"}},
    {1, &TForm1::Shortsound1, &TForm1::Shortsound1Click, "short", AlarmSource::ProgramFile,
     {"sounds\\short.wav", "Alarm"}, false, {u"Short sound (0.5s)", u"Короткий (0.5 с)"}},
    {2, &TForm1::Longsound1, &TForm1::Longsound1Click, "long", AlarmSource::ProgramFile,
     {"sounds\\long.wav", "Alarm"}, false, {u"Long sound (17s)", u"Длинный (17 с)"}},
    {3, &TForm1::Loopsound1, &TForm1::Loopsound1Click, "loop", AlarmSource::ProgramFile,
     {"sounds\\loop.wav", "Alarm"}, true, {u"Loop sound (infinite)", u"Бесконечный"}},
    {4, &TForm1::Custom1, &TForm1::Custom1Click, "custom", AlarmSource::ChosenFile,
     {}, false, {u"Custom...", u"Другой..."}},
};
// clang-format on

constexpr bool storedKindsDistinct()
{
    for (std::size_t i = 0; i < std::size(Alarms); ++i) {
        for (std::size_t j = i + 1; j < std::size(Alarms); ++j) {
            if (Alarms[i].storedKind == Alarms[j].storedKind)
                return false;
        }
    }
    return true;
}
static_assert(storedKindsDistinct(), "a stored SoundKind names one alarm");
static_assert(std::ranges::all_of(Alarms,
                                  [](const Alarm &a) { return Captions::complete(a.caption); }));

// The languages, in the order of the caption texts (Captions::Texts).
struct Language
{
    QAction *Ui::TForm1::*item;
    void (TForm1::*onClick)();
    const char *picture; // res/menu-<picture>.png
    bool storedRussian;  // the options record's Russian byte
};

constexpr Language Languages[] = {
    {&TForm1::EN, &TForm1::ENClick, "en", false},
    {&TForm1::RU, &TForm1::RUClick, "ru", true},
};
static_assert(std::size(Languages) == Captions::LanguageCount);

constexpr std::size_t columnOf(QAction *Ui::TForm1::*item)
{
    std::size_t column = 0;
    while (Languages[column].item != item)
        ++column;
    return column;
}

// Every size the package installs for the desktop, so that docks, task switchers and the dash
// draw the window's icon sharp.
QIcon programIcon()
{
    QIcon icon;
    for (const char *const name : {"quorvale", "quorvale@2x", "quorvale-48", "quorvale-256"}) {
        QImage picture = storedPicture(u":/res/"_s + QLatin1StringView(name));
        // Here the @2x picture is the 32 pixel icon, not the 16 pixel one for a dense screen.
        picture.setDevicePixelRatio(1);
        icon.addPixmap(QPixmap::fromImage(std::move(picture)));
    }
    return icon;
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent, FixedFormFlags | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint)
{
    // Before the controls exist, so that each lays out its text once, in this font.
    setFontPixelSize(this, 11);
    setupUi(this);
    setUpWindow();
    Timer1 = preciseTimer(this, 1000);
    TrayTimer = preciseTimer(this, 100);
    buildOptionsMenu();
    buildTrayMenu();
    createSoundDialog();
    createTrayIcon();
    connectControls();
    connectMenuItems();
    FormCreate();
}

void TForm1::setUpWindow()
{
    setWindowIcon(programIcon());
    setFixedSize(size());
}

// The menus' captions are the caption tables' (FormCreate).
void TForm1::buildOptionsMenu()
{
    PopupMenu1 = new QMenu(this);
    // The pictures, which nobody sees before the menu first opens: read then, not at start.
    std::vector<std::pair<QAction *, const char *>> pictures;

    QMenu *const alarm = PopupMenu1->addMenu(QString());
    alarm->menuAction()->setObjectName(u"Alarmsound1"_s);
    pictures.emplace_back(alarm->menuAction(), "alarm");
    for (const Alarm &row : Alarms) {
        alarm->addAction(this->*row.item);
        pictures.emplace_back(this->*row.item, row.picture);
    }
    exclusiveItems(this, alarm->actions());

    QMenu *const language = PopupMenu1->addMenu(QString());
    language->menuAction()->setObjectName(u"Language1"_s);
    pictures.emplace_back(language->menuAction(), "language");
    for (const Language &row : Languages) {
        language->addAction(this->*row.item);
        pictures.emplace_back(this->*row.item, row.picture);
    }
    exclusiveItems(this, language->actions());

    QMenu *const misc = PopupMenu1->addMenu(QString());
    misc->menuAction()->setObjectName(u"Miscoptions"_s);
    misc->addActions({TicksMenuItem, Repeat, TopItem, Progressbar2, Usermessage});
    pictures.insert(pictures.end(), {{misc->menuAction(), "misc"},
                                     {TicksMenuItem, "ticks"},
                                     {Repeat, "repeat"},
                                     {TopItem, "top"},
                                     {Progressbar2, "progress"},
                                     {Usermessage, "message"},
                                     {AboutQuorvale1, "about"}});
    PopupMenu1->addAction(AboutQuorvale1);
    PopupMenu1->setDefaultAction(AboutQuorvale1);

    connect(
        PopupMenu1, &QMenu::aboutToShow, this,
        [pictures = std::move(pictures)] {
            for (const auto &[item, name] : pictures)
                item->setIcon(resourcePicture(u":/res/menu-%1"_s.arg(QLatin1String(name))));
        },
        Qt::SingleShotConnection);
}

void TForm1::buildTrayMenu()
{
    TrayMenu = new QMenu(this);
    RestoreTMItem = TrayMenu->addAction(QString());
    RestoreTMItem->setObjectName(u"RestoreTMItem"_s);
    AboutTMItem = TrayMenu->addAction(QString());
    AboutTMItem->setObjectName(u"AboutTMItem"_s);
    ExitTMItem = TrayMenu->addAction(QString());
    ExitTMItem->setObjectName(u"ExitTMItem"_s);
    TrayMenu->setDefaultAction(RestoreTMItem);
}

void TForm1::createSoundDialog()
{
    OpenSnd = new TOpenDialog(this);
    OpenSnd->SetFilters({u"WAV-files (*.wav)"_s, u"All files (*)"_s});
    OpenSnd->OnCanClose = [this](bool &canClose) { OpenSndCanClose(canClose); };
}

void TForm1::createTrayIcon()
{
    for (int i = 0; i < 4; ++i)
        IcoList.append(trayIcon(i));
    TrayIcon = new TTrayIcon(this);
    TrayIcon->SetIcons(IcoList);
    TrayIcon->SetHint(u"Quorvale"_s);
    TrayIcon->SetPopupMenu(TrayMenu);
    TrayIcon->SetVisible(true);
}

void TForm1::connectControls()
{
    connect(Timer1, &QTimer::timeout, this, handler(this, &TForm1::Timer1Timer));
    connect(TrayTimer, &QTimer::timeout, this, handler(this, &TForm1::TrayTimerTimer));
    connect(StartBtn, &QPushButton::clicked, this, handler(this, &TForm1::StartBtnClick));
    connect(PauseBtn, &QPushButton::clicked, this, handler(this, &TForm1::PauseBtnClick));
    connect(StopBtn, &QPushButton::clicked, this, handler(this, &TForm1::StopBtnClick));
    hookMouseDown(StartBtn, this, &TForm1::StartBtnMouseDown);
    hookMouseDown(PauseBtn, this, &TForm1::PauseBtnMouseDown);
    hookMouseDown(StopBtn, this, &TForm1::StopBtnMouseDown);
    hookClick(Image1, this, &TForm1::Image1Click);
    hookClick(Image2, this, &TForm1::Image2Click);
    hookDoubleClick(Image2, this, &TForm1::Image2DblClick);
}

void TForm1::connectMenuItems()
{
    for (const Alarm &row : Alarms)
        hookItemClick(this->*row.item, this, row.onClick);
    for (const Language &row : Languages)
        hookItemClick(this->*row.item, this, row.onClick);
    hookItemClick(TicksMenuItem, this, &TForm1::TicksMenuItemClick);
    hookItemClick(Repeat, this, &TForm1::RepeatClick);
    hookItemClick(TopItem, this, &TForm1::TopItemClick);
    hookItemClick(Progressbar2, this, &TForm1::Progressbar2Click);
    hookItemClick(Usermessage, this, &TForm1::UsermessageClick);
    hookItemClick(AboutQuorvale1, this, &TForm1::AboutQuorvale1Click);
    hookItemClick(RestoreTMItem, this, &TForm1::RestoreTMItemClick);
    hookItemClick(AboutTMItem, this, &TForm1::AboutTMItemClick);
    hookItemClick(ExitTMItem, this, &TForm1::ExitTMItemClick);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    move(0, 0);
    ProgressBar1->hide();
    setFixedHeight(height() - ProgressBar1->height());
    TrayIcon->SetIconIndex(0);
    readOptions();
    // The captions come from the tables alone, in the language chosen (the form's on a first
    // start): the form has no texts of its own.
    chooseLanguage(language(), false);
}

void TForm1::FormClose()
{
    sndPlaySoundA(nullptr, SND_ASYNC);
    writeOptions();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Closed once: a close asked for again during this one (from a nested event loop) or after
    // it finds the options written and the end under way.
    if (m_closed)
        return;
    m_closed = true;
    Application->Guard([this] { FormClose(); });
    // The main window's close ends the program, even while another window is open.
    QCoreApplication::quit();
}

void TForm1::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->popup(event->globalPos());
}

// --- Countdown -----------------------------------------------------------------------------

void TForm1::StartBtnClick()
{
    const int minutes = valueOf(Edit1);
    if (minutes < 0)
        return;
    const int seconds = valueOf(Edit2);
    if (seconds < 0)
        return;
    if (minutes == 0 && seconds == 0)
        return;
    // The total is the progress bar's range and must fit in 32 bits.
    if (std::int64_t(minutes) * 60 + seconds > std::numeric_limits<int>::max())
        throw Exception(u"The countdown is too long: at most %1 seconds in all"_s.arg(
            std::numeric_limits<int>::max()));
    if (seconds >= 60) {
        setValue(Edit1, valueOf(Edit1) + valueOf(Edit2) / 60);
        setValue(Edit2, valueOf(Edit2) % 60);
    }
    StartMinutes = valueOf(Edit1);
    StartSeconds = valueOf(Edit2);
    arm();
}

void TForm1::PauseBtnClick()
{
    if (Timer1->isActive())
        Timer1->stop();
    else
        Timer1->start();
}

void TForm1::StopBtnClick()
{
    disarm();
    Edit1->setText(u"0"_s);
    Edit2->setText(u"0"_s);
}

void TForm1::Timer1Timer()
{
    if (TicksMenuItem->isChecked())
        playTickSound();
    if (valueOf(Edit2) == 0) {
        Edit2->setText(u"60"_s);
        setValue(Edit1, valueOf(Edit1) - 1);
    }
    setValue(Edit2, valueOf(Edit2) - 1);
    ProgressBar1->setValue(ProgressBar1->value() + 1);
    setTrayHint(u"Quorvale - "_s + Edit1->text() + u':' + Edit2->text());
    if (valueOf(Edit1) <= 0 && valueOf(Edit2) <= 0)
        completion();
}

void TForm1::completion()
{
    startTrayFlash();
    playAlarm();
    disarm();
    if (Usermessage->isChecked())
        showUserMessage();
    if (Repeat->isChecked()) {
        setValue(Edit1, StartMinutes);
        setValue(Edit2, StartSeconds);
        arm();
    }
}

void TForm1::arm()
{
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(valueOf(Edit1) * 60 + valueOf(Edit2));
    Timer1->start();
    // A disabled button hands its focus on, here to the read-only minutes field with its text
    // selected and its caret blinking; the window keeps the focus itself instead.
    if (StartBtn->hasFocus())
        StartBtn->clearFocus();
    StartBtn->setEnabled(false);
    StopBtn->setEnabled(true);
    PauseBtn->setEnabled(true);
    Edit1->setReadOnly(true);
    Edit2->setReadOnly(true);
}

void TForm1::disarm()
{
    Timer1->stop();
    StartBtn->setEnabled(true);
    StopBtn->setEnabled(false);
    PauseBtn->setEnabled(false);
    Edit1->setReadOnly(false);
    Edit2->setReadOnly(false);
    ProgressBar1->setValue(0);
    setTrayHint(u"Quorvale"_s);
}

// --- Sounds --------------------------------------------------------------------------------

void TForm1::playTickSound()
{
    play(TickSound);
}

void TForm1::playAlarm()
{
    for (const Alarm &alarm : Alarms) {
        if (!(this->*alarm.item)->isChecked())
            continue;
        const unsigned flags = alarm.loops ? SND_ASYNC | SND_LOOP : SND_ASYNC;
        if (alarm.source == AlarmSource::ProgramFile)
            play(alarm.sound, flags);
        else if (alarm.source == AlarmSource::ChosenFile)
            sndPlaySoundA(OpenSnd->FileName().constData(), flags);
    }
}

void TForm1::StartBtnMouseDown()
{
    play(ClickSound);
}

void TForm1::PauseBtnMouseDown()
{
    play(ClickSound);
}

void TForm1::StopBtnMouseDown()
{
    play(ClickSound);
}

void TForm1::Image1Click()
{
    sndPlaySoundA(nullptr, SND_ASYNC);
}

// Its group clears the other alarms.
void TForm1::selectSound(QAction *item)
{
    item->setChecked(true);
}

void TForm1::Nosound1Click()
{
    selectSound(Nosound1);
}
void TForm1::Shortsound1Click()
{
    selectSound(Shortsound1);
}
void TForm1::Longsound1Click()
{
    selectSound(Longsound1);
}
void TForm1::Loopsound1Click()
{
    selectSound(Loopsound1);
}

void TForm1::Custom1Click()
{
    OpenSnd->Execute();
}

void TForm1::OpenSndCanClose(bool &canClose)
{
    // The options file keeps the path in a field of 255 bytes; a longer one would not survive.
    if (OpenSnd->SelectedFileName().size() > SoundFileCapacity) {
        canClose = false;
        throw Exception(
            u"The path of this sound file is too long to be remembered (at most %1 bytes). "
            "Please choose a file with a shorter path"_s.arg(SoundFileCapacity));
    }
    selectSound(Custom1);
}

// --- Options menu --------------------------------------------------------------------------

QPoint TForm1::optionsMenuPoint() const
{
    const QRect frame = windowFrame(this);
    return {frame.left() + Image2->x() + 9,
            frame.top() + frame.height() - height() + Image2->y() + 5};
}

void TForm1::Image2Click()
{
    PopupMenu1->popup(optionsMenuPoint());
}

void TForm1::Image2DblClick()
{
    PopupMenu1->popup(optionsMenuPoint());
}

void TForm1::TicksMenuItemClick()
{
    TicksMenuItem->setChecked(!TicksMenuItem->isChecked());
}

void TForm1::RepeatClick()
{
    Repeat->setChecked(!Repeat->isChecked());
}

void TForm1::TopItemClick()
{
    TopItem->setChecked(!TopItem->isChecked());
    setStayOnTop(TopItem->isChecked());
}

void TForm1::setStayOnTop(bool onTop)
{
    if (onTop == windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    // Changing a window flag hides the window; show it again where it was.
    const bool wasVisible = isVisible();
    const QPoint position = windowFrame(this).topLeft();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    moveFrame(this, position);
    if (wasVisible)
        show();
}

void TForm1::Progressbar2Click()
{
    Progressbar2->setChecked(!Progressbar2->isChecked());
    showProgressBar(Progressbar2->isChecked());
}

void TForm1::showProgressBar(bool show)
{
    if (show) {
        ProgressBar1->show();
        setFixedHeight(height() + ProgressBar1->height());
    } else {
        setFixedHeight(height() - ProgressBar1->height());
        ProgressBar1->hide();
    }
}

void TForm1::UsermessageClick()
{
    showWindow(InputMessageForm);
}

void TForm1::AboutQuorvale1Click()
{
    showWindow(AboutForm);
}

// --- Languages -----------------------------------------------------------------------------

std::size_t TForm1::language() const
{
    for (std::size_t column = 0; column < std::size(Languages); ++column) {
        if ((this->*Languages[column].item)->isChecked())
            return column;
    }
    return 0;
}

void TForm1::chooseLanguage(std::size_t column, bool toOtherWindows)
{
    (this->*Languages[column].item)->setChecked(true);
    Captions::apply(this, Captions::mainWindowRows(), column);
    for (const Alarm &alarm : Alarms)
        Captions::assign(this->*alarm.item, Captions::Property::Caption,
                         alarm.caption.at(column).toString());
    // A window not shown yet has no controls: it takes the captions when it first shows.
    if (toOtherWindows && AboutForm->hasControls())
        Captions::apply(AboutForm, Captions::aboutWindowRows(), column);
    if (toOtherWindows && InputMessageForm->hasControls())
        Captions::apply(InputMessageForm, Captions::inputMessageWindowRows(), column);
    Captions::apply(this, Captions::trayMenuRows(), column);
    // The progress bar has no text of its own: a screen reader announces it by its menu item.
    ProgressBar1->setAccessibleName(Progressbar2->text());
}

void TForm1::ENClick()
{
    chooseLanguage(columnOf(&TForm1::EN), true);
}

void TForm1::RUClick()
{
    chooseLanguage(columnOf(&TForm1::RU), true);
}

// --- Tray icon -----------------------------------------------------------------------------

void TForm1::setTrayHint(const QString &hint)
{
    TrayIcon->SetHint(hint);
    // The time left of a running countdown also shows beside the icon, where the notification
    // area draws text there; the idle hint does not.
    TrayIcon->SetLabel(Timer1->isActive() ? TrayIcon->Hint() : QString());
}

void TForm1::startTrayFlash()
{
    enable(TrayTimer);
}

void TForm1::TrayTimerTimer()
{
    if (FlashRounds >= 10) {
        FlashRounds = 0;
        TrayTimer->stop();
        TrayIcon->SetIconIndex(0);
    } else if (TrayIcon->IconIndex() >= 3) {
        TrayIcon->SetIconIndex(0);
        ++FlashRounds;
    } else {
        TrayIcon->SetIconIndex(TrayIcon->IconIndex() + 1);
    }
}

void TForm1::RestoreTMItemClick()
{
    TrayIcon->Restore();
}

void TForm1::AboutTMItemClick()
{
    showWindow(AboutForm);
}

void TForm1::ExitTMItemClick()
{
    close();
}

// --- User message --------------------------------------------------------------------------

void TForm1::showUserMessage()
{
    ShowMessageForm->ShowUserMessage(UserMessage);
}

// --- Options file --------------------------------------------------------------------------

void TForm1::readOptions()
{
    const std::optional<TOptionsRecord> options = loadOptions(OptionsFileName);
    if (!options)
        return;
    restorePosition(QPoint(options->Left, options->Top));

    TicksMenuItem->setChecked(options->Ticks);
    Repeat->setChecked(options->RepeatOn);
    Usermessage->setChecked(options->UserMessageOn);
    UserMessage = options->MessageText;

    Progressbar2->setChecked(options->ProgressBar);
    if (Progressbar2->isChecked())
        showProgressBar(true);

    for (const Language &row : Languages) {
        if (row.storedRussian == options->Russian)
            (this->*row.item)->setChecked(true);
    }

    setStayOnTop(options->OnTop);
    TopItem->setChecked(options->OnTop);

    // An unknown kind keeps the sound chosen at start.
    for (const Alarm &alarm : Alarms) {
        if (alarm.storedKind == options->SoundKind)
            selectSound(this->*alarm.item);
    }
    // Kept as read, whichever sound is chosen: the bytes name the file as they are, and go back
    // into the file unchanged.
    OpenSnd->SetFileName(options->SoundFile);
}

// The record holds screen pixels; the frame counts in the window's outer size. The window
// manager tells what frame it will give before the window is shown, or else the window shows by
// its client size and moves once its frame is seen. A place that Qt's logical pixels cannot name
// (an odd one at a scale of 2) is reached in the screen's own pixels once the window is shown.
void TForm1::restorePosition(QPoint stored)
{
    const double scale = devicePixelRatio();
    const QSize client = size() * scale;
    const auto pullOn = [this, stored, client, scale](const QMargins &frame) {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size() * scale;
        const QPoint onScreen = pullOntoScreen(stored, client.grownBy(frame), screen);
        moveFrame(this, logicalPlace(onScreen, scale));
        return onScreen;
    };
    pullOn(requestFrameExtents(this).value_or(QMargins()));
    onFirstFramed(this, [this, pullOn, scale] {
        const QPoint onScreen =
            pullOn(screenFrameExtents(this).value_or(frameMargins(this) * scale));
        if (logicalPlace(onScreen, scale) * scale != onScreen)
            moveFrameOnScreen(this, onScreen);
    });
}

void TForm1::writeOptions() const
{
    TOptionsRecord options;
    const QPoint onScreen =
        screenFramePosition(this).value_or(windowFrame(this).topLeft() * devicePixelRatio());
    options.Left = onScreen.x();
    options.Top = onScreen.y();
    options.Ticks = TicksMenuItem->isChecked();
    options.ProgressBar = Progressbar2->isChecked();
    for (const Alarm &alarm : Alarms) {
        if ((this->*alarm.item)->isChecked())
            options.SoundKind = alarm.storedKind;
    }
    options.RepeatOn = Repeat->isChecked();
    options.OnTop = TopItem->isChecked();
    options.Russian = Languages[language()].storedRussian;
    options.UserMessageOn = Usermessage->isChecked();
    options.MessageText = UserMessage;
    options.SoundFile = OpenSnd->FileName();
    saveOptions(OptionsFileName, options);
}
