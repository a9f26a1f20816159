// The Graph module: clipped 2D primitives (fills, outlines, lines, copies) on 8-bit and 16-bit
// pixel blocks. A locked display buffer is a GraphBitmap, so everything here draws on it.
// Every primitive clips to its bitmap; a clip rectangle only narrows that further.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

int Graph_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Graph_SysTerminate(void);
int Graph_SysStartup(void);
void Graph_SysShutdown(void);

// Allocates width x height bytes from the services heap; 0 = done, 1 = no memory (pixels 0).
int Graph_CreateBitmap(int32_t width, int32_t height, GraphBitmap* bitmap);
void Graph_FreeBitmap(GraphBitmap* bitmap);

// A null clip means the whole bitmap.
void Graph_FillRect(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint32_t color);
void Graph_DrawBox(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y, int32_t width,
                   int32_t height, uint32_t color);
void Graph_DrawHLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                     int32_t length, uint32_t color);
void Graph_DrawVLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                     int32_t length, uint32_t color);
void Graph_DrawLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, uint32_t color);
// Fills with the colour's low byte, whatever the depth.
void Graph_ClearBitmap(GraphBitmap* bitmap, const GraphRect* clip, uint32_t color);
void Graph_Blit(GraphBitmap* destination, const GraphRect* clip, int32_t x, int32_t y,
                const GraphBitmap* source);
void Graph_BlitTransparent(GraphBitmap* destination, const GraphRect* clip, int32_t x, int32_t y,
                           const GraphBitmap* source, uint8_t key);
// Raw copies, no clipping: offsets, sizes and pitches in bytes.
void Graph_CopyRect(void* destination, const void* source, int32_t dx, int32_t dy, int32_t sx,
                    int32_t sy, int32_t width, int32_t height, int32_t destinationPitch,
                    int32_t sourcePitch);
void Graph_CopyRectTransparent(void* destination, const void* source, int32_t dx, int32_t dy,
                               int32_t sx, int32_t sy, int32_t width, int32_t height,
                               int32_t destinationPitch, int32_t sourcePitch, uint8_t key);
void Graph_FillBytes(void* address, uint8_t value, uint32_t count);
