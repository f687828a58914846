#pragma once

#include "RuntimeLibrary.h"

#include <sndfile.h>

// The sound file reader, opened at the first sound rather than linked: linked, it and the
// libraries it brings would make every start do more work before the window shows, for a
// program that may never sound.

#define QUORVALE_SNDFILE_FUNCTIONS(F)                                                              \
    F(sf_close)                                                                                    \
    F(sf_open_fd)                                                                                  \
    F(sf_readf_float)                                                                              \
    F(sf_seek)

struct SndfileLibrary
{
    static constexpr const char *soname = "libsndfile.so.1";
    QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_RUNTIME_POINTER)
    void resolveAll(RuntimeLibrary &library)
    {
        QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_RUNTIME_RESOLVE)
    }
};

// Opened on the first call and kept to the end; false when the library or one of its functions
// is missing, and no file can be read.
inline bool sndfileLoaded()
{
    return runtimeFunctions<SndfileLibrary>() != nullptr;
}
// Only once sndfileLoaded() said true.
inline const SndfileLibrary &sndfile()
{
    return *runtimeFunctions<SndfileLibrary>();
}
