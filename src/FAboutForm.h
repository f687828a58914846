#pragma once

#include "ui_FAboutForm.h"

#include <QWidget>

// The About window: the logo, name and version, a credit line, and three links handed to the
// desktop: a mail to the author, the web page, the readme beside the program.
class TAboutForm : public QWidget, public Ui::TAboutForm
{
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    // The controls exist from the window's first showing on.
    bool hasControls() const { return BitBtn1 != nullptr; }
    void setVisible(bool visible) override;

    void FormShow();
    void MailLabelClick();
    void WPageLabelClick();
    void ReadmeLabelClick();
    void BitBtn1Click();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void fitLabelsToText();
};

extern TAboutForm *AboutForm;
