// Wave output (stands for the multimedia wave-out device of the wave mapper) and the multimedia
// timer (a periodic callback on its own thread).
//
// A device plays the buffers written to it in order and marks each one done once played; the
// writer polls the done flag. Mixed into the process's one audio output (host_audio.h), over
// SDL2's audio device; SDL_AUDIODRIVER=dummy plays silently at
// the real rate and `disk` writes the sound to a file. Tests limit the formats the device claims
// and can have each buffer marked done as soon as it is written (Host_WaveSetTestMode).
#pragma once
#include <atomic>
#include <cstdint>

// Format bit k: channels (k & 1) + 1, 16 bits when k & 2, rate 11025 / 22050 / 44100 for
// (k >> 2) & 3 = 0 / 1 / 2.
constexpr uint32_t HOST_WAVE_ALL_FORMATS = 0xFFF;

struct HostWaveCaps
{
    uint32_t formats; // format bits the device supports
    bool hasVolume;   // the device volume can be read
};

constexpr uint32_t HOST_WAVE_DONE = 1;
constexpr uint32_t HOST_WAVE_PREPARED = 2;
constexpr uint32_t HOST_WAVE_QUEUED = 4;

// A buffer handed to the device; it belongs to the writer and must stay put while queued.
struct HostWaveHeader
{
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
    std::atomic<uint32_t> flags{0}; // HOST_WAVE_*, written by the device thread
    uint32_t played = 0;            // the device's own count
    HostWaveHeader* next = nullptr;
};

struct HostWave;

int Host_WaveGetCaps(HostWaveCaps* caps); // 0 when a device exists
// For tests: the format bits the device claims from now on (HOST_WAVE_ALL_FORMATS by default),
// and whether devices opened from now on mark each buffer done as soon as it is written.
void Host_WaveSetTestMode(uint32_t formats, bool instant);
// What the test mode says now (the buffered sound device follows it too).
uint32_t Host_WaveTestFormats(void);
bool Host_WaveTestInstant(void);
// Opens the device for PCM of this format; null when it cannot.
HostWave* Host_WaveOpen(uint32_t rate, uint32_t bits, uint32_t channels);
int Host_WavePrepare(HostWave* wave, HostWaveHeader* header); // 0 done
int Host_WaveUnprepare(HostWave* wave, HostWaveHeader* header);
int Host_WaveWrite(HostWave* wave, HostWaveHeader* header); // queues it; 0 done
void Host_WaveReset(HostWave* wave); // drops every queued buffer, marking it done
void Host_WaveClose(HostWave* wave);
// Left channel volume in the low word, right in the high, 0xFFFF full; 0 done.
int Host_WaveGetVolume(HostWave* wave, uint32_t* volume);
uint64_t Host_WavePlayedBytes(HostWave* wave);

struct HostTimerCaps
{
    uint32_t minPeriod;
    uint32_t maxPeriod;
};
void Host_TimerGetCaps(HostTimerCaps* caps);
int Host_TimerBeginPeriod(uint32_t period);
int Host_TimerEndPeriod(uint32_t period);

typedef void (*HostTimerFunc)(void* user);
struct HostTimerEvent;
// Calls `func` every `ms` milliseconds on a thread of its own; null when it cannot start.
HostTimerEvent* Host_TimerSetEvent(uint32_t ms, HostTimerFunc func, void* user);
// Stops the event, waiting for a running call to return.
void Host_TimerKillEvent(HostTimerEvent* event);
