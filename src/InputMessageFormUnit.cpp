#include "InputMessageFormUnit.h"

#include "Captions.h"
#include "Forms.h"
#include "OptionsRecord.h"
#include "Unit1.h"

TInputMessageForm *InputMessageForm = nullptr;

TInputMessageForm::TInputMessageForm(QWidget *parent) : QWidget(parent, SecondaryFormFlags)
{
    setupUi(this);
    setFontPixelSize(this, 11);
    setFixedSize(size());
    // No more than the options file keeps, so that the message saved is the message typed.
    MessageField->setMaxLength(MessageTextCapacity);

    connect(OKMessage, &QPushButton::clicked, this,
            handler(this, &TInputMessageForm::OKMessageClick));
}

void TInputMessageForm::FormShow()
{
    MessageField->setText(Form1->UserMessage.toUnicode());
    Captions::apply(this, Captions::inputMessageWindowRows(), Form1->RU->isChecked());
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
    handler(this, &TInputMessageForm::FormClose)();
    QWidget::closeEvent(event);
}
