#include "SoundLibraries.h"

#include <dlfcn.h>

namespace {

// By the names the libraries' packages give them, from the system's library folders only.
void *open(const char *soname)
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
        void *const pulseLibrary = open("libpulse.so.0");
        void *const sndfileLibrary = open("libsndfile.so.1");
        if (!pulseLibrary || !sndfileLibrary)
            return;
#define QUORVALE_RESOLVE(library, table, name) &&resolve(library, #name, table.name)
#define QUORVALE_RESOLVE_PULSE(name) QUORVALE_RESOLVE(pulseLibrary, pulse, name)
#define QUORVALE_RESOLVE_SNDFILE(name) QUORVALE_RESOLVE(sndfileLibrary, sndfile, name)
        loaded = true QUORVALE_PULSE_FUNCTIONS(QUORVALE_RESOLVE_PULSE)
            QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_RESOLVE_SNDFILE);
#undef QUORVALE_RESOLVE_SNDFILE
#undef QUORVALE_RESOLVE_PULSE
#undef QUORVALE_RESOLVE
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
