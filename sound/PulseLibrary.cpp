#include "PulseLibrary.h"

#include <dlfcn.h>

namespace {

template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

struct Library
{
    PulseLibrary pulse;
    bool loaded = false;

    Library()
    {
        // By the name its package gives it, from the system's library folders only.
        void *const library = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        bool all = true;
#define QUORVALE_RESOLVE_PULSE(name) all = resolve(library, #name, pulse.name) && all;
        QUORVALE_PULSE_FUNCTIONS(QUORVALE_RESOLVE_PULSE)
#undef QUORVALE_RESOLVE_PULSE
        loaded = all;
    }
};

const Library &library()
{
    // Opened once, by whichever thread asks first; never closed, as libpulse's threads may
    // outlive any owner that would close it.
    static const Library instance;
    return instance;
}

} // namespace

bool pulseLoaded()
{
    return library().loaded;
}

const PulseLibrary &pulse()
{
    return library().pulse;
}
