#include "Dialogs.h"

#include "Forms.h"

#include <QFileInfo>

TOpenDialog::TOpenDialog(QWidget *parent) : QFileDialog(parent)
{
    // Qt's own dialog, so that the owner can keep it open; it never changes the current
    // directory, which every other file of the program is found through.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setSizeGripEnabled(true);
}

bool TOpenDialog::Execute()
{
    if (!m_fileName.isEmpty()) {
        const QFileInfo current(m_fileName);
        setDirectory(current.absolutePath());
        selectFile(current.fileName());
    }
    if (exec() != QDialog::Accepted)
        return false;
    m_fileName = SelectedFile();
    return true;
}

QString TOpenDialog::SelectedFile() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TOpenDialog::done(int result)
{
    if (result == QDialog::Accepted && OnCanClose) {
        bool canClose = true;
        Application->Guard([&] { OnCanClose(canClose); });
        if (!canClose)
            return;
    }
    QFileDialog::done(result);
}
