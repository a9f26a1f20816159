// The table of services every module reaches logging, fatal errors, memory, the game clock,
// files and movable blocks through. Modules keep the table's address and call through it each
// time: the resource manager rewrites the ten file slots in place while the program runs.
#pragma once
#include <cstdint>

// A movable block: the address of its master pointer, which holds the block's current address.
typedef void** MHANDLE;

// A file handle of the file slots: a stdio stream before the resource manager takes the slots
// over, a slot number afterwards. Pointer-sized either way.
typedef void* SysFile;

typedef int (*SysLogFunc)(const char* format, ...);
typedef int (*SysWriteFunc)(const void* data, uint32_t bytes); // saved-game writer
typedef int (*SysReadFunc)(void* data, uint32_t bytes);        // saved-game reader

struct SystemServices
{
    float tickRate;                                                 //  0: ticks per second of Now
    SysLogFunc LogStatus;                                           //  1: "(S) "
    SysLogFunc LogMessage;                                          //  2: "(M) "
    SysLogFunc LogWarning;                                          //  3: "(W) "
    SysLogFunc LogError;                                            //  4: "(E) "
    SysLogFunc LogDebug;                                            //  5: "(D) "
    void (*Fatal)(const char* message, const char* file, int line); // 6: never returns
    int (*AtExit)(void (*function)(void));                          //  7
    void* (*Alloc)(uint32_t bytes);                                 //  8: tracked heap
    void (*Free)(void* data);                                       //  9
    void* (*Realloc)(void* data, uint32_t bytes);                   // 10
    uint32_t (*Now)(void);                                   // 11: game clock, frozen while paused
    SysFile (*FileOpen)(const char* name, const char* mode); // 12
    int (*FileClose)(SysFile file);                          // 13
    uint32_t (*FileRead)(SysFile file, void* buffer, uint32_t bytes); // 14
    char* (*FileGets)(SysFile file, char* buffer, int size);          // 15: keeps the newline
    uint32_t (*FileWrite)(SysFile file, const void* buffer, uint32_t bytes); // 16
    int (*FileEof)(SysFile file);                                            // 17
    int32_t (*FileTell)(SysFile file);                                       // 18
    int (*FileSeek)(SysFile file, int32_t offset, int origin);               // 19: 0 on success
    int32_t (*FileSize)(const char* name);                                   // 20: -1 when absent
    int (*FilePrintf)(SysFile file, const char* format, ...);                // 21
    MHANDLE (*HandleAlloc)(uint32_t bytes);                                  // 22: main handle heap
    void (*HandleFree)(MHANDLE handle);                                      // 23
    MHANDLE (*HandleRealloc)(MHANDLE handle, uint32_t bytes);                // 24: a new handle
    void* (*HandleLock)(MHANDLE handle);                                     // 25
    void (*HandleUnlock)(MHANDLE handle);                                    // 26
};

constexpr int SYSSERVICES_SLOTS = 27;

// Precondition check of the utility modules: the condition's text, the source file and the
// line go to the fatal slot.
#define SYS_ASSERT(services, cond)                                                                 \
    do {                                                                                           \
        if (!(cond)) (services)->Fatal(#cond, __FILE__, __LINE__);                                 \
    } while (0)

// The eight lifecycle entries a module's SysInitialize fills, in this order.
struct ModuleDesc;
typedef int (*ModuleInitFunc)(SystemServices* services, ModuleDesc* desc);
struct ModuleDesc
{
    ModuleInitFunc Initialize;
    void (*Terminate)(void);
    int (*Startup)(void);
    void (*Shutdown)(void);
    int (*Save)(SysWriteFunc write);
    int (*Restore)(SysReadFunc read);
    int (*Pause)(void);
    void (*Resume)(void);
};
