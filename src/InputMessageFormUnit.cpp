#include "InputMessageFormUnit.h"

#include "Captions.h"
#include "Forms.h"
#include "OptionsRecord.h"
#include "Unit1.h"

TInputMessageForm *InputMessageForm = nullptr;

TInputMessageForm::TInputMessageForm(QWidget *parent)
    : QWidget(parent, SecondaryFormFlags), Ui::TInputMessageForm()
{
}

void TInputMessageForm::setVisible(bool visible)
{
    if (visible && !hasControls())
        createControls();
    QWidget::setVisible(visible);
}

// Made at the window's first showing, in the main window's font (the desktop's sans-serif, 11
// pixels): made at start, they would cost the start for a window that most runs never show.
void TInputMessageForm::createControls()
{
    setFontPixelSize(this, 11);
    setupUi(this);
    setFixedSize(size());
    // No more than the options file keeps, so that the message saved is the message typed.
    MessageField->setMaxLength(MessageTextCapacity);

    connect(OKMessage, &QPushButton::clicked, this,
            handler(this, &TInputMessageForm::OKMessageClick));
}

void TInputMessageForm::FormShow()
{
    MessageField->setText(Form1->UserMessage.toUnicode());
    Captions::apply(this, Captions::inputMessageWindowRows(), Form1->language());
    fitHintToText();
}

void TInputMessageForm::fitHintToText()
{
    condenseToFit(MessageHint, MessageHint->width());
}

bool TInputMessageForm::event(QEvent *event)
{
    // A language switch while the window shows changes the hint's text.
    if (event->type() == QEvent::LayoutRequest && isVisible() && hasControls())
        fitHintToText();
    return QWidget::event(event);
}

void TInputMessageForm::OKMessageClick()
{
    FormClose();
    close();
}

void TInputMessageForm::FormClose()
{
    Form1->Usermessage->setChecked(!MessageField->text().isEmpty());
    Form1->UserMessage = AnsiString::fromUnicode(MessageField->text());
}

void TInputMessageForm::showEvent(QShowEvent *event)
{
    centreOnFirstShow(this);
    // Coming back from the tray is no new show: what was typed stays in the field.
    if (!Application->IsMinimized())
        handler(this, &TInputMessageForm::FormShow)();
    QWidget::showEvent(event);
}

void TInputMessageForm::closeEvent(QCloseEvent *event)
{
    // A window never shown holds nothing typed: the message stays as it is.
    if (hasControls())
        handler(this, &TInputMessageForm::FormClose)();
    QWidget::closeEvent(event);
}
