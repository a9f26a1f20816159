// The full-screen surface service: stands in for DirectDraw as the full-screen 8-bit display
// path drives it. Devices with their display modes, an object per device, cooperative levels
// (exclusive full screen or normal), display modes, a primary surface with one attached back
// buffer that flip, an 8-bit palette attached to the primary, locks, colour fills, blit status
// and lost surfaces.
//
// A flip shows the new front surface through the palette in the cooperative window: full
// screen with the input grabbed where a display exists. Headless, the device list can be
// injected and every presented picture is counted and can be kept; when the environment names
// a file in DUSTREL_PRESENT_LOG, each present appends a line
//     present <n> <width>x<height> <hash of the pixel indices> <hash of the palette>
// (64-bit FNV-1a in hex over the rows' pixel bytes, and over the 256 entries as red, green,
// blue bytes), so another process can see what was shown.
//
// Results are HOST_DD_OK or one of the codes below; Host_DDErrorText describes each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HostWindow;
struct HostDD;
struct HostDDSurface;
struct HostDDPalette;

constexpr int32_t HOST_DD_OK = 0;
constexpr int32_t HOST_DD_ERR_GENERIC = int32_t(0x80D10001);
constexpr int32_t HOST_DD_ERR_INVALIDPARAMS = int32_t(0x80D10002);
constexpr int32_t HOST_DD_ERR_INVALIDMODE = int32_t(0x80D10003);
constexpr int32_t HOST_DD_ERR_NOEXCLUSIVE = int32_t(0x80D10004);
constexpr int32_t HOST_DD_ERR_SURFACELOST = int32_t(0x80D10005);
constexpr int32_t HOST_DD_ERR_STILLDRAWING = int32_t(0x80D10006);
constexpr int32_t HOST_DD_ERR_NO3D = int32_t(0x80D10007);
constexpr int32_t HOST_DD_ERR_NODEVICE = int32_t(0x80D10008);
constexpr int32_t HOST_DD_ERR_LOCKED = int32_t(0x80D10009);
constexpr int32_t HOST_DD_ERR_NOTLOCKED = int32_t(0x80D1000A);
const char* Host_DDErrorText(int32_t code); // null for a code it does not know

// Hardware capability bits.
constexpr uint32_t HOST_DD_CAPS_3D = 0x1;

// Cooperative level flags (0 is the normal level).
constexpr uint32_t HOST_DD_EXCLUSIVE = 0x1;
constexpr uint32_t HOST_DD_FULLSCREEN = 0x2;
constexpr uint32_t HOST_DD_ALLOWREBOOT = 0x4;
constexpr uint32_t HOST_DD_ALLOWMODEX = 0x8;

// Surface capabilities of the primary surface.
constexpr uint32_t HOST_DD_SURF_PRIMARY = 0x1;
constexpr uint32_t HOST_DD_SURF_FLIP = 0x2;
constexpr uint32_t HOST_DD_SURF_COMPLEX = 0x4;
constexpr uint32_t HOST_DD_SURF_3DDEVICE = 0x8;
constexpr uint32_t HOST_DD_SURF_MODEX = 0x10;

// What a surface or mode description carries.
constexpr uint32_t HOST_DD_DESC_WIDTH = 0x1;
constexpr uint32_t HOST_DD_DESC_HEIGHT = 0x2;
constexpr uint32_t HOST_DD_DESC_PIXELFORMAT = 0x4;
constexpr uint32_t HOST_DD_DESC_CAPS = 0x8;
constexpr uint32_t HOST_DD_DESC_PITCH = 0x10;
// Mode and surface capability: palettised.
constexpr uint32_t HOST_DD_MODECAPS_PALETTE = 0x1;

struct HostDDSurfaceDesc
{
    uint32_t valid; // HOST_DD_DESC_*
    int32_t width;
    int32_t height;
    int32_t pitch; // bytes
    int32_t bitCount;
    bool paletteIndexed8;
    uint32_t caps; // modes: HOST_DD_MODECAPS_*; surfaces: HOST_DD_SURF_*
    void* pixels;  // locks only
};

struct HostDDColor
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
};

// A device as the enumeration reports it.
struct HostDDDeviceDesc
{
    bool hasGuid;
    uint8_t guid[16];
    char description[128];
    char name[64];
};

// The scripted devices of a test.
struct HostDDModeScript
{
    int32_t width;
    int32_t height;
    int32_t bitCount;
    bool palette = true;
    uint32_t valid =
        HOST_DD_DESC_WIDTH | HOST_DD_DESC_HEIGHT | HOST_DD_DESC_PIXELFORMAT | HOST_DD_DESC_CAPS;
};
struct HostDDDeviceScript
{
    bool hasGuid = false;
    uint8_t guid[16] = {};
    std::string description = "Primary display";
    std::string name = "display";
    bool threeD = false;
    bool failCreate = false;
    bool failCaps = false;
    std::vector<HostDDModeScript> modes;
};

