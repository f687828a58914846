/*
 * Reaches libpulse through a table of function pointers, so that the program runs, without sound,
 * on a system that lacks the library. One macro list, QUORVALE_PULSE_FUNCTIONS, names the
 * functions and applies whatever macro it is handed to each name. PulseLibrary expands the list
 * twice, to declare its members and to look them up. Callers ask pulseLoaded() first and then call
 * through pulse(), whose members carry the library's own C names. The pulse headers serve for
 * types and declarations alone: a call to a listed function by its bare name, not through pulse(),
 * would need the library at link time.
 */
#pragma once

#include "RuntimeLibrary.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

// The sound server's client library, opened at the first sound rather than linked: linked, it
// and the sound file reader with the ten libraries they bring made every start do a sixteenth
// more work before the window showed, and take a megabyte more, for a program that may never
// sound.

#define QUORVALE_PULSE_FUNCTIONS(F)                                                                \
    F(pa_context_connect)                                                                          \
    F(pa_context_disconnect)                                                                       \
    F(pa_context_get_state)                                                                        \
    F(pa_context_new_with_proplist)                                                                \
    F(pa_context_rttime_new)                                                                       \
    F(pa_context_rttime_restart)                                                                   \
    F(pa_context_set_state_callback)                                                               \
    F(pa_context_unref)                                                                            \
    F(pa_frame_size)                                                                               \
    F(pa_operation_cancel)                                                                         \
    F(pa_operation_unref)                                                                          \
    F(pa_proplist_free)                                                                            \
    F(pa_proplist_new)                                                                             \
    F(pa_proplist_sets)                                                                            \
    F(pa_rtclock_now)                                                                              \
    F(pa_sample_spec_valid)                                                                        \
    F(pa_stream_begin_write)                                                                       \
    F(pa_stream_cancel_write)                                                                      \
    F(pa_stream_connect_playback)                                                                  \
    F(pa_stream_cork)                                                                              \
    F(pa_stream_disconnect)                                                                        \
    F(pa_stream_drain)                                                                             \
    F(pa_stream_flush)                                                                             \
    F(pa_stream_get_state)                                                                         \
    F(pa_stream_new_with_proplist)                                                                 \
    F(pa_stream_proplist_update)                                                                   \
    F(pa_stream_set_buffer_attr)                                                                   \
    F(pa_stream_set_state_callback)                                                                \
    F(pa_stream_set_underflow_callback)                                                            \
    F(pa_stream_set_write_callback)                                                                \
    F(pa_stream_unref)                                                                             \
    F(pa_stream_writable_size)                                                                     \
    F(pa_stream_write)                                                                             \
    F(pa_threaded_mainloop_free)                                                                   \
    F(pa_threaded_mainloop_get_api)                                                                \
    F(pa_threaded_mainloop_lock)                                                                   \
    F(pa_threaded_mainloop_new)                                                                    \
    F(pa_threaded_mainloop_set_name)                                                               \
    F(pa_threaded_mainloop_signal)                                                                 \
    F(pa_threaded_mainloop_start)                                                                  \
    F(pa_threaded_mainloop_stop)                                                                   \
    F(pa_threaded_mainloop_unlock)                                                                 \
    F(pa_threaded_mainloop_wait)                                                                   \
    F(pa_usec_to_bytes)

// Members and lookups come from the same list, so neither can be changed without the other. To use
// a further function, add its F() line, with a trailing backslash unless it is the last, and
// include the pulse header that declares it. Each entry is also a requirement: a function that an
// installed library lacks makes pulseLoaded() false and silences all sound, not just the feature
// that needs it.
struct PulseLibrary
{
    // The trailing 0 is the major version of the library's binary interface, which the pointers'
    // types depend on. The plain libpulse.so usually comes with development packages only, so
    // asking for that would fail on many users' systems.
    static constexpr const char *soname = "libpulse.so.0";
    // The entries are expanded with nothing between them, so the macro passed in must end its own
    // declaration or statement: F(pa_frame_size) becomes QUORVALE_RUNTIME_POINTER(pa_frame_size)
    // here. In resolveAll() the list again passes on only the function's name, so an expansion can
    // reach the parameter only by its name, library.
    QUORVALE_PULSE_FUNCTIONS(QUORVALE_RUNTIME_POINTER)
    void resolveAll(RuntimeLibrary &library) { QUORVALE_PULSE_FUNCTIONS(QUORVALE_RUNTIME_RESOLVE) }
};

// Opened on the first call and kept to the end; false when the library or one of its functions
// is missing, and sound stays silent.
inline bool pulseLoaded()
{
    // Null stands for failure as a whole, so callers need no check of single functions.
    return runtimeFunctions<PulseLibrary>() != nullptr;
}
// Only once pulseLoaded() said true.
inline const PulseLibrary &pulse()
{
    // Dereferenced unchecked: without the library the pointer is null and this is undefined
    // behaviour. The reference is const, so callers can call through the pointers but not replace
    // them.
    return *runtimeFunctions<PulseLibrary>();
}
