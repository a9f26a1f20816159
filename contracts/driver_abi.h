// The contract between the game (and the configuration program) and every driver library:
// the strings that make a library a driver, the entry names it exports, the block of game
// services its Initialize receives and the record the game keeps per driver. Both sides
// include this one header; no side reads another's record at fixed word offsets.
//
// Slots that carried a 32-bit word on the original 32-bit layout are pointer-sized here, in
// the same order, so a driver built against this header sees the same fields in the same order.
#pragma once
#include <cstddef>
#include <cstdint>

// String resource ids a driver library carries in its string table.
constexpr uint32_t DRIVER_STR_MARKER = 1000;           // exactly DRIVER_MARKER
constexpr uint32_t DRIVER_STR_CLASS = 1010;            // one of the class names below
constexpr uint32_t DRIVER_STR_DESCRIPTION = 1020;      // shown to the user, picks a driver by name
constexpr uint32_t DRIVER_STR_LONG_DESCRIPTION = 1025; // the configuration program's text
constexpr uint32_t DRIVER_STR_VERSION = 1030;
constexpr uint32_t DRIVER_STR_VERSION_NUMBER = 1040;
constexpr uint32_t DRIVER_STRING_BYTES = 120; // each string is read into this many bytes

constexpr const char* DRIVER_MARKER = "ZAV EXTENSION DRIVER";
constexpr const char* DRIVER_CLASS_DISPLAY = "ZAV DISPLAY DRIVER";
constexpr const char* DRIVER_CLASS_SOUND = "ZAV SOUND DRIVER";
constexpr const char* DRIVER_CLASS_NETWORK = "ZAV NETWORK DRIVER";
constexpr const char* DRIVER_CLASS_MUSIC = "ZAV MUSIC DRIVER";
constexpr const char* DRIVER_CLASS_MOVIE = "ZAV MOVIE DRIVER";
constexpr const char* DRIVER_CLASS_INPUT = "ZAV INPUT DRIVER";

// The window and instance handles a driver is given: opaque host objects.
typedef uintptr_t DriverWindow;
typedef uintptr_t DriverInstance;
// A dialog of the game's own style, opened through the services below.
typedef uintptr_t DriverDialog;

// DriverServices slot 1.
constexpr uint32_t DRIVER_FLAG_FULLSCREEN =
    0x1; // in: game runs full screen; out: driver takes the screen
constexpr uint32_t DRIVER_FLAG_IMMEDIATE_MINIMIZE = 0x4; // out: carry out a minimise at once

// Settings stores of ConfigGet and ConfigSet.
constexpr int DRIVER_STORE_USER = 0;         // the current user's key
constexpr int DRIVER_STORE_MACHINE = 1;      // the machine key of version 1.0
constexpr int DRIVER_STORE_DEFAULT_USER = 2; // the "Default User" key
constexpr int DRIVER_STORE_MACHINE_V11 = 3;  // the machine key of version 1.1

typedef int (*DriverLogFunc)(const char* format, ...);
// A dialog procedure of the game's dialog engine, and the control array it is opened with;
// both belong to the front end and pass through the game untouched.
typedef void* DriverDialogProc;
typedef void* DriverDialogControls;

// The block handed to every driver's Initialize. The game owns it; drivers copy it whole and
// may write slot 1 (flags) in the game's block before returning.
struct DriverServices
{
    DriverWindow mainWindow;  //  0: the display layer's main window, filled at each bind
    uintptr_t flags;          //  1: DRIVER_FLAG_*, in and out, filled at each bind
    DriverLogFunc LogError;   //  2: to the game's error log, at most 299 characters
    DriverLogFunc LogWarning; //  3
    DriverLogFunc LogStatus;  //  4
    // 5: reads a string setting of a store's section (null or empty: the store's own key);
    // 0 when found.
    int (*ConfigGet)(int store, const char* section, const char* key, char* buffer, int size);
    // 6: writes one (a null value deletes the section's key).
    int (*ConfigSet)(int store, const char* section, const char* key, const char* value);
    int (*HostPause)(void);  //  7: pauses the game's display and input around a driver screen
    int (*HostResume)(void); //  8
    DriverInstance instance; //  9: the program's instance handle
    int32_t* masterVolume;   // 10: the game's master volume
    // 11-14: dialogs in the game's own style.
    DriverDialog (*DialogOpen)(DriverDialogProc proc, DriverDialogControls controls,
                               const char* picture, const char* palette);
    int (*DialogRun)(DriverDialog dialog); // 12: one step; non-zero while the dialog stays open
    int (*DialogClose)(DriverDialog dialog);
    // 14: a message to a control of the dialog (arguments and result carry texts and buffers).
    intptr_t (*DialogMessage)(DriverDialog dialog, int control, int message, intptr_t a,
                              intptr_t b);
    const uintptr_t* fontHandles;   // 15: the front end's four font handles
    const int32_t* fontLineHeights; // 16: and their line heights
};
constexpr int DRIVER_SERVICES_SLOTS = 17;
static_assert(sizeof(DriverServices) == DRIVER_SERVICES_SLOTS * sizeof(void*),
              "DriverServices is seventeen pointer-sized slots");
static_assert(offsetof(DriverServices, flags) == 1 * sizeof(void*));
static_assert(offsetof(DriverServices, LogError) == 2 * sizeof(void*));
static_assert(offsetof(DriverServices, ConfigGet) == 5 * sizeof(void*));
static_assert(offsetof(DriverServices, HostPause) == 7 * sizeof(void*));
static_assert(offsetof(DriverServices, instance) == 9 * sizeof(void*));
static_assert(offsetof(DriverServices, masterVolume) == 10 * sizeof(void*));
static_assert(offsetof(DriverServices, DialogOpen) == 11 * sizeof(void*));
static_assert(offsetof(DriverServices, DialogMessage) == 14 * sizeof(void*));
static_assert(offsetof(DriverServices, fontHandles) == 15 * sizeof(void*));
static_assert(offsetof(DriverServices, fontLineHeights) == 16 * sizeof(void*));

