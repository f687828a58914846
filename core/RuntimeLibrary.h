#pragma once

#include <QLibrary>
#include <QString>

#include <optional>

// A system library opened when first needed rather than linked, so that a start that never
// needs it loads none of it: by the name its package gives it (its soname), from the system's
// library folders only, every symbol bound at once. It is never closed: a thread of the library
// or a file it reads may outlive any owner that would close it.
class RuntimeLibrary
{
public:
    explicit RuntimeLibrary(const char *soname);
    RuntimeLibrary(const RuntimeLibrary &) = delete;
    RuntimeLibrary &operator=(const RuntimeLibrary &) = delete;

    // Sets `function` to the library's function `name`: null when the library or the function
    // is missing.
    template <typename Function> void resolve(const char *name, Function &function)
    {
        function = reinterpret_cast<Function>(address(name));
    }
    // The library opened and had every function asked for so far.
    bool complete() const { return m_error.isEmpty(); }
    // The first fault otherwise, naming the library that did not open or the function it lacks.
    // Each fault is also logged under "quorvale.library" (info, off unless asked for).
    const QString &error() const { return m_error; }

private:
    QFunctionPointer address(const char *name);
    void fail(const QString &error);

    QLibrary m_library;
    QString m_error;
};

// A library's table of functions, from its list macro: a pointer of each function's own type,
// and its lookup by name in resolveAll(RuntimeLibrary &library).
#define QUORVALE_RUNTIME_POINTER(name) decltype(&::name) name = nullptr;
#define QUORVALE_RUNTIME_RESOLVE(name) library.resolve(#name, name);

// The table `Functions` filled from its library (`Functions::soname`) on the first call, by
// whichever thread asks first, and kept to the end of the process; null when the library or one
// of its functions is missing.
template <typename Functions> const Functions *runtimeFunctions()
{
    static const std::optional<Functions> loaded = []() -> std::optional<Functions> {
        RuntimeLibrary library(Functions::soname);
        Functions functions;
        functions.resolveAll(library);
        return library.complete() ? std::optional(functions) : std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}
