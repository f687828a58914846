#include "SoundLibraries.h"

#include <dlfcn.h>

namespace {

// By the names the libraries' packages give them, from the system's library folders only.
void *openLibrary(const char *soname)
{
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

struct Libraries
{
    PulseLibrary pulse;
    SndfileLibrary sndfile;
    bool loaded = false;

    Libraries()
    {
        void *const pulseLibrary = openLibrary("libpulse.so.0");
        void *const sndfileLibrary = openLibrary("libsndfile.so.1");
        if (!pulseLibrary || !sndfileLibrary)
            return;
        bool all = true;
#define QUORVALE_RESOLVE_PULSE(name) all = resolve(pulseLibrary, #name, pulse.name) && all;
#define QUORVALE_RESOLVE_SNDFILE(name) all = resolve(sndfileLibrary, #name, sndfile.name) && all;
        QUORVALE_PULSE_FUNCTIONS(QUORVALE_RESOLVE_PULSE)
        QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_RESOLVE_SNDFILE)
#undef QUORVALE_RESOLVE_SNDFILE
#undef QUORVALE_RESOLVE_PULSE
        loaded = all;
    }
};

const Libraries &libraries()
{
    // Opened once, by whichever thread asks first; never closed, as libpulse's threads may
    // outlive any owner that would close it.
    static const Libraries instance;
    return instance;
}

} // namespace

bool soundLibrariesLoaded()
{
    return libraries().loaded;
}

const PulseLibrary &pulse()
{
    return libraries().pulse;
}

const SndfileLibrary &sndfile()
{
    return libraries().sndfile;
}