// The common entries every driver exports, as the game calls them. Startup's argument belongs
// to the class (0 for display and input, a record's address for sound, movies and music).
typedef int (*DriverInitializeFunc)(DriverServices* services); // result not looked at
typedef void (*DriverTerminateFunc)(void);
typedef int (*DriverStartupFunc)(void* argument);
typedef void (*DriverShutdownFunc)(void);
typedef int (*DriverPauseFunc)(void);
typedef void (*DriverResumeFunc)(void);
typedef int (*DriverConfigureFunc)(DriverWindow mainWindow);
// A resolved entry before it is cast to its own signature.
typedef void (*DriverEntry)(void);

// Slot order of the common entries in a DriverRecord.
enum DriverCommonSlot
{
    DRIVER_INITIALIZE,
    DRIVER_SETKEYPATH, // resolved, never called
    DRIVER_TERMINATE,
    DRIVER_STARTUP,
    DRIVER_SHUTDOWN,
    DRIVER_PAUSE,
    DRIVER_RESUME,
    DRIVER_SAVE,    // resolved, never called
    DRIVER_RESTORE, // resolved, never called
    DRIVER_CONFIGURE,
    DRIVER_COMMON_SLOTS
};

// Offsets of a record's six strings in its string block.
enum DriverString
{
    DRIVER_PATH,
    DRIVER_MARKER_TEXT,
    DRIVER_CLASS_TEXT,
    DRIVER_DESCRIPTION,
    DRIVER_VERSION,
    DRIVER_VERSION_NUMBER,
    DRIVER_STRINGS
};

// One accepted driver library: an item of a List whose item size the caller chooses, the
// common part below directly followed by the class entries, in the order of the caller's
// class list (DriverRecord_Class). Everything but the offsets and the string block is zero
// until the record is bound.
struct DriverRecord
{
    uint32_t offsets[DRIVER_STRINGS]; // into the string block: path at 0, then the five strings
    void** strings;                   // movable block (MHANDLE) holding the six strings
    uintptr_t module;                 // the loaded library, 0 while not loaded
    DriverEntry common[DRIVER_COMMON_SLOTS];
};
static_assert(sizeof(DriverRecord) % alignof(DriverEntry) == 0);

// The item size of a record with room for `classSlots` class entries.
constexpr uint32_t DriverRecord_Size(uint32_t classSlots)
{
    return static_cast<uint32_t>(sizeof(DriverRecord) + classSlots * sizeof(DriverEntry));
}
// The class entries behind the common part.
inline DriverEntry* DriverRecord_Class(DriverRecord* record)
{
    return reinterpret_cast<DriverEntry*>(reinterpret_cast<uint8_t*>(record) +
                                          sizeof(DriverRecord));
}

// Each driver class lists its entries once, as X(slot, export name, entry type): the list gives
// the class's slot enum, its export names (null-terminated, for Drivers_Bind) and the entry
// types that DriverRecord_Entry casts to.
#define DRIVER_SLOT_ENUM(slot, name, type) slot,
#define DRIVER_SLOT_NAME(slot, name, type) name,
#define DRIVER_SLOT_TYPE(slot, name, type)                                                         \
    template <> struct DriverSlotType<slot>                                                        \
    {                                                                                              \
        typedef type Type;                                                                         \
    };
template <auto Slot> struct DriverSlotType;
// The class entry `Slot` of a record as its own type; null without a record or an entry.
template <auto Slot> typename DriverSlotType<Slot>::Type DriverRecord_Entry(DriverRecord* record)
{
    typedef typename DriverSlotType<Slot>::Type Type;
    return record ? reinterpret_cast<Type>(DriverRecord_Class(record)[Slot]) : nullptr;
}

// Class entry counts.
constexpr uint32_t DRIVER_DISPLAY_ENTRIES = 16;
constexpr uint32_t DRIVER_SOUND_ENTRIES = 29;
constexpr uint32_t DRIVER_NETWORK_ENTRIES = 14;
constexpr uint32_t DRIVER_MUSIC_ENTRIES = 12;
constexpr uint32_t DRIVER_MOVIE_ENTRIES = 7;
constexpr uint32_t DRIVER_INPUT_ENTRIES = 20;
constexpr uint32_t DRIVER_INPUT_SLOTS = 23; // an input record has room for 23

// Drivers export their entries with C names and default visibility.
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// ---- Input drivers -------------------------------------------------------------------------

// The controller state entry fills the game's control record; the force entries are resolved,
// never called.
typedef int (*InputGetControllerStateFunc)(void* record);

