// Linked into the ThreadSanitizer build of the tests that start processes. The sanitizer's
// clone() takes every clone for a fork and fails its own check on the vfork-like one that
// QProcess (Qt 6.4) starts children with, CLONE_VM | CLONE_VFORK. Such a child runs in the
// parent's memory while the parent waits, and only until it calls execve: it is handed to the C
// library's clone, unwatched, as the sanitizer does with vfork(). Any other clone goes to the
// sanitizer.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list more;
    va_start(more, arg);
    pid_t *const parentTid = va_arg(more, pid_t *);
    void *const tls = va_arg(more, void *);
    pid_t *const childTid = va_arg(more, pid_t *);
    va_end(more);
    if (flags & CLONE_VM) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        static const auto libcClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
