#pragma once

#include "AnsiString.h"
#include "Dialogs.h"
#include "ui_Unit1.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <memory>

class TTrayIcon;

// The main window: the two time fields, the three buttons, the options menu, the tray icon.
// The countdown's state lives in these controls: the fields hold the time left, the check
// marks are the options.
class TForm1 : public QWidget, public Ui::TForm1
{
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Components without a place on screen.
    QTimer *Timer1;
    QTimer *TrayTimer;
    QMenu *PopupMenu1;
    QMenu *TrayMenu;
    QAction *RestoreTMItem;
    QAction *AboutTMItem;
    QAction *ExitTMItem;
    QList<QIcon> IcoList;
    TTrayIcon *TrayIcon;
    TOpenDialog *OpenSnd;

    // The text shown at the end of a countdown, edited in the message input window.
    AnsiString UserMessage;

    void FormCreate();
    void FormClose();
    void writeOptions() const;

    void StartBtnClick();
    void PauseBtnClick();
    void StopBtnClick();
    void Timer1Timer();
    void StartBtnMouseDown();
    void PauseBtnMouseDown();
    void StopBtnMouseDown();

    void Image1Click();
    void Image2Click();
    void Image2DblClick();
    void Nosound1Click();
    void Shortsound1Click();
    void Longsound1Click();
    void Loopsound1Click();
    void Custom1Click();
    void OpenSndCanClose(bool &canClose);
    void ENClick();
    void RUClick();
    void TicksMenuItemClick();
    void RepeatClick();
    void TopItemClick();
    void Progressbar2Click();
    void UsermessageClick();
    void AboutQuorvale1Click();

    void TrayTimerTimer();
    void RestoreTMItemClick();
    void AboutTMItemClick();
    void ExitTMItemClick();

    // Where the options menu opens from the options image, in screen coordinates.
    QPoint optionsMenuPoint() const;

    // The chosen language, as the column of its texts in Captions.
    std::size_t language() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The steps of building the window.
    void setUpWindow();
    void buildOptionsMenu();
    void buildTrayMenu();
    void createSoundDialog();
    void createTrayIcon();
    void connectControls();
    void connectMenuItems();

    void arm();
    void disarm();
    void completion();
    void selectSound(QAction *item);
    void setStayOnTop(bool onTop);
    void showProgressBar(bool show);
    void readOptions();
    void restorePosition(QPoint stored);
    void chooseLanguage(std::size_t column, bool toOtherWindows);

    // The steps the countdown calls at fixed points.
    void playTickSound();
    void playAlarm();
    void setTrayHint(const QString &hint);
    void startTrayFlash();
    void showUserMessage();

    bool m_closed = false;
};

extern TForm1 *Form1;