// Input-driver class slots: slot, export name, entry type. GetControllerState stands twice on
// purpose: class slots 0 and 1 get the same entry.
// clang-format off
#define INPUT_DRIVER_ENTRIES(X) \
    X(INPUT_GETCONTROLLERSTATE, "GetControllerState", InputGetControllerStateFunc) \
    X(INPUT_GETCONTROLLERSTATE_AGAIN, "GetControllerState", InputGetControllerStateFunc) \
    X(INPUT_ISFORCEDEVICE, "IsForceDevice", DriverEntry) \
    X(INPUT_FORCESON, "ForcesOn", DriverEntry) X(INPUT_FORCESOFF, "ForcesOff", DriverEntry) \
    X(INPUT_GETFORCESTATE, "GetForceState", DriverEntry) \
    X(INPUT_GETFORCESTATUS, "GetForceStatus", DriverEntry) \
    X(INPUT_GETFORCEERROR, "GetForceError", DriverEntry) \
    X(INPUT_JOLTFORCE, "JoltForce", DriverEntry) \
    X(INPUT_PROGRAMFORCE, "ProgramForce", DriverEntry) \
    X(INPUT_CLEARPROGRAMFORCE, "ClearProgramForce", DriverEntry) \
    X(INPUT_VIBRATEX, "VibrateX", DriverEntry) \
    X(INPUT_CLEARVIBRATEX, "ClearVibrateX", DriverEntry) \
    X(INPUT_VIBRATEY, "VibrateY", DriverEntry) \
    X(INPUT_CLEARVIBRATEY, "ClearVibrateY", DriverEntry) \
    X(INPUT_SETBUFFETING, "SetBuffeting", DriverEntry) \
    X(INPUT_CLEARBUFFETING, "ClearBuffeting", DriverEntry) \
    X(INPUT_SETVECTORFORCE, "SetVectorForce", DriverEntry) \
    X(INPUT_SETVECTORFORCEXY, "SetVectorForceXY", DriverEntry) \
    X(INPUT_CLEARVECTORFORCE, "ClearVectorForce", DriverEntry)
// clang-format on
enum InputDriverSlot
{
    INPUT_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) INPUT_DRIVER_SLOTS
};
INPUT_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(INPUT_DRIVER_SLOTS == DRIVER_INPUT_ENTRIES);

// ---- Display drivers ----------------------------------------------------------------------

// A block of pixels: address, width (also the row pitch, in pixels), height and bytes per
// pixel. 2D drawing and text work on these.
struct GraphBitmap
{
    void* pixels;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel; // 1 or 2
};

// A rectangle: columns x .. x + width - 1, rows y .. y + height - 1.
struct GraphRect
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// One display mode as the game and the drivers exchange it. A driver's mode list and its
// current mode are arrays of these that the driver owns.
struct DisplayMode
{
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel; // 8 for the software renderer, 16 for a 3D card
    int32_t flags;        // the driver's; the game writes 0 and drivers compare it
    const char* note;     // a text the driver attaches to the mode; 0 in requests
    uintptr_t driverData; // the driver's own word; 0 in requests
    uintptr_t reserved[3];
};

// A locked buffer. It begins with the four words of a GraphBitmap (width is the row pitch,
// height the number of rows), so drawing works on it directly.
struct DisplayBufferDesc : GraphBitmap
{
    int32_t x; // origin of the visible area, 0
    int32_t y;
    int32_t visibleWidth;
    int32_t visibleHeight;
};

// What a driver's UnlockBuffer writes over the descriptor's pixel word: lock again to draw.
constexpr uintptr_t DISPLAY_UNLOCKED_PIXELS = 0xFFF11111u;

// Buffer selectors: the game's back and front buffers, and the driver's own ones even when a
// software buffer stands in for them.
constexpr int DisplayBuffer_Back = 0;
constexpr int DisplayBuffer_Front = 1;
constexpr int DisplayBuffer_DriverBack = -1;
constexpr int DisplayBuffer_DriverFront = -2;

// ---- 3D rasterizer (display drivers of a 3D card) --------------------------------------------

// Kinds of a rasterizer request. The driver returns 0 for success and 1 for a kind it does not
// know.
enum RasterizerKind : uint32_t
{
    RASTERIZER_STARTUP = 0,
    RASTERIZER_SHUTDOWN = 1,
    RASTERIZER_OPEN = 2, // out 1: vertex limit; 2: non-zero when it takes paletted textures
    RASTERIZER_CLOSE = 3,
    RASTERIZER_CLEAR_ZBUFFER = 4,
    RASTERIZER_CLEAR_DISPLAY = 5,
    RASTERIZER_ALLOCATE_TEXTURE = 6, // in 1: format, 2: Display3DTextureInfo*; out 3: handle
    RASTERIZER_ADD_TEXTURE = 7,      // in 1: format, 2: handle, 3: Display3DTexture*
    RASTERIZER_RENDER = 8, // in 1: vertex count, 2: vertices, 3: triangle count, 4: triangles
    RASTERIZER_REMOVE_TEXTURE = 9, // in 1: Display3DTexture*
    RASTERIZER_COLOR_FORMAT = 10,  // in 1: format 0..6, 2: Display3DColorFormat*
    RASTERIZER_TOUCH_TEXTURE = 11, // in 1: Display3DTexture*
    RASTERIZER_SET_PALETTE = 12,   // in 1: 256 colour entries
    RASTERIZER_OPTIONS = 13,       // out 1-12: the driver's options
};

constexpr int RASTERIZER_WORDS = 13;

// The one request record the game passes to RasterizerHook: word 0 the kind, words 1-12 the
// arguments and results. Every word is pointer-sized, since several carry addresses.
struct RasterizerRequest
{
    uintptr_t word[RASTERIZER_WORDS];
};
static_assert(sizeof(RasterizerRequest) == RASTERIZER_WORDS * sizeof(void*));

// A screen-space vertex of a batch, written in place by the game's drawing code.
struct Display3DVertex
{
    float x;           // screen x in pixels
    float y;           // screen y in pixels
    float z;           // depth 0..1 (the driver scales it by 65535); 0 for screen overlays
    float w;           // 1/w for perspective-correct texturing (1.0 for text glyphs)
    uint32_t color;    // alpha 24-31, red 16-23, green 8-15, blue 0-7
    uint32_t reserved; // not read by the driver
    float u;           // texture coordinates, 0..1 across the texture
    float v;
};
static_assert(sizeof(Display3DVertex) == 32, "a vertex is eight 32-bit words");

