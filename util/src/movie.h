// The Movie module: binds one movie driver for the length of a movie and forwards the frame
// calls of the movie player to it. Nothing of the driver stays bound between movies.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

int Movie_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Movie_SysTerminate(void);
int Movie_SysStartup(void);
void Movie_SysShutdown(void);
// The bound driver's Pause and Resume; 1 when none is bound.
int Movie_SysPause(void);
int Movie_SysResume(void);

// Binds the movie driver of that file name and starts it with the block; 0 when bound, 1 when
// there is no movie driver of that name (no other is taken instead) or binding failed. A driver
// still bound from before is closed first.
int Movie_OpenDriver(const char* name, MovieStartupBlock* block);
// Shuts the bound driver down and unbinds it; 0.
int Movie_CloseDriver(void);
int Movie_IsDriverOpen(void);

// The driver's entries. Allocate gives 0 and the others 1 when no driver (or no such entry)
// is bound.
int Movie_Allocate(uint32_t bufferBytes, int32_t width, int32_t height);
void Movie_Free(void);
int Movie_Open(const char* fileName, uint32_t flags);
int Movie_Close(void);
int Movie_ProcessFrame(int32_t* frameReady, int32_t* finished, int32_t* frameCounter,
                       int32_t* paletteChange, const uint32_t** palette);
int Movie_GetFrameBitmap(GraphBitmap* bitmap);
int Movie_UpdateFrame(DisplayBufferDesc* buffer);

// The start-up block for a movie: the bound sound driver's stream entries (null when `silent`
// or when no sound driver is bound, so the movie plays silent), then the services' allocate
// and free.
void Movie_FillStartupBlock(MovieStartupBlock* block, int silent);
