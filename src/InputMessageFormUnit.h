#pragma once

#include "ui_InputMessageForm.h"

#include <QWidget>

// The message input window: edits the text shown when a countdown ends. Closing it in any way
// takes what was typed, and an empty text turns the message off.
class TInputMessageForm : public QWidget, public Ui::TInputMessageForm
{
public:
    explicit TInputMessageForm(QWidget *parent = nullptr);

    void FormShow();
    void OKMessageClick();
    void FormClose();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void useOwnFont();
};

extern TInputMessageForm *InputMessageForm;