// A triangle of a batch. The texture word is a texture's slot word taken when the triangle was
// queued, so slot words are small numbers the driver chooses, never addresses.
struct Display3DTriangle
{
    uint32_t vertex[3]; // indices into the current batch
    uint32_t texture;   // 0: the driver's plain texture
    uint32_t flags;     // DISPLAY3D_FLAG_*; bits 0-7 belong to the writer
};
static_assert(sizeof(Display3DTriangle) == 20, "a triangle is five 32-bit words");
static_assert(offsetof(Display3DTriangle, texture) == 12);

// Render flags of a triangle, as the driver applies them.
constexpr uint32_t DISPLAY3D_FLAG_FILTER_MAGNIFY = 0x100; // bilinear when magnified
constexpr uint32_t DISPLAY3D_FLAG_FILTER_MINIFY = 0x200;  // bilinear when minified
constexpr uint32_t DISPLAY3D_FLAG_TEXTURE_ALPHA = 0x400;  // translucent by the texture's alpha
constexpr uint32_t DISPLAY3D_FLAG_VERTEX_ALPHA = 0x800;   // by the vertex alpha times the texture's
constexpr uint32_t DISPLAY3D_FLAG_DEPTH_TEST = 0x1000;    // draw only when nearer
constexpr uint32_t DISPLAY3D_FLAG_DEPTH_WRITE = 0x2000;
constexpr uint32_t DISPLAY3D_FLAG_CLAMP = 0x4000; // clamp texture coordinates, else wrap

// A texture the game keeps; the driver writes the slot word when it downloads the texture and
// sets it back to 0 when it evicts it.
struct Display3DTexture
{
    uint32_t slot; // 0: not resident on the card
};

// The record of an allocation request.
struct Display3DTextureInfo
{
    void* texels;          // out: where the caller writes the texels before the download
    int32_t width;         // in
    int32_t height;        // in
    int32_t bytesPerTexel; // out
};

// One of the driver's seven colour formats: channel sizes and their left shifts in a texel.
struct Display3DColorFormat
{
    uint32_t redBits;
    uint32_t greenBits;
    uint32_t blueBits;
    uint32_t alphaBits;
    uint32_t redShift;
    uint32_t greenShift;
    uint32_t blueShift;
    uint32_t alphaShift;
};
static_assert(sizeof(Display3DColorFormat) == 32, "a colour format is eight 32-bit words");

// Display-driver class entries, in the order of DisplayDriverNames.
typedef int (*DisplayGDIPauseFunc)(void);
typedef int (*DisplayGDIResumeFunc)(void);
typedef DriverWindow (*DisplayGetMainWindowFunc)(void);
typedef int (*DisplayAllocateFunc)(DisplayMode* mode);
typedef int (*DisplayFreeFunc)(void);
typedef int (*DisplayGetDisplayModeListFunc)(int* count, DisplayMode** list);
typedef int (*DisplaySetDisplayModeFunc)(DisplayMode* mode);
typedef int (*DisplayGetDisplayModeFunc)(DisplayMode** mode);
typedef int (*DisplayLockBufferFunc)(int selector, DisplayBufferDesc* desc);
typedef int (*DisplayUnlockBufferFunc)(int selector, DisplayBufferDesc* desc);
typedef int (*DisplayDirtyRectFunc)(GraphRect* rect);
typedef int (*DisplayPageFlipFunc)(void);
// Entries: red bits 0-7, green 8-15, blue 16-23.
typedef int (*DisplaySetPaletteRangeFunc)(const uint32_t* entries, int first, int count);
typedef int (*DisplayBlankBuffersFunc)(int front, int back);
typedef void (*DisplayPauseCallback)(int suspend);
typedef int (*DisplaySetPauseFuncFunc)(DisplayPauseCallback function);
typedef int (*DisplayRasterizerHookFunc)(RasterizerRequest* request);

// Display-driver class slots: slot, export name, entry type.
// clang-format off
#define DISPLAY_DRIVER_ENTRIES(X) \
    X(DISPLAY_GDIPAUSE, "GDIPause", DisplayGDIPauseFunc) \
    X(DISPLAY_GDIRESUME, "GDIResume", DisplayGDIResumeFunc) \
    X(DISPLAY_GETMAINWINDOW, "GetMainWindow", DisplayGetMainWindowFunc) \
    X(DISPLAY_ALLOCATE, "Allocate", DisplayAllocateFunc) X(DISPLAY_FREE, "Free", DisplayFreeFunc) \
    X(DISPLAY_GETDISPLAYMODELIST, "GetDisplayModeList", DisplayGetDisplayModeListFunc) \
    X(DISPLAY_SETDISPLAYMODE, "SetDisplayMode", DisplaySetDisplayModeFunc) \
    X(DISPLAY_GETDISPLAYMODE, "GetDisplayMode", DisplayGetDisplayModeFunc) \
    X(DISPLAY_LOCKBUFFER, "LockBuffer", DisplayLockBufferFunc) \
    X(DISPLAY_UNLOCKBUFFER, "UnlockBuffer", DisplayUnlockBufferFunc) \
    X(DISPLAY_DIRTYRECT, "DirtyRect", DisplayDirtyRectFunc) \
    X(DISPLAY_PAGEFLIP, "PageFlip", DisplayPageFlipFunc) \
    X(DISPLAY_SETPALETTERANGE, "SetPaletteRange", DisplaySetPaletteRangeFunc) \
    X(DISPLAY_BLANKBUFFERS, "BlankBuffers", DisplayBlankBuffersFunc) \
    X(DISPLAY_SETPAUSEFUNC, "SetPauseFunc", DisplaySetPauseFuncFunc) \
    X(DISPLAY_RASTERIZERHOOK, "RasterizerHook", DisplayRasterizerHookFunc)
