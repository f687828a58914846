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
    if (!m_fileName.isEmpty()) {
        const QFileInfo current(QFile::decodeName(m_fileName));
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_fileName = QFile::encodeName(dialog.selectedFiles().value(0));
    return true;
}

bool TOpenDialog::canClose(const QString &selected)
{
    if (!OnCanClose)
        return true;
    m_selected = selected;
    bool canClose = true;
    Application->Guard([&] { OnCanClose(canClose); });
    return canClose;
}
