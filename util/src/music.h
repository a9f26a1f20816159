// The Music module: binds every music driver found, offers each piece the music scripts ask
// for to the drivers in turn and hides which driver took it inside the piece handle.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

// Bits 24-31: the number of the driver that took the piece, counted from 1 in the order the
// drivers were found; bits 0-23: the driver's own handle. 0 is no piece.
typedef uint32_t MusicPiece;
constexpr uint32_t MUSIC_DRIVER_SHIFT = 24;
constexpr uint32_t MUSIC_HANDLE_MASK = 0xFFFFFF;
constexpr uint32_t MUSIC_MAX_DRIVERS = 255; // what fits in the handle's top byte

int Music_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Music_SysTerminate(void);
int Music_SysStartup(void);
void Music_SysShutdown(void);
// Nested: the first pause pauses every bound driver, the matching last resume resumes them.
// Both give 0.
int Music_SysPause(void);
int Music_SysResume(void);

// Binds and starts every music driver found; 0 when at least one was bound, 1 otherwise.
int Music_OpenDrivers(void);
void Music_CloseDrivers(void);
int Music_IsOpen(void);

// A piece handle, or 0 when no driver plays it (or none is bound, or the type is not 0 or 1).
MusicPiece Music_OpenPiece(int32_t type, const char* name, int32_t track, uintptr_t callerWord);
// These give 0 when the piece's driver returned 0, 1 otherwise (also when no drivers are bound
// or the handle names no bound driver).
int Music_ClosePiece(MusicPiece piece);
int Music_PlayPiece(MusicPiece piece);
int Music_StopPiece(MusicPiece piece);
int Music_SetParam(MusicPiece piece, int parameter, int count, const float* values);
int Music_SetFadeParam(MusicPiece piece, int32_t first, int32_t second, int32_t third);
// The first bound driver's music volume; 0 when read or sent, 1 when no drivers are bound.
int Music_GetVolume(int32_t* volume);
int Music_SetVolume(int32_t volume);
// The first driver, in order, that has a message fills the outputs (its number in the top byte
// of the piece handle); 0 with a message, 1 when none has one. `piece` is passed in as well.
int Music_GetMessage(MusicPiece* piece, int32_t* kind, int32_t* extra);
