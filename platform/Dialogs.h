#pragma once

#include <QFileDialog>

#include <functional>

// An open dialog that asks its owner before it closes with a confirmed file: the owner may
// refuse, and the dialog stays open. Its file name survives a cancel unchanged.
class TOpenDialog : public QFileDialog
{
public:
    explicit TOpenDialog(QWidget *parent);

    // Runs the dialog modally, opening with the current file name. True when a file was taken.
    bool Execute();

    const QString &FileName() const { return m_fileName; }
    void SetFileName(const QString &fileName) { m_fileName = fileName; }

    // The file the user has confirmed, while OnCanClose runs.
    QString SelectedFile() const;

    // Called inside the application's guard; set the flag to false to keep the dialog open.
    std::function<void(bool &canClose)> OnCanClose;

protected:
    void done(int result) override;

private:
    QString m_fileName;
};
