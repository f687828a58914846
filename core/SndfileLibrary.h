#pragma once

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
#define QUORVALE_SNDFILE_POINTER(name) decltype(&::name) name = nullptr;
    QUORVALE_SNDFILE_FUNCTIONS(QUORVALE_SNDFILE_POINTER)
#undef QUORVALE_SNDFILE_POINTER
};

// Opened on the first call and kept to the end; false when the library or one of its functions
// is missing, and no file can be read.
bool sndfileLoaded();
// Only once sndfileLoaded() said true.
const SndfileLibrary &sndfile();
