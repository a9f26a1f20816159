// The run-length blitters: one packed cel (rows of the byte run-length code behind a table of
// row offsets) drawn scaled into a rectangle of a bitmap. Six blitters for 8-bit bitmaps differ
// in what they do with each texel; one writes 16-bit bitmaps through a palette table.
//
// The cel data is outside input (costume files): every blitter checks the row table against
// the data size and unpacks no row past the data's end, and refuses cels wider than its row
// buffer. Writes are clipped to the bitmap whatever the visible rectangle says.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

constexpr int32_t RLE_MAX_WIDTH = 1024; // the row buffer

// A packed cel: its data (offsets then rows), the data's size, width and height.
struct RleCel
{
    const uint8_t* data;
    uint32_t dataSize;
    int32_t width;
    int32_t height;
};

// Every blitter returns 0 when it drew (or had nothing to draw) and 1 when it refused the cel.
int RLE_BlitOpaque(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                   const RleCel* cel, int mirror);
int RLE_BlitTransparent(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                        const RleCel* cel, int mirror);
int RLE_BlitRemap(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                  const RleCel* cel, int mirror, const uint8_t* remap);
int RLE_BlitTranslucent(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                        const RleCel* cel, int mirror, const uint8_t* table);
int RLE_BlitShadow(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                   const RleCel* cel, int mirror, const uint8_t* table, int mode);
int RLE_BlitTranslucentRemap(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                             const RleCel* cel, int mirror, const uint8_t* remap,
                             const uint8_t* table);
// The palette table: 256 16-bit pixels (null: the 3D display's table for colour format 0).
int RLE_Blit16(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
               const RleCel* cel, int mirror, const uint16_t* palette16 = nullptr);

// The module entries (the module is not in the program's tables: the blitters need none).
int RLE_SysInitialize(SystemServices* services, ModuleDesc* desc);
void RLE_SysTerminate(void);
int RLE_SysStartup(void);
void RLE_SysShutdown(void);
int RLE_SysSave(SysWriteFunc write);
int RLE_SysRestore(SysReadFunc read);
int RLE_SysPause(void);
void RLE_SysResume(void);
