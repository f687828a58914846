#include "InputMessageFormUnit.h"

#include "Captions.h"
#include "Forms.h"
#include "OptionsRecord.h"
#include "Unit1.h"

using namespace Qt::StringLiterals;

TInputMessageForm *InputMessageForm = nullptr;

TInputMessageForm::TInputMessageForm(QWidget *parent) : QWidget(parent, SecondaryFormFlags)
{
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

// The window's font is given at its first showing: the field lays out its text in whatever font
// it has, and at start nothing else uses this one: loaded then, it would be loaded for nothing.
void TInputMessageForm::useOwnFont()
{
    QFont arial = font();
    arial.setFamilies({u"Arial"_s});
    arial.setPixelSize(11);
    setFont(arial);
}

void TInputMessageForm::showEvent(QShowEvent *event)
{
    if (!testAttribute(Qt::WA_SetFont))
        useOwnFont();
    centreOnFirstShow(this);
    // Coming back from the tray is no new show: what was typed stays in the field.
    if (!Application->IsMinimized())
        handler(this, &TInputMessageForm::FormShow)();
    QWidget::showEvent(event);
}

void TInputMessageForm::closeEvent(QCloseEvent *event)
{
    handler(this, &TInputMessageForm::FormClose)();
    QWidget::closeEvent(event);
}
