// The movie driver's files. A movie (".knx") is 8-bit frames with palettes:
//   "KNX1", u16 width, u16 height, u16 frame count, u16 milliseconds a frame, u32 0;
//   then each frame: u8 palette kind (0 none, 1 new palette, 2 new palette after clearing the
//   screen), u32 byte count of the rest of the frame, the palette (256 x red, green, blue) when
//   the kind is not 0, and the pixels, row by row, as runs (u8 count 1..255, u8 colour).
// A movie with a sound track begins "KNX2" instead, with the same header; after it, before the
// frames: u32 sample rate, u16 bits a sample (8 unsigned or 16 signed), u16 channels (1 or 2),
// u32 byte count and the samples (PCM, interleaved), played from the first frame on.
// Its subtitles (".sub", text beside it): lines "first last textId" giving the message table's
// text shown from frame `first` to frame `last` (0-based, inclusive); '#' starts a comment.
// All numbers little-endian. Readers work on bytes in memory and refuse anything else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t KNX_MAX_WIDTH = 640;
constexpr uint32_t KNX_MAX_HEIGHT = 480;
constexpr uint32_t KNX_MAX_FRAMES = 20000;
constexpr size_t KNX_HEADER = 16;
constexpr size_t KNX_SOUND_HEADER = 12;
constexpr uint32_t KNX_MIN_RATE = 4000;
constexpr uint32_t KNX_MAX_RATE = 48000;

struct KnxFrame
{
    uint8_t paletteKind;
    const uint8_t* palette; // 768 bytes when the kind is not 0
    const uint8_t* runs;
    uint32_t runBytes;
};

struct KnxMovie
{
    uint32_t width, height;
    uint32_t frameMs;
    std::vector<KnxFrame> frames; // pointing into the bytes read
    // The sound track (none: rate 0), pointing into the bytes read.
    uint32_t soundRate;
    uint32_t soundBits, soundChannels;
    const uint8_t* sound;
    uint32_t soundBytes;
};

// 0 when the bytes hold a movie whose every frame decodes to exactly width x height pixels.
int Knx_Read(const uint8_t* data, size_t size, KnxMovie* movie);
// Unpacks a frame's runs into `pixels` (width x height); false when they do not fill it exactly.
bool Knx_DecodeFrame(const KnxFrame& frame, uint32_t width, uint32_t height, uint8_t* pixels);

struct KnxSubtitle
{
    uint32_t first, last;
    int32_t textId;
};
// The subtitle lines; malformed lines are skipped. At most `most` are kept.
std::vector<KnxSubtitle> Knx_ReadSubtitles(const char* text, size_t size, size_t most = 4096);
// The text id of a frame (0 for none); the last matching line wins.
int32_t Knx_TextIdAt(const std::vector<KnxSubtitle>& subtitles, uint32_t frame);