// Enumeration: the number of devices, and each one's description.
int Host_DDDeviceCount();
bool Host_DDGetDevice(int index, HostDDDeviceDesc* out);

int32_t Host_DDCreate(const uint8_t* guid, HostDD** out); // null guid: the primary display
void Host_DDRelease(HostDD* dd);
int32_t Host_DDGetCaps(HostDD* dd, uint32_t* hardware, uint32_t* emulation);
// Calls `each` for every mode of the device until it returns false.
int32_t Host_DDEnumModes(HostDD* dd, bool (*each)(const HostDDSurfaceDesc* mode, void* context),
                         void* context);
int32_t Host_DDSetCooperativeLevel(HostDD* dd, HostWindow* window, uint32_t flags);
int32_t Host_DDSetDisplayMode(HostDD* dd, int32_t width, int32_t height, int32_t bitCount);
int32_t Host_DDRestoreDisplayMode(HostDD* dd);
// At the normal level: the surfaces are made for the window, at this client size, instead of a
// display mode (stands in for a windowed primary surface).
int32_t Host_DDUseWindow(HostDD* dd, int32_t width, int32_t height, int32_t bitCount);

// The primary surface with `backBuffers` (1) attached back buffers, of the display mode's size.
int32_t Host_DDCreatePrimary(HostDD* dd, uint32_t caps, int backBuffers, HostDDSurface** out);
int32_t Host_DDGetAttachedBack(HostDDSurface* front, HostDDSurface** back);
int32_t Host_DDGetSurfaceDesc(HostDDSurface* surface, HostDDSurfaceDesc* out);
// Releasing the primary releases its back buffer too.
void Host_DDReleaseSurface(HostDDSurface* surface);
int32_t Host_DDLock(HostDDSurface* surface, HostDDSurfaceDesc* out);
int32_t Host_DDUnlock(HostDDSurface* surface);
// Swaps the primary's front and back memory and shows the new front.
int32_t Host_DDFlip(HostDDSurface* front);
int32_t Host_DDFill(HostDDSurface* surface, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, uint8_t color);
int32_t Host_DDGetBltStatus(HostDDSurface* surface); // HOST_DD_OK when done
int32_t Host_DDRestore(HostDDSurface* surface);

int32_t Host_DDCreatePalette(HostDD* dd, const HostDDColor* entries, HostDDPalette** out);
void Host_DDReleasePalette(HostDDPalette* palette);
int32_t Host_DDAttachPalette(HostDDSurface* front, HostDDPalette* palette);
// Loads entries; a palette attached to the primary shows its front again with them.
int32_t Host_DDSetPaletteEntries(HostDDPalette* palette, int first, int count,
                                 const HostDDColor* entries);

// ---- For tests ----------------------------------------------------------------------------

// The device list (the default: one primary display with 8-bit modes from 320 x 200 to
// 1024 x 768 and a 16-bit 640 x 480), and forgetting every object.
void Host_DDSetDevices(const std::vector<HostDDDeviceScript>& devices);
void Host_DDReset();
// The next `calls` surface calls report a lost surface; restores fail `restoreFailures` times.
void Host_DDLoseSurfaces(int calls, int restoreFailures);
// Blit status reports "still drawing" this many times.
void Host_DDSetBltBusy(int count);
// The next primary surface with the 3D capability fails once.
void Host_DDFail3DSurfaceOnce();
// Display modes are refused (the screen cannot be taken).
void Host_DDRefuseModes(bool refuse);
// Primary surfaces come as Mode X surfaces.
void Host_DDSetModeX(bool modeX);
// The cooperative level and display mode in force (0 x 0 x 0 when the desktop's).
uint32_t Host_DDCooperativeLevel();
void Host_DDCurrentMode(int32_t* width, int32_t* height, int32_t* bitCount);
// Surface calls made so far (every try of a retried call counts).
uint32_t Host_DDSurfaceCalls();

// A presented picture: the pixel indices and the palette they were shown through.
struct HostDDPicture
{
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
    HostDDColor palette[256];
};
uint32_t Host_DDPresentCount();
bool Host_DDLastPresented(HostDDPicture* out);
// Keeps a copy of every picture presented from now on (false: stops and forgets them).
void Host_DDKeepPresented(bool keep);
std::vector<HostDDPicture> Host_DDTakePresented();
// The hash the present log writes for a picture's pixels (rows of width bytes).
uint64_t Host_DDHash(const uint8_t* bytes, size_t count);
