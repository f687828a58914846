#pragma once

#include <QObject>

#include <functional>

// While it lives, save runs when the session ends without a close of the main window:
// - when the desktop's session manager asks the program to commit its data (a logout, or a
//   checkpoint of the session);
// - when the connection to the X display breaks (the server crashed or went away). Qt then ends
//   the process with exit status 1 from inside the event loop; save runs first, once, while
//   the windows still hold their last state.
// One at a time.
class SaveOnSessionEnd : public QObject
{
public:
    explicit SaveOnSessionEnd(std::function<void()> save, QObject *parent = nullptr);
    ~SaveOnSessionEnd() override;
    SaveOnSessionEnd(const SaveOnSessionEnd &) = delete;
    SaveOnSessionEnd &operator=(const SaveOnSessionEnd &) = delete;

private:
    static void watchMessages(QtMsgType type, const QMessageLogContext &context,
                              const QString &message);

    std::function<void()> m_save;
    QtMessageHandler m_previousHandler = nullptr;
    bool m_displayLost = false;
};
