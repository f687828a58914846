#pragma once

#include <QLoggingCategory>
#include <QObject>

#include <functional>

// While it lives, the options are written when the session ends without a close of the main
// window, however it is told:
// - the desktop's session manager asks the program to commit its data (a logout, or a
//   checkpoint of the session): save runs;
// - the connection to the session manager breaks (it was killed, or ended without a word):
//   close runs from the event loop, as the close box closes the program, instead of libICE's
//   exit();
// - the connection to the X display breaks (the server crashed or went away): Qt then ends the
//   process with exit status 1 from inside the event loop; save runs first, once, while the
//   windows still hold their last state. Qt's warning is what tells of it, so that warning is
//   kept from the logging rules' filter; whether it is shown still follows the rules.
// A save asked for while one runs (from an event loop inside it) finds it under way. One at a
// time.
class SaveOnSessionEnd : public QObject
{
public:
    SaveOnSessionEnd(std::function<void()> save, std::function<void()> close,
                     QObject *parent = nullptr);
    ~SaveOnSessionEnd() override;
    SaveOnSessionEnd(const SaveOnSessionEnd &) = delete;
    SaveOnSessionEnd &operator=(const SaveOnSessionEnd &) = delete;

private:
    void save();
    static void watchMessages(QtMsgType type, const QMessageLogContext &context,
                              const QString &message);
    static void filterCategory(QLoggingCategory *category);
    static void sessionManagerLost(struct _IceConn *connection);

    std::function<void()> m_save;
    std::function<void()> m_close;
    QtMessageHandler m_previousHandler = nullptr;
    QLoggingCategory::CategoryFilter m_previousFilter = nullptr;
    void (*m_previousIceHandler)(struct _IceConn *) = nullptr;
    bool m_saving = false;
    bool m_displayLost = false;
    bool m_sessionManagerLost = false;
};
