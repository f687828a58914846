#pragma once

#include "AnsiString.h"
#include "ui_MessageForm.h"

#include <QWidget>

// The message display window: shows the user message when a countdown ends, as wide as the
// message. There is only ever this one window; showing it again updates it.
class TShowMessageForm : public QWidget, public Ui::TShowMessageForm
{
public:
    explicit TShowMessageForm(QWidget *parent = nullptr);

    // Puts text into the window, sizes the window to it and shows it, not modal.
    void ShowUserMessage(const AnsiString &text);

    void OKButtonClick();

    // The controls exist from the window's first showing on.
    bool hasControls() const { return OKButton != nullptr; }
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
};

extern TShowMessageForm *ShowMessageForm;
