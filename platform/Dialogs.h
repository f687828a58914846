#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

// An open dialog that asks its owner before it closes with a confirmed file: the owner may
// refuse, and the dialog stays open. Its file name survives a cancel unchanged. The file name is
// kept as the file system's bytes, whatever they are: only the dialog shows it as text. The dialog
// itself exists only while it runs: building a file dialog costs tens of milliseconds and
// several megabytes, which a timer that is rarely given a custom sound should not pay at start.
class TOpenDialog : public QObject
{
public:
    explicit TOpenDialog(QWidget *owner);

    void SetFilters(const QStringList &filters) { m_filters = filters; }

    // Runs the dialog modally, opening with the current file name. True when a file was taken.
    bool Execute();

    const QByteArray &FileName() const { return m_fileName; }
    void SetFileName(const QByteArray &fileName) { m_fileName = fileName; }

    // The file the user has confirmed, while OnCanClose runs: the file system's bytes that
    // FileName will hold.
    const QByteArray &SelectedFileName() const { return m_selectedName; }

    // Called inside the application's guard; set the flag to false to keep the dialog open.
    std::function<void(bool &canClose)> OnCanClose;

private:
    friend class CanCloseFileDialog;
    bool canClose(const QString &selected);
    QByteArray bytesOf(const QString &selected) const;

    QWidget *m_owner;
    QStringList m_filters;
    QByteArray m_fileName;
    QByteArray m_selectedName;
    // The current file as the dialog opened with it.
    QString m_preselected;
};