// clang-format on
enum DisplayDriverSlot
{
    DISPLAY_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) DISPLAY_DRIVER_SLOTS
};
DISPLAY_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(DISPLAY_DRIVER_SLOTS == DRIVER_DISPLAY_ENTRIES);

// ---- Music drivers --------------------------------------------------------------------------

// What the game asks a music driver to play. The driver reads it during MusicOpen only.
struct MusicOpenRequest
{
    uintptr_t callerWord; // passed through from the caller; 0 from the game
    intptr_t type;        // piece type, 0 or 1
    const char* name;     // the piece's name
    intptr_t track;       // track number
};
static_assert(sizeof(MusicOpenRequest) == 4 * sizeof(void*), "four pointer-sized slots");
static_assert(offsetof(MusicOpenRequest, name) == 2 * sizeof(void*));

// A driver's own piece handle: a small integer (the game keeps its low 24 bits), -1 from
// MusicOpen when the driver does not play the piece.
typedef int32_t MusicDriverHandle;
constexpr MusicDriverHandle MUSIC_NOT_TAKEN = -1;
constexpr int MUSIC_PARAM_VOLUME = 1;

typedef MusicDriverHandle (*MusicOpenFunc)(MusicOpenRequest* request);
typedef int (*MusicCloseFunc)(MusicDriverHandle handle);
typedef int (*MusicPlayFunc)(MusicDriverHandle handle);
typedef int (*MusicStopFunc)(MusicDriverHandle handle);
typedef int (*MusicSetParamFunc)(MusicDriverHandle handle, int parameter, int count,
                                 const float* values);
typedef int (*MusicSetFadeParamFunc)(MusicDriverHandle handle, int32_t first, int32_t second,
                                     int32_t third);
// 0 when a message was returned; the handle is in (the caller's word) and out.
typedef int (*MusicGetMessageFunc)(MusicDriverHandle* handle, int32_t* kind, int32_t* extra);
typedef int32_t (*MusicGetVolumeFunc)(void);
typedef int (*MusicSetVolumeFunc)(int32_t volume);

// Music-driver class slots: slot, export name, entry type (pause, resume and get-parameter are
// resolved, never called).
// clang-format off
#define MUSIC_DRIVER_ENTRIES(X) \
    X(MUSIC_OPEN, "MusicOpen", MusicOpenFunc) X(MUSIC_CLOSE, "MusicClose", MusicCloseFunc) \
    X(MUSIC_PAUSE, "MusicPause", DriverEntry) X(MUSIC_RESUME, "MusicResume", DriverEntry) \
    X(MUSIC_PLAY, "MusicPlay", MusicPlayFunc) X(MUSIC_STOP, "MusicStop", MusicStopFunc) \
    X(MUSIC_SETPARAM, "MusicSetParam", MusicSetParamFunc) \
    X(MUSIC_GETPARAM, "MusicGetParam", DriverEntry) \
    X(MUSIC_SETFADEPARAM, "MusicSetFadeParam", MusicSetFadeParamFunc) \
    X(MUSIC_GETMESSAGE, "MusicGetMessage", MusicGetMessageFunc) \
    X(MUSIC_GETVOLUME, "MusicGetVolume", MusicGetVolumeFunc) \
    X(MUSIC_SETVOLUME, "MusicSetVolume", MusicSetVolumeFunc)
// clang-format on
enum MusicDriverSlot
{
    MUSIC_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) MUSIC_DRIVER_SLOTS
};
MUSIC_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(MUSIC_DRIVER_SLOTS == DRIVER_MUSIC_ENTRIES);

// ---- Movie drivers --------------------------------------------------------------------------

// Entry points of the sound driver that a movie driver plays its sound track through, in the
// sound driver's order: StartStream, StopStream, PauseStream, ResumeStream, ProcessStream,
// GetStreamTime. Their signatures are between the two drivers; the game only hands them on.
constexpr int MOVIE_STREAM_ENTRIES = 6;

// The block a movie driver's Startup receives: the six stream entries (all null when the movie
// plays silent), then the game's allocate and free.
struct MovieStartupBlock
{
    DriverEntry stream[MOVIE_STREAM_ENTRIES];
    void* (*Alloc)(uint32_t bytes);
    void (*Free)(void* data);
};
static_assert(sizeof(MovieStartupBlock) == 8 * sizeof(void*), "eight pointer-sized slots");
static_assert(offsetof(MovieStartupBlock, Alloc) == 6 * sizeof(void*));

// ProcessFrame's palette change kinds.
constexpr int32_t MOVIE_PALETTE_NONE = 0;
constexpr int32_t MOVIE_PALETTE_NEW = 1;
constexpr int32_t MOVIE_PALETTE_CLEAR = 2; // clear the screen, then the new palette

// Non-zero from Allocate when the driver is ready.
typedef int (*MovieAllocateFunc)(uint32_t bufferBytes, int32_t width, int32_t height);
typedef int (*MovieFreeFunc)(void);
typedef int (*MovieOpenFunc)(const char* fileName, uint32_t flags); // 0 = opened
typedef int (*MovieCloseFunc)(void);
// Palette entries as the display layer takes them (red bits 0-7, green 8-15, blue 16-23).
typedef int (*MovieProcessFrameFunc)(int32_t* frameReady, int32_t* finished, int32_t* frameCounter,
                                     int32_t* paletteChange, const uint32_t** palette);
typedef int (*MovieGetFrameBitmapFunc)(GraphBitmap* bitmap);
typedef int (*MovieUpdateFrameFunc)(DisplayBufferDesc* buffer); // null: keep it to itself

