#pragma once

// The multimedia sound service the program calls: one sound at a time, played asynchronously.

constexpr unsigned SND_ASYNC = 0x0001;
constexpr unsigned SND_LOOP = 0x0008;

// Starts the named sound file and returns at once; the sound plays while the caller goes on.
// A null or empty name stops whatever plays; any new sound stops the previous one. A name is
// bytes in the file-name encoding, relative to the current directory, with "\" accepted as the
// path separator. A file that cannot be opened or decoded, or that the sound server could not
// take, plays the default sound instead. A file of any length plays while it is read; one cut
// short while it plays ends its sound where the file now ends. SND_LOOP repeats the sound,
// sample-exactly, until the next call. Every sound is asynchronous, with or without SND_ASYNC.
// Returns false when the last attempt to reach the sound server failed; each new sound tries
// again. mediaName is what the desktop's mixer lists the sound as, such as its use; without one
// it is listed by its file name.
bool sndPlaySoundA(const char *name, unsigned flags, const char *mediaName = nullptr);

// Connects the real output to the sound server at the user's first input to the program (the
// pointer entering one of its windows, a button or key pressed), so that the first sound, most
// often a button's click, starts as quickly as later ones while a program nobody touches stays
// small. Needs the application object; does nothing while another player is installed.
void prepareSoundOnFirstInput();

// What sndPlaySoundA hands its calls to. The default is the real audio output.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual bool play(const char *name, unsigned flags, const char *mediaName) = 0;
};

// Routes sndPlaySoundA to player (not owned); nullptr restores the real output. Returns the
// player installed before, nullptr when that was the real output.
SoundPlayer *installSoundPlayer(SoundPlayer *player);
