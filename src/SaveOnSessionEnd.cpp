#include "SaveOnSessionEnd.h"

#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QSessionManager>
#include <QThread>

#include <atomic>

// After Qt's headers: libICE's defines Bool, Status, True and False.
#include <X11/ICE/ICElib.h>

using namespace Qt::StringLiterals;

namespace {

SaveOnSessionEnd *watching = nullptr;

// Whether the logging rules let the default category's warnings through; the category itself
// lets them all through to watchMessages, which shows them or not by this.
std::atomic<bool> defaultWarningsShown = true;

bool isDefaultCategory(const char *category)
{
    return !category || qstrcmp(category, "default") == 0;
}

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

SaveOnSessionEnd::SaveOnSessionEnd(std::function<void()> save, std::function<void()> close,
                                   QObject *parent)
    : QObject(parent), m_save(std::move(save)), m_close(std::move(close))
{
    if (auto *const application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(
            application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { this->save(); }, Qt::DirectConnection);
    watching = this;
    m_previousHandler = qInstallMessageHandler(watchMessages);
    m_previousFilter = QLoggingCategory::installFilter(filterCategory);
    m_previousIceHandler = IceSetIOErrorHandler(sessionManagerLost);
}

SaveOnSessionEnd::~SaveOnSessionEnd()
{
    IceSetIOErrorHandler(m_previousIceHandler);
    QLoggingCategory::installFilter(m_previousFilter);
    qInstallMessageHandler(m_previousHandler);
    watching = nullptr;
}

void SaveOnSessionEnd::save()
{
    if (m_saving)
        return;
    const QScopedValueRollback saving(m_saving, true);
    m_save();
}

void SaveOnSessionEnd::filterCategory(QLoggingCategory *category)
{
    // While the filter is being installed, the previous one is not known yet: the category
    // then still holds what the rules gave it.
    SaveOnSessionEnd *const self = watching;
    if (self && self->m_previousFilter)
        self->m_previousFilter(category);
    if (isDefaultCategory(category->categoryName())) {
        defaultWarningsShown = category->isWarningEnabled();
        category->setEnabled(QtWarningMsg, true);
    }
}

void SaveOnSessionEnd::watchMessages(QtMsgType type, const QMessageLogContext &context,
                                     const QString &message)
{
    SaveOnSessionEnd *const self = watching;
    const bool shown =
        type != QtWarningMsg || !isDefaultCategory(context.category) || defaultWarningsShown;
    if (shown && self->m_previousHandler)
        self->m_previousHandler(type, context, message);
    // The windows belong to the main thread: a message from another one cannot read them.
    if (saysDisplayLost(type, message) && !self->m_displayLost && onMainThread()) {
        self->m_displayLost = true;
        self->save();
    }
}

void SaveOnSessionEnd::sessionManagerLost(IceConn)
{
    SaveOnSessionEnd *const self = watching;
    // libICE calls this at every read of the broken connection until the program has ended.
    if (!self || self->m_sessionManagerLost)
        return;
    self->m_sessionManagerLost = true;
    // From the event loop, not from inside libICE's reading.
    QMetaObject::invokeMethod(self, self->m_close, Qt::QueuedConnection);
}
