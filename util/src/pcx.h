// The PCX module: reads 8-bit run-length-coded PCX pictures and their 256-colour palettes
// through the services' file slots (so pictures inside archives read the same), and writes
// screen captures. Pictures are outside input: every size is checked before it is used.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

constexpr uint32_t PCX_HEADER_BYTES = 128;
constexpr uint32_t PCX_PALETTE_MARKER = 12;
// The largest picture accepted: either side, and the whole pixel block.
constexpr int32_t PCX_MAX_SIDE = 8192;
constexpr uint32_t PCX_MAX_BYTES = 64u << 20;

// A picture read: the movable block of its pixels, its size and bytes per pixel.
struct PcxImage
{
    MHANDLE pixels;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
};

// A whole file in memory, with the read cursor at the file's position when it was read.
struct PcxFileBuffer
{
    uint8_t* data; // the whole file
    uint32_t size;
    uint8_t* cursor; // where the file stood
    uint8_t* end;    // data + size
};

int Pcx_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Pcx_SysTerminate(void);
int PCX_SysStartup(void);
void Pcx_SysShutDown(void);
int Pcx_SysPause(void);
void Pcx_SysResume(void);

// 0 with the image filled; 1 on a bad header, a size the data cannot hold, or no memory.
int Pcx_ReadImage(SysFile file, PcxImage* image, int rotate);
// The file must stand at the palette marker. 0 when all 256 triplets were read.
int Pcx_ReadPal(SysFile file, uint32_t* palette);
// Header, run-length rows and, when a palette is given, the marker and 256 triplets; 0, or 1
// when the bitmap has no pixels or a write fails.
int Pcx_WriteImage(SysFile file, const GraphBitmap* bitmap, const uint32_t* palette);

// Reads the whole file; 0 when done. The buffer comes from the services heap.
int Pcx_ReadWholeFile(SysFile file, PcxFileBuffer* buffer);
void Pcx_FreeWholeFile(PcxFileBuffer* buffer);
