// The mouse input driver: each frame the cursor's motion over the game's main window since the
// last frame goes into the control record as pointer input (the turn channel and the pointer
// pitch channel, marked as coming from a device), added to what the keys left there. The other
// entries of an input driver (the force-feedback set) have no device behind them.
#include <cstdint>

#include "contracts/driver_abi.h"
#include "host/host_window.h"

namespace
{
// Control record channels the player reads as pointer input, and the flag marking a device.
constexpr int MOUSE_TURN_CHANNEL = 2;
constexpr int MOUSE_PITCH_CHANNEL = 8;
constexpr uint16_t MOUSE_DEVICE_FLAG = 0x20;
constexpr int32_t MOUSE_TURN_SCALE = 160; // channel units per pixel sideways
constexpr int32_t MOUSE_PITCH_SCALE = 4;  // pointer-pitch units per pixel up or down
constexpr int MOUSE_CHANNELS = 30;

// The control record as the game hands it (128 bytes, little-endian on this machine).
struct MouseChannel
{
    int16_t value;
    uint16_t flags;
};
struct MouseRecord
{
    uint16_t channelCount;
    uint16_t header2;
    uint32_t header3;
    MouseChannel channels[MOUSE_CHANNELS];
};
static_assert(sizeof(MouseRecord) == 128, "the control record is 128 bytes");

DriverServices mouse_services{};
bool mouse_paused = false;
bool mouse_known = false; // the last position is a position the cursor had
int mouse_lastX = 0, mouse_lastY = 0;

int16_t mouse_Add(int16_t value, int32_t delta)
{
    const int32_t sum = int32_t(value) + delta;
    return int16_t(sum < -32767 ? -32767 : sum > 32767 ? 32767 : sum);
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (services) mouse_services = *services;
    mouse_known = false;
    return 0;
}

DRIVER_EXPORT void Terminate(void) {}

DRIVER_EXPORT int Startup(void*)
{
    mouse_known = false;
    return 0;
}

DRIVER_EXPORT void Shutdown(void) {}

DRIVER_EXPORT int Pause(void)
{
    mouse_paused = true;
    return 0;
}

// After a pause the cursor may be anywhere: its first position is not motion.
DRIVER_EXPORT void Resume(void)
{
    mouse_paused = false;
    mouse_known = false;
}

DRIVER_EXPORT int GetControllerState(void* data)
{
    auto* record = static_cast<MouseRecord*>(data);
    HostWindow* window = reinterpret_cast<HostWindow*>(mouse_services.mainWindow);
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!record || mouse_paused || !window || !Host_GetMouse(window, &x, &y, &buttons))
    {
        mouse_known = false;
        return 0;
    }
    if (mouse_known && record->channelCount >= MOUSE_CHANNELS)
    {
        const int32_t dx = x - mouse_lastX, dy = y - mouse_lastY;
        MouseChannel& turn = record->channels[MOUSE_TURN_CHANNEL];
        MouseChannel& pitch = record->channels[MOUSE_PITCH_CHANNEL];
        // Sideways to the right turns right; upwards looks up.
        turn.value = mouse_Add(turn.value, dx * MOUSE_TURN_SCALE);
        turn.flags |= MOUSE_DEVICE_FLAG;
        pitch.value = mouse_Add(pitch.value, -dy * MOUSE_PITCH_SCALE);
        pitch.flags |= MOUSE_DEVICE_FLAG;
    }
    mouse_lastX = x;
    mouse_lastY = y;
    mouse_known = true;
    return 0;
}

// The force-feedback entries: there is no force device.
DRIVER_EXPORT int IsForceDevice(void)
{
    return 0;
}
#define MOUSE_NO_FORCE(name)                                                                       \
    DRIVER_EXPORT int name(void)                                                                   \
    {                                                                                              \
        return 0;                                                                                  \
    }
MOUSE_NO_FORCE(ForcesOn)
MOUSE_NO_FORCE(ForcesOff)
MOUSE_NO_FORCE(GetForceState)
MOUSE_NO_FORCE(GetForceStatus)
MOUSE_NO_FORCE(GetForceError)
MOUSE_NO_FORCE(JoltForce)
MOUSE_NO_FORCE(ProgramForce)
MOUSE_NO_FORCE(ClearProgramForce)
MOUSE_NO_FORCE(VibrateX)
MOUSE_NO_FORCE(ClearVibrateX)
MOUSE_NO_FORCE(VibrateY)
MOUSE_NO_FORCE(ClearVibrateY)
MOUSE_NO_FORCE(SetBuffeting)
MOUSE_NO_FORCE(ClearBuffeting)
MOUSE_NO_FORCE(SetVectorForce)
MOUSE_NO_FORCE(SetVectorForceXY)
MOUSE_NO_FORCE(ClearVectorForce)