// Movie-driver class slots: slot, export name, entry type.
// clang-format off
#define MOVIE_DRIVER_ENTRIES(X) \
    X(MOVIE_ALLOCATE, "Allocate", MovieAllocateFunc) X(MOVIE_FREE, "Free", MovieFreeFunc) \
    X(MOVIE_OPEN, "Open", MovieOpenFunc) X(MOVIE_CLOSE, "Close", MovieCloseFunc) \
    X(MOVIE_PROCESSFRAME, "ProcessFrame", MovieProcessFrameFunc) \
    X(MOVIE_GETFRAMEBITMAP, "GetFrameBitmap", MovieGetFrameBitmapFunc) \
    X(MOVIE_UPDATEFRAME, "UpdateFrame", MovieUpdateFrameFunc)
// clang-format on
enum MovieDriverSlot
{
    MOVIE_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) MOVIE_DRIVER_SLOTS
};
MOVIE_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(MOVIE_DRIVER_SLOTS == DRIVER_MOVIE_ENTRIES);

// ---- Network drivers ----------------------------------------------------------------------

// A peer as a driver names it: 16 bytes the game only copies, compares and stores. All 16 bytes
// 0xFF is the empty address (no peer).
constexpr uint32_t NET_ADDRESS_BYTES = 16;
struct NetAddress
{
    uint8_t bytes[NET_ADDRESS_BYTES];
};
static_assert(sizeof(NetAddress) == NET_ADDRESS_BYTES);

// The driver's value for an open session; pointer-sized, since drivers may hand out addresses.
typedef intptr_t NetSessionHandle;
constexpr NetSessionHandle NET_NO_SESSION = -1;

// What every call that finds or opens sessions passes, so drivers tell this game's sessions
// from others'.
constexpr const char* NET_APPLICATION_ID = "ZAV-DU-B22";

// SendBuffer flags.
constexpr uint32_t NET_SEND_RELIABLE = 0x1;
// The destination is a member of the game (the host's router gave it an entry): a driver that
// gives back slots nobody took keeps this one. Drivers without slots ignore it.
constexpr uint32_t NET_SEND_MEMBER = 0x2;

// The session entries return null on success or a constant text saying what went wrong, valid
// for the life of the library; the game never frees it.
typedef const char* NetResult;

// Network-driver class entries, in the order of NetworkDriverNames. Every one may be missing
// but OpenSession. Lengths are in and out where a buffer is filled: in, the room the caller
// gives; out, the bytes the driver wrote (never more than the room).
typedef NetResult (*NetOpenSessionFunc)(NetSessionHandle* handle, const char* applicationId,
                                        const char* sessionName, const char* playerName,
                                        NetAddress* ownAddress, int host, uintptr_t reserved);
typedef NetResult (*NetCloseSessionFunc)(NetSessionHandle session);
// A null destination (or the empty address) means every peer of the session.
typedef NetResult (*NetSendBufferFunc)(NetSessionHandle session, const void* data, uint16_t length,
                                       const NetAddress* destination, uint32_t flags);
// Takes the oldest queued packet; a length of 0 out means nothing was waiting.
typedef NetResult (*NetGetBufferFunc)(NetSessionHandle session, void* buffer, uint32_t* length,
                                      NetAddress* from);
// NUL-separated session names ending with an empty name.
typedef NetResult (*NetListSessionsFunc)(const char* applicationId, char* buffer, uint32_t size,
                                         uint32_t* flags);
typedef NetResult (*NetDeletePlayerFunc)(NetSessionHandle session, const uint32_t* player);
typedef NetResult (*NetPostSessionDescFunc)(NetSessionHandle session, const char* description,
                                            uint32_t length);
typedef NetResult (*NetGetSessionDescFunc)(const char* applicationId, const char* sessionName,
                                           char* buffer, uint32_t* length);
// Index 0, 1, ... until null; the current transport's name starts with '*', the others' with a
// blank.
typedef const char* (*NetGetTransportNameFunc)(int index);
typedef int (*NetSetTransportNameFunc)(const char* name, const DriverServices* services);
// Both buffers are the driver's to read and write; 0 means refused.
typedef int (*NetSetConnectAddressFunc)(char* address, char* sessionName);
typedef void (*NetSetGameUpdateInfoFunc)(void); // never called
typedef const char* (*NetDescribeHostAddressFunc)(NetSessionHandle session);
typedef void (*NetSendHeartBeatFunc)(NetSessionHandle session, const void* record, uint32_t length,
                                     const char* servers, uintptr_t value);

// Network-driver class slots: slot, export name, entry type.
// clang-format off
#define NETWORK_DRIVER_ENTRIES(X) \
    X(NETWORK_OPENSESSION, "OpenSession", NetOpenSessionFunc) \
    X(NETWORK_CLOSESESSION, "CloseSession", NetCloseSessionFunc) \
    X(NETWORK_SENDBUFFER, "SendBuffer", NetSendBufferFunc) \
    X(NETWORK_GETBUFFER, "GetBuffer", NetGetBufferFunc) \
    X(NETWORK_LISTSESSIONS, "ListSessions", NetListSessionsFunc) \
    X(NETWORK_DELETEPLAYER, "DeletePlayer", NetDeletePlayerFunc) \
    X(NETWORK_POSTSESSIONDESC, "PostSessionDesc", NetPostSessionDescFunc) \
    X(NETWORK_GETSESSIONDESC, "GetSessionDesc", NetGetSessionDescFunc) \
    X(NETWORK_GETTRANSPORTNAME, "GetTransportName", NetGetTransportNameFunc) \
    X(NETWORK_SETTRANSPORTNAME, "SetTransportName", NetSetTransportNameFunc) \
    X(NETWORK_SETCONNECTADDRESS, "SetConnectAddress", NetSetConnectAddressFunc) \
    X(NETWORK_SETGAMEUPDATEINFO, "SetGameUpdateInfo", NetSetGameUpdateInfoFunc) \
    X(NETWORK_DESCRIBEHOSTADDRESS, "DescribeHostAddress", NetDescribeHostAddressFunc) \
    X(NETWORK_SENDHEARTBEAT, "SendHeartBeat", NetSendHeartBeatFunc)
