/*
 * Opens a library in the constructor and then looks up its functions one by one. Both steps report
 * faults through fail(), whose stored text is what complete() and error() go by.
 */
#include "RuntimeLibrary.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcLibrary, "quorvale.library", QtWarningMsg)

RuntimeLibrary::RuntimeLibrary(const char *soname)
{
    // The soname with its own version, so that QLibrary tries that one name and no variants.
    const QString name = QString::fromLatin1(soname);
    // For libsndfile.so.1, the part after ".so." is 1, passed on as the version.
    m_library.setFileNameAndVersion(name, name.section(u".so."_s, 1));
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    if (!m_library.load())
        fail(m_library.errorString());
}

QFunctionPointer RuntimeLibrary::address(const char *name)
{
    // The constructor has already recorded why, so a library that did not open adds no further
    // fault for each function.
    if (!m_library.isLoaded())
        return nullptr;
    const QFunctionPointer function = m_library.resolve(name);
    if (!function)
        fail(u"%1 has no function %2"_s.arg(m_library.fileName(), QString::fromLatin1(name)));
    return function;
}

void RuntimeLibrary::fail(const QString &error)
{
    qCInfo(lcLibrary, "%s", qPrintable(error));
    if (m_error.isEmpty())
        m_error = error;
}
