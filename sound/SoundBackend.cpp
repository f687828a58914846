/*
 * Picks the concrete backend, so that callers need only the abstract interface.
 */
#include "SoundBackend.h"

#include "PulseBackend.h"

std::unique_ptr<SoundBackend> makeSoundBackend()
{
    return std::make_unique<PulseBackend>();
}
