// Scrolling text: a text file's lines drawn one at a time into a ring bitmap a little taller
// than the window and composited onto a picture with the background colour transparent, saving
// what lay underneath so it can be put back. The story text screens and the end credits run it.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"
#include "util/src/text.h"

constexpr uint32_t SCROLLER_SHADOW = 0x1;
constexpr uint8_t SCROLLER_BACKGROUND = 1; // transparent when composited

struct TextScroller
{
    char** lines; // each line as read, line end included
    TextContext text;
    GraphBitmap ring;
    GraphRect ringRect;
    int32_t width, height;
    uint32_t lastStep; // services clock, ms
    int32_t speed;     // pixels per second
    int32_t offset;    // pixels scrolled since the last new line
    int32_t topSlot, writeSlot, nextLine, lineCount;
    int32_t slots;
    int32_t lineHeight;
    uint32_t lineColour, tildeColour, shadowColour;
    uint32_t flags;
    uint32_t* spans; // per ring row: 0, or (left << 16) | right
};

TextScroller* Misc_CreateScroller(const char* textFile, MHANDLE font, int32_t width, int32_t height,
                                  int32_t speed, uint32_t flags);
void Misc_StepScroller(TextScroller* scroller, GraphBitmap* destination, GraphBitmap* saveBitmap,
                       int32_t x, int32_t y, int* done, int* drawn);
void Misc_UndrawScroller(TextScroller* scroller, GraphBitmap* destination, GraphBitmap* saveBitmap,
                         int32_t x, int32_t y);
void Misc_FreeScroller(TextScroller* scroller);
// The rows of `rect` (ring rows) that hold text, merged into one rectangle per run of rows and
// placed at (x, y) of the destination: each saved into `saveBitmap` (when given) and then drawn
// from `source` with the background transparent; without a source the saved pixels are put
// back instead.
void misc_BlitScrollerRows(GraphBitmap* destination, GraphBitmap* saveBitmap, const GraphRect* rect,
                           int32_t x, int32_t y, int32_t rows, const GraphBitmap* source,
                           const uint32_t* spans);

void Misc_ShowTextScreen(const char* textFile, const char* picture);
void Misc_PlayCredits(void);
