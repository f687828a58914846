#include "SndfileLibrary.h"

#include <dlfcn.h>

namespace {

template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

struct Library
{
    SndfileLibrary sndfile;
    bool loaded = false;

    Library()
    {
        // By the name its package gives it, from the system's library folders only.
        void *const library = ::dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        bool all = true;
#define QUORVALE_RESOLVE_SNDFILE(name) all = resolve(library, #name, sndfile.name) && all;
        QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_RESOLVE_SNDFILE)
#undef QUORVALE_RESOLVE_SNDFILE
        loaded = all;
    }
};

const Library &library()
{
    // Opened once, by whichever thread asks first; never closed, as a file being read may
    // outlive any owner that would close it.
    static const Library instance;
    return instance;
}

} // namespace

bool sndfileLoaded()
{
    return library().loaded;
}

const SndfileLibrary &sndfile()
{
    return library().sndfile;
}
