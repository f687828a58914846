#include "SaveOnSessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

SaveOnSessionEnd *watching = nullptr;

// Qt's xcb platform says this, and nothing else, right before it calls exit(1); through Xlib
// the message goes on with ": I/O error", through xcb with " (error 1)".
bool saysDisplayLost(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg && message.startsWith(u"The X11 connection broke"_s);
}

bool onMainThread()
{
    const QCoreApplication *const application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

SaveOnSessionEnd::SaveOnSessionEnd(std::function<void()> save, QObject *parent)
    : QObject(parent), m_save(std::move(save))
{
    if (auto *const application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(
            application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { m_save(); }, Qt::DirectConnection);
    watching = this;
    m_previousHandler = qInstallMessageHandler(watchMessages);
}

SaveOnSessionEnd::~SaveOnSessionEnd()
{
    qInstallMessageHandler(m_previousHandler);
    watching = nullptr;
}

void SaveOnSessionEnd::watchMessages(QtMsgType type, const QMessageLogContext &context,
                                     const QString &message)
{
    SaveOnSessionEnd *const self = watching;
    if (self->m_previousHandler)
        self->m_previousHandler(type, context, message);
    // The windows belong to the main thread: a message from another one cannot read them.
    if (saysDisplayLost(type, message) && !self->m_displayLost && onMainThread()) {
        self->m_displayLost = true;
        self->m_save();
    }
}