// clang-format on
enum NetworkDriverSlot
{
    NETWORK_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) NETWORK_DRIVER_SLOTS
};
NETWORK_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(NETWORK_DRIVER_SLOTS == DRIVER_NETWORK_ENTRIES);

// ---- Sound drivers ------------------------------------------------------------------------
//
// Threads: the game calls every entry below from its one thread, and the host callbacks take
// no lock. A driver therefore calls the host callbacks only from inside an entry the game
// called (StartSound, AdjustSound, UpdateSounds and the like), never from a mixer thread of
// its own; a mixer thread reads only sample memory it obtained that way (it stays locked until
// the matching free) and its own copies of the play parameters.

// A registered sound of the game. Drivers never look inside; they hand the address back to
// the host callbacks to get its samples, and may key a cache on it.
struct DigiSound;

// Play-instance handle (1-199), the key of every per-sound entry.
typedef int32_t SoundHandle;

// SoundPlayParams play flags.
constexpr uint32_t SOUND_PLAY_REPEAT = 0x1;       // repeat until stopped
constexpr uint32_t SOUND_PLAY_POSITIONED = 0x4;   // position and velocity are used
constexpr uint32_t SOUND_GROUP_EFFECTS = 0x10000; // bits 16-31: the volume group mask
constexpr uint32_t SOUND_GROUP_TAUNTS = 0x20000;

// What a driver plays for one instance; handed to StartSound and AdjustSound.
struct SoundPlayParams
{
    DigiSound* sound;   // whose samples to play (see SoundHostCallbacks)
    uint32_t playFlags; // bits 0-2 the play mode, bits 16-31 the volume group
    uint8_t volume;     // 0-127
    int8_t pan;         // -128 left .. 127 right, 0 centre
    uint8_t priority;
    uint8_t reserved;  // 0
    float frequency;   // factor on the recorded rate, 1.0 unchanged
    float position[3]; // x, y, z, already scaled to the driver's distance unit
    float velocity[3];
};
static_assert(offsetof(SoundPlayParams, playFlags) == sizeof(void*));
static_assert(offsetof(SoundPlayParams, volume) == sizeof(void*) + 4);
static_assert(offsetof(SoundPlayParams, frequency) == sizeof(void*) + 8);
static_assert(offsetof(SoundPlayParams, position) == sizeof(void*) + 12);
static_assert(offsetof(SoundPlayParams, velocity) == sizeof(void*) + 24);

// The header of a sound's sample data (the block the load callback returns), little-endian,
// followed by `bytes` sample bytes (8-bit unsigned or 16-bit signed, interleaved). The two
// bytes after the channel count are always 0, so a driver may read channels as a u32.
struct SoundSampleHeader
{
    uint32_t bytes;
    uint16_t channels;
    uint16_t reserved;
    uint32_t samplesPerSecond;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};
static_assert(sizeof(SoundSampleHeader) == 20, "the sample header is 20 bytes");
static_assert(offsetof(SoundSampleHeader, samplesPerSecond) == 8);
// The highest sample rate a sound may have: the mixers step through the samples by a 16.16
// factor of this rate over the device's, which a higher rate would overflow.
constexpr uint32_t SOUND_SAMPLE_MAX_RATE = 192000;
static_assert(offsetof(SoundPlayParams, sound) == 0);

// The game's services to a sound driver, given to its Startup; the record lives for the run.
struct SoundHostCallbacks
{
    // The sound's locked sample data (header above), or 0: then the driver must not play it.
    // Every call, successful or not, is matched by one FreeDigiData.
    void* (*LoadDigiData)(DigiSound* sound);
    int (*FreeDigiData)(DigiSound* sound);
    // The current play parameters of an instance, 0 when it is not in use.
    SoundPlayParams* (*GetInstPlayParams)(SoundHandle handle);
};
static_assert(sizeof(SoundHostCallbacks) == 3 * sizeof(void*));

// The movie player's stream record: the caller owns it and fills the ring size and its write
// counter; the driver allocates the ring at StartStream (freed at StopStream), advances the
// read counter as it takes audio and keeps its own voice here.
struct SoundStreamDesc
{
    uint32_t size;       // bytes in the ring
    uint32_t writeCount; // bytes written into the ring so far
    uint32_t readCount;  // bytes the driver has taken
    uint8_t* ring;
    void* voice;
};

// The configuration record of GetConfiguration and SetConfiguration (212 bytes).
struct SoundDriverConfig
{
    char name[200];
    uint32_t quality;
    uint32_t flags;
    uint32_t channels;
};
static_assert(sizeof(SoundDriverConfig) == 212);

// Sound-driver class entries, in the order of SoundDriverNames. Parameters and group values
// travel as f32; `count` is the number of values behind the pointer.
typedef int (*SoundGetGroupParamFunc)(uint32_t group, int32_t param, int32_t count, float* out);
typedef int (*SoundSetGroupParamFunc)(uint32_t group, int32_t param, int32_t count,
                                      const float* values);
typedef int (*SoundSetViewerPositionFunc)(float x, float y, float z, float vx, float vy, float vz,
                                          float heading);
