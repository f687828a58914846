#pragma once

#include <QUrl>

class QWidget;

// The shell service the About window hands its links to.

constexpr int SW_RESTORE = 9;

// Opens file with its default action: a URL such as "mailto:..." or "http://..." goes to the
// desktop's handler for its scheme; anything else is a file path in the program's 8-bit text,
// a relative one resolved against directory, or against the current directory when directory is
// null. Nothing is reported and failures are silent. Only the default action exists here: verb,
// parameters, show and window do not change what happens.
void ShellExecuteA(QWidget *window, const char *verb, const char *file, const char *parameters,
                   const char *directory, int show);

// What ShellExecuteA hands its targets to. The default opens them on the desktop.
class ShellService
{
public:
    virtual ~ShellService() = default;
    virtual void open(const QUrl &target) = 0;
};

// Routes ShellExecuteA to service (not owned); nullptr restores the desktop. Returns the service
// installed before, nullptr when that was the desktop.
ShellService *installShellService(ShellService *service);
