/*
 * Turns a link or file name into a URL and hands it to the installed service, or to the desktop
 * when there is none.
 */
#include "ShellApi.h"

#include "AnsiString.h"

#include <QDesktopServices>
#include <QDir>

namespace {

class DesktopShell : public ShellService
{
public:
    void open(const QUrl &target) override { QDesktopServices::openUrl(target); }
};

ShellService *installedService = nullptr;

QString unicode(const char *text)
{
    return AnsiString(QByteArray(text)).toUnicode();
}

// "readme.txt" has no scheme, so with directory "/opt/app" it becomes the file URL of
// "/opt/app/readme.txt"; an absolute path ignores the directory.
QUrl targetUrl(const QString &target, const QString &directory)
{
    const QUrl url(target);
    // A one-letter scheme is a drive letter, not a URL.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    const QDir base = directory.isEmpty() ? QDir::current() : QDir(directory);
    return QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(target)));
}

} // namespace

void ShellExecuteA(QWidget *, const char *, const char *file, const char *, const char *directory,
                   int)
{
    if (!file || !*file)
        return;
    static DesktopShell desktop;
    ShellService *const service = installedService ? installedService : &desktop;
    service->open(targetUrl(unicode(file), directory ? unicode(directory) : QString()));
}

// A caller can pass the returned service back later to restore it; null stands for the desktop.
ShellService *installShellService(ShellService *service)
{
    ShellService *const previous = installedService;
    installedService = service;
    return previous;
}