typedef int (*SoundStartSoundFunc)(SoundHandle handle, SoundPlayParams* params);
typedef int (*SoundAdjustSoundFunc)(SoundHandle handle, SoundPlayParams* params);
typedef int (*SoundGetSoundStatusFunc)(SoundHandle handle); // 0 none, 1 playing, 2 paused, 3 done
// 0 when a message was taken, non-zero when the queue is empty.
typedef int (*SoundGetSoundMessageFunc)(uint32_t* kind, uint32_t* handle);
typedef int (*SoundSetMaxPlayBuffersFunc)(int32_t count);
typedef int (*SoundUnregisterSoundFunc)(DigiSound* sound);
typedef int (*SoundStopSoundFunc)(SoundHandle handle);
typedef int (*SoundStopAllSoundsFunc)(void);
typedef int (*SoundSetParamFunc)(SoundHandle handle, int32_t param, int32_t count,
                                 const float* values);
typedef int (*SoundGetParamFunc)(SoundHandle handle, int32_t param, int32_t count, float* out);
typedef int (*SoundFadeParamFunc)(void); // never called
typedef int (*SoundUpdateSoundsFunc)(uint32_t now, float maxDistance);
typedef int (*SoundStartStreamFunc)(int32_t rate, int32_t channels, int32_t bits,
                                    SoundStreamDesc* stream);
typedef int (*SoundStreamFunc)(SoundStreamDesc* stream); // stop, pause, resume, process
typedef uint32_t (*SoundGetStreamTimeFunc)(SoundStreamDesc* stream);
typedef int (*SoundGetDeviceNameFunc)(void);
typedef int (*SoundGetConfigurationFunc)(SoundDriverConfig* config);
typedef int (*SoundSetConfigurationFunc)(const SoundDriverConfig* config);
typedef int (*SoundTestPlaybackFunc)(void); // never called
typedef int (*SoundGetVolumeFunc)(void);
typedef int (*SoundSetVolumeFunc)(int32_t volume);

// Sound-driver class slots: slot, export name, entry type.
// clang-format off
#define SOUND_DRIVER_ENTRIES(X) \
    X(SOUND_GETGROUPPARAM, "GetGroupParam", SoundGetGroupParamFunc) \
    X(SOUND_SETGROUPPARAM, "SetGroupParam", SoundSetGroupParamFunc) \
    X(SOUND_SETVIEWERPOSITION, "SetViewerPosition", SoundSetViewerPositionFunc) \
    X(SOUND_STARTSOUND, "StartSound", SoundStartSoundFunc) \
    X(SOUND_ADJUSTSOUND, "AdjustSound", SoundAdjustSoundFunc) \
    X(SOUND_GETSOUNDSTATUS, "GetSoundStatus", SoundGetSoundStatusFunc) \
    X(SOUND_GETSOUNDMESSAGE, "GetSoundMessage", SoundGetSoundMessageFunc) \
    X(SOUND_SETMAXPLAYBUFFERS, "SetMaxPlayBuffers", SoundSetMaxPlayBuffersFunc) \
    X(SOUND_UNREGISTERSOUND, "UnregisterSound", SoundUnregisterSoundFunc) \
    X(SOUND_STOPSOUND, "StopSound", SoundStopSoundFunc) \
    X(SOUND_STOPALLSOUNDS, "StopAllSounds", SoundStopAllSoundsFunc) \
    X(SOUND_SETPARAM, "SetParam", SoundSetParamFunc) \
    X(SOUND_GETPARAM, "GetParam", SoundGetParamFunc) \
    X(SOUND_FADEPARAM, "FadeParam", SoundFadeParamFunc) \
    X(SOUND_UPDATESOUNDS, "UpdateSounds", SoundUpdateSoundsFunc) \
    X(SOUND_STARTSTREAM, "StartStream", SoundStartStreamFunc) \
    X(SOUND_STOPSTREAM, "StopStream", SoundStreamFunc) \
    X(SOUND_PAUSESTREAM, "PauseStream", SoundStreamFunc) \
    X(SOUND_RESUMESTREAM, "ResumeStream", SoundStreamFunc) \
    X(SOUND_PROCESSSTREAM, "ProcessStream", SoundStreamFunc) \
    X(SOUND_GETSTREAMTIME, "GetStreamTime", SoundGetStreamTimeFunc) \
    X(SOUND_GETDEVICENAME, "GetDeviceName", SoundGetDeviceNameFunc) \
    X(SOUND_GETCONFIGURATION, "GetConfiguration", SoundGetConfigurationFunc) \
    X(SOUND_SETCONFIGURATION, "SetConfiguration", SoundSetConfigurationFunc) \
    X(SOUND_TESTPLAYBACK, "TestPlayback", SoundTestPlaybackFunc) \
    X(SOUND_GETEFFECTSVOLUME, "GetEffectsVolume", SoundGetVolumeFunc) \
    X(SOUND_SETEFFECTSVOLUME, "SetEffectsVolume", SoundSetVolumeFunc) \
    X(SOUND_GETSTREAMVOLUME, "GetStreamVolume", SoundGetVolumeFunc) \
    X(SOUND_SETSTREAMVOLUME, "SetStreamVolume", SoundSetVolumeFunc)
// clang-format on
enum SoundDriverSlot
{
    SOUND_DRIVER_ENTRIES(DRIVER_SLOT_ENUM) SOUND_DRIVER_SLOTS
};
SOUND_DRIVER_ENTRIES(DRIVER_SLOT_TYPE)
static_assert(SOUND_DRIVER_SLOTS == DRIVER_SOUND_ENTRIES);

// The stream entries of the bound sound driver, as the movie player hands them on; all 0
// without a driver.
struct SoundStreamFuncs
{
    SoundStartStreamFunc StartStream;
    SoundStreamFunc StopStream;
    SoundStreamFunc PauseStream;
    SoundStreamFunc ResumeStream;
    SoundStreamFunc ProcessStream;
    SoundGetStreamTimeFunc GetStreamTime;
};
static_assert(sizeof(SoundStreamFuncs) == 6 * sizeof(void*));
