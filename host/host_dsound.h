// Buffered sound output with a software mixer (stands for DirectSound and for Aureal A3D's 3D
// buffers and listener on top of it).
//
// A device mixes every playing secondary buffer into the process's one audio output
// (host_audio.h): each buffer has
// its own PCM format, volume (hundredths of a decibel, 0 loudest, -10000 silent), pan (-10000
// left .. 10000 right), frequency and play cursor; duplicates share the samples of their
// original. A 3D buffer is placed relative to the device's one listener; its settings and the
// listener's may be deferred until the next commit. Formats the primary buffer accepts follow
// the wave device's test formats (Host_WaveSetTestMode); in that mode's instant setting no audio
// device is opened and nothing plays until a test renders frames by hand (Host_DsRender).
#pragma once
#include <cstdint>

// Buffer description flags.
constexpr uint32_t HOST_DSB_PRIMARY = 0x1;
constexpr uint32_t HOST_DSB_STATIC = 0x2;
constexpr uint32_t HOST_DSB_HARDWARE = 0x4; // caps: mixed (placed) by the device itself
constexpr uint32_t HOST_DSB_SOFTWARE = 0x8;
constexpr uint32_t HOST_DSB_3D = 0x10;
constexpr uint32_t HOST_DSB_FREQUENCY = 0x20;
constexpr uint32_t HOST_DSB_PAN = 0x40;
constexpr uint32_t HOST_DSB_VOLUME = 0x80;
constexpr uint32_t HOST_DSB_CURSOR2 = 0x10000; // the play cursor is the sample being heard

// Status bits.
constexpr uint32_t HOST_DSB_PLAYING = 0x1;
constexpr uint32_t HOST_DSB_LOOPING = 0x4;

constexpr int32_t HOST_DS_VOLUME_MIN = -10000;
constexpr int32_t HOST_DS_PAN_LEFT = -10000;
constexpr int32_t HOST_DS_PAN_RIGHT = 10000;

// Result codes besides 0.
constexpr int32_t HOST_DS_ERR_INVALID = 1;
constexpr int32_t HOST_DS_ERR_FORMAT = 2;
constexpr int32_t HOST_DS_ERR_NODEVICE = 3;
constexpr int32_t HOST_DS_ERR_NOMEMORY = 4;

struct HostDsFormat
{
    uint32_t rate;
    uint16_t channels; // 1 or 2
    uint16_t bits;     // 8 (unsigned) or 16 (signed)
};

struct HostDsDevice;
struct HostDsBuffer;

// The device the host mixes into; with `with3d` its buffers may be 3D buffers placed in
// hardware (A3D). Null when no audio device can be opened.
HostDsDevice* Host_DsCreate(bool with3d);
void Host_DsRelease(HostDsDevice* device); // releases every buffer still made from it
int Host_DsSetCooperativeLevel(HostDsDevice* device, uintptr_t window, int level);

// Buffers. A primary buffer has no samples of its own: its format is the output format.
int Host_DsCreateBuffer(HostDsDevice* device, uint32_t flags, uint32_t bytes,
                        const HostDsFormat* format, HostDsBuffer** out);
int Host_DsDuplicate(HostDsDevice* device, HostDsBuffer* original, HostDsBuffer** out);
void Host_DsReleaseBuffer(HostDsBuffer* buffer);
int Host_DsSetFormat(HostDsBuffer* primary, const HostDsFormat* format); // HOST_DS_ERR_FORMAT
int Host_DsGetCaps(HostDsBuffer* buffer, uint32_t* flags, uint32_t* bytes);
// Copies `bytes` into the buffer at `offset` (wrapping at the end) while the mixer is held off:
// what a lock, copy and unlock of the region does, without racing the mixer thread; 0 done.
int Host_DsWrite(HostDsBuffer* buffer, uint32_t offset, const uint8_t* data, uint32_t bytes);
int Host_DsPlay(HostDsBuffer* buffer, bool looping);
int Host_DsStop(HostDsBuffer* buffer);
int Host_DsGetStatus(HostDsBuffer* buffer, uint32_t* status);
int Host_DsSetCurrentPosition(HostDsBuffer* buffer, uint32_t offset);
int Host_DsGetCurrentPosition(HostDsBuffer* buffer, uint32_t* play, uint32_t* write);
int Host_DsSetVolume(HostDsBuffer* buffer, int32_t volume);
int Host_DsGetVolume(HostDsBuffer* buffer, int32_t* volume);
int Host_DsSetPan(HostDsBuffer* buffer, int32_t pan);
int Host_DsGetPan(HostDsBuffer* buffer, int32_t* pan);
int Host_DsSetFrequency(HostDsBuffer* buffer, uint32_t rate);
int Host_DsGetFrequency(HostDsBuffer* buffer, uint32_t* rate);

// 3D: a buffer made with HOST_DSB_3D and the listener (of the primary buffer of a 3D device).
// `deferred` settings wait for Host_DsCommit.
int Host_Ds3DSetPosition(HostDsBuffer* buffer, float x, float y, float z, bool deferred);
int Host_Ds3DSetVelocity(HostDsBuffer* buffer, float x, float y, float z, bool deferred);
int Host_Ds3DSetMinDistance(HostDsBuffer* buffer, float distance, bool deferred);
int Host_Ds3DSetMaxDistance(HostDsBuffer* buffer, float distance, bool deferred);
int Host_DsListenerSetPosition(HostDsDevice* device, float x, float y, float z, bool deferred);
int Host_DsListenerSetVelocity(HostDsDevice* device, float x, float y, float z, bool deferred);
int Host_DsListenerSetOrientation(HostDsDevice* device, const float front[3], const float top[3],
                                  bool deferred);
int Host_DsListenerSetDistanceFactor(HostDsDevice* device, float factor, bool deferred);
int Host_DsListenerSetRolloffFactor(HostDsDevice* device, float factor, bool deferred);
int Host_DsCommit(HostDsDevice* device);

// The gains (0..1) a buffer is heard with right now, left and right, 3D placement included.
int Host_DsGetGains(HostDsBuffer* buffer, float* left, float* right);
// Mixes `frames` stereo 16-bit frames at the output rate into `out` (may be null) and advances
// every playing buffer; what the audio device's thread does, for tests in instant mode.
int Host_DsRender(HostDsDevice* device, int16_t* out, uint32_t frames);
uint32_t Host_DsOutputRate(HostDsDevice* device);
// For tests: the device made last and not yet released (the one a driver made), or null.
HostDsDevice* Host_DsLastDevice(void);
// For tests: whether 3D buffers made from now on report hardware placement (default yes).
void Host_DsSetTestHardware3D(bool present);
