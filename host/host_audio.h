// The process's one audio output: a single SDL2 audio device (44100 Hz, 16-bit stereo) that
// every sound source of the host is mixed into (the buffered mixer's devices, the wave outputs),
// so the sound driver and the music driver of one game are heard through one device and SDL's
// disk driver writes one stream. The device opens with the first source and closes with the last.
#pragma once
#include <cstdint>

constexpr uint32_t HOST_AUDIO_RATE = 44100;

// Adds `frames` stereo frames (left, right; full scale 1.0) of the source into `stereo`. Called
// on the audio thread.
typedef void (*HostAudioMix)(void* user, float* stereo, uint32_t frames);

struct HostAudioSource;

// Joins the output; null when no audio device can be opened.
HostAudioSource* Host_AudioAttach(HostAudioMix mix, void* user);
// Leaves it, waiting for a mix of the source that is running to return.
void Host_AudioDetach(HostAudioSource* source);
// The audio devices the process holds open now (0 or 1), and the sources mixed into it.
int Host_AudioDevicesOpen(void);
int Host_AudioSources(void);
