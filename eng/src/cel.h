// The in-memory records of a costume's pictures (cells) and frames, as the costume loader
// builds them and the sprite and cel drawers read them. A cell's data block starts with one
// 32-bit offset per line (columns when flag bit 0 is set, else rows), counted from the start
// of the block, followed by the run-length packed lines.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr uint32_t CELL_COLUMNS = 0x01;      // lines are columns (world sprites)
constexpr uint32_t CELL_TRANSPARENT = 0x10;  // texel 0 is transparent
constexpr uint32_t CELL_TRANSLUCENT = 0x20;  // uses translucency selectors 1..15
constexpr uint32_t WAXVIEW_MIRRORED = 0x100; // a frame view drawn mirrored left to right

struct WaxCell
{
    uint32_t width;
    uint32_t height;
    uint32_t dataSize;
    uint32_t flags;
    MHANDLE data;
    void* texture3D; // the 3D-card copy, null until made
    float textureU;  // the used fraction of that texture
    float textureV;
};

struct WaxView
{
    MHANDLE cell;                   // a movable block holding a WaxCell
    int32_t x, y;                   // pixel offsets
    float left, top, width, height; // world units
    uint32_t flags;
};

struct WaxFrame
{
    float x, y; // added to every view's position
    uint32_t viewCount;
    WaxView views[2];
};

// The line offset table of a cell's data, checked: every offset lies past the table and inside
// the data. False when the data cannot hold the table or an offset points outside it.
bool Cel_CheckLines(const uint8_t* data, uint32_t dataSize, uint32_t lines);
