#include "Dialogs.h"

#include "Forms.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

// Qt's own file dialog, so that its owner can keep it open; it never changes the current
// directory, which every other file of the program is found through.
class CanCloseFileDialog : public QFileDialog
{
public:
    CanCloseFileDialog(QWidget *parent, TOpenDialog *owner) : QFileDialog(parent), m_owner(owner)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::AnyFile);
        setAcceptMode(QFileDialog::AcceptOpen);
        setSizeGripEnabled(true);
    }

protected:
    void done(int result) override
    {
        if (result == QDialog::Accepted && !m_owner->canClose(selectedFiles().value(0)))
            return;
        QFileDialog::done(result);
    }

private:
    TOpenDialog *m_owner;
};

TOpenDialog::TOpenDialog(QWidget *owner) : QObject(owner), m_owner(owner) {}

bool TOpenDialog::Execute()
{
    CanCloseFileDialog dialog(m_owner, this);
    dialog.setNameFilters(m_filters);
    m_preselected.clear();
    if (!m_fileName.isEmpty()) {
        const QFileInfo current(QFile::decodeName(m_fileName));
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
        m_preselected = current.absoluteFilePath();
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_fileName = bytesOf(dialog.selectedFiles().value(0));
    return true;
}

QByteArray TOpenDialog::bytesOf(const QString &selected) const
{
    // A name that is not text in the locale's encoding (an older file's code page) shows with
    // replacement characters, which would be stored in its place: the file it was opened with,
    // taken as it was, keeps the bytes that name it.
    if (!m_preselected.isEmpty() && selected == m_preselected)
        return m_fileName;
    return QFile::encodeName(selected);
}

bool TOpenDialog::canClose(const QString &selected)
{
    if (!OnCanClose)
        return true;
    m_selectedName = bytesOf(selected);
    bool canClose = true;
    Application->Guard([&] { OnCanClose(canClose); });
    return canClose;
}
