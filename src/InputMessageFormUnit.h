#pragma once

#include "ui_InputMessageForm.h"

#include <QWidget>

// The message input window: edits the text shown when a countdown ends. Closing it in any way
// takes what was typed, and an empty text turns the message off.
class TInputMessageForm : public QWidget, public Ui::TInputMessageForm
{
public:
    explicit TInputMessageForm(QWidget *parent = nullptr);

    // The controls exist from the window's first showing on.
    bool hasControls() const { return MessageField != nullptr; }
    void setVisible(bool visible) override;

    void FormShow();
    void OKMessageClick();
    void FormClose();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void fitHintToText();
};

extern TInputMessageForm *InputMessageForm;
