// The DirectSound driver's own configuration screen, "CONFIG": movie audio quality, the mixer
// channel count and a speaker test whose sound moves from the left speaker to the right. The
// driver hands it what the screen needs of it; the screen runs its own message loop until it is
// closed.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "host/host_dialog.h"

// Control ids.
enum DsndConfigControl : uint32_t
{
    DSNDCFG_CHECK_FLAGS = 1005, // not in the dialog
    DSNDCFG_MOVIE_QUALITY = 1014,
    DSNDCFG_CHANNELS = 1015,
    DSNDCFG_ICON = 1016,
    DSNDCFG_TEST = 1017,
    DSNDCFG_LEFT = 1018,
    DSNDCFG_RIGHT = 1019
};

// The built-in test recording: 106922 bytes of 22050 Hz 16-bit mono.
constexpr uint32_t DSNDCFG_TEST_RATE = 22050;
constexpr uint32_t DSNDCFG_TEST_BYTES = 106922;
constexpr uint32_t DSNDCFG_TEST_SAMPLES = DSNDCFG_TEST_BYTES / 2;
// How long each half of the speaker test lasts, and the pan step per millisecond.
constexpr uint32_t DSNDCFG_PHASE_MS = 1250;

// What the screen needs of its driver. Settings are the driver's section "DirectSound" of
// store 1.
struct DsndConfigDriver
{
    DrvUtilModule module; // the driver's strings 1046-1054
    int (*ConfigGet)(int store, const char* section, const char* key, char* buffer, int size);
    int (*ConfigSet)(int store, const char* section, const char* key, const char* value);
    // Starts the driver with `mainWindow` as its window and its primary buffer at quality 2;
    // 0 on success.
    int (*Start)(DriverWindow mainWindow);
    void (*Stop)(void);
    // The test sound: a buffer with volume, pan and frequency control holding the samples.
    void* (*TestCreate)(const int16_t* samples, uint32_t count, uint32_t rate);
    void (*TestRelease)(void* buffer);
    void (*TestPlay)(void* buffer); // from the start, once
    void (*TestStop)(void* buffer);
    void (*TestSetVolume)(void* buffer, int32_t volume); // hundredths of a decibel
    void (*TestSetPan)(void* buffer, int32_t pan);       // -10000 left .. 10000 right
};

// Runs the screen as a child of `parent` until it is closed; 0.
int DsndConfig_Run(DriverWindow parent, const DsndConfigDriver* driver);
// Fills DSNDCFG_TEST_SAMPLES samples of the test recording.
void DsndConfig_MakeTestRecording(int16_t* out);
// Stretches the dialog over its parent's client area and moves every child by half the change
// of the client size, so the layout stays centred.
void SndDrv_ScaleDialog(HostDlgWindow dialog, HostWindow* parent);
void SndDrv_MoveChild(HostDlgWindow child, int32_t dx, int32_t dy);
