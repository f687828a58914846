#include "FAboutForm.h"

#include "Captions.h"
#include "Controls.h"
#include "Forms.h"
#include "ShellApi.h"
#include "Unit1.h"

#include <QApplication>

TAboutForm *AboutForm = nullptr;

namespace {

constexpr char authorAddress[] = "author@quorvale.example.org";
constexpr char webHost[] = "quorvale.example.org";
constexpr char readmeFile[] = "Readme.htm";

void openLink(QWidget *window, const QByteArray &target)
{
    ShellExecuteA(window, nullptr, target.constData(), nullptr, nullptr, SW_RESTORE);
}

} // namespace

TAboutForm::TAboutForm(QWidget *parent) : QWidget(parent, SecondaryFormFlags), Ui::TAboutForm() {}

void TAboutForm::setVisible(bool visible)
{
    if (visible && !hasControls())
        createControls();
    QWidget::setVisible(visible);
}

// Nobody sees the window until it is asked for, most starts never: its controls, pictures and
// font are made at its first showing.
void TAboutForm::createControls()
{
    setupUi(this);
    setFontPixelSize(this, 11);
    setFixedSize(size());

    MailLabel->setToolTip(QString::fromLatin1(authorAddress));
    WPageLabel->setToolTip(QString::fromLatin1(webHost));
    ReadmeLabel->setToolTip(QString::fromLatin1(readmeFile));
    // The links are in the main window's font (the desktop's sans-serif), underlined, where the
    // rest of the window is in Arial.
    QFont linkFont = QApplication::font();
    linkFont.setPixelSize(11);
    linkFont.setUnderline(true);
    for (QLabel *const link : {MailLabel, WPageLabel, ReadmeLabel}) {
        link->setFont(linkFont);
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        link->setPalette(palette);
    }

    hookClick(MailLabel, this, &TAboutForm::MailLabelClick);
    hookClick(WPageLabel, this, &TAboutForm::WPageLabelClick);
    hookClick(ReadmeLabel, this, &TAboutForm::ReadmeLabelClick);
    connect(BitBtn1, &QPushButton::clicked, this, handler(this, &TAboutForm::BitBtn1Click));
}

void TAboutForm::FormShow()
{
    Captions::apply(this, Captions::aboutWindowRows(), Form1->language());
    fitLabelsToText();
}

void TAboutForm::MailLabelClick()
{
    openLink(this, QByteArray("mailto:") + authorAddress + "?Subject=Quorvale");
}

void TAboutForm::WPageLabelClick()
{
    openLink(this, QByteArray("http://") + webHost + '/');
}

void TAboutForm::ReadmeLabelClick()
{
    openLink(this, readmeFile);
}

void TAboutForm::BitBtn1Click()
{
    close();
}

// The labels are as wide as their captions, in either language and whatever the font, so that
// no caption is cut and only a link's text is clickable.
void TAboutForm::fitLabelsToText()
{
    for (QLabel *const label : {Label1, Label3, MailLabel, WPageLabel, ReadmeLabel}) {
        condenseToFit(label, Bevel2->geometry().right() - label->x());
        label->resize(label->sizeHint().width(), label->height());
    }
}

bool TAboutForm::event(QEvent *event)
{
    // A caption that changes while the window is shown (a language switch) asks for a new
    // layout; the window has none, so the labels are fitted here. A hidden window's are fitted
    // when it shows.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitLabelsToText();
    return QWidget::event(event);
}

void TAboutForm::showEvent(QShowEvent *event)
{
    centreOnFirstShow(this);
    handler(this, &TAboutForm::FormShow)();
    QWidget::showEvent(event);
}
