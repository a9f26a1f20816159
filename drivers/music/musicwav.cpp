/*
 * Walks the chunks of a RIFF file held in memory until it reaches the sample data, and returns a
 * description that points into the caller's bytes. The format chunk has to come before the data
 * chunk, because its values decide how the data is cut to whole frames. Chunks of other kinds are
 * stepped over.
 */
#include "drivers/music/musicwav.h"

#include <cstring>

namespace
{
uint32_t wav_U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t wav_U16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
} // namespace

int MusicWav_Read(const uint8_t* data, size_t size, MusicWave* wave)
{
    if (!data || !wave || size < 12) return 1;
    if (memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return 2;
    MusicWave found{};
    bool haveFormat = false;
    // Chunks follow one another, each padded to an even length; a chunk that claims more bytes
    // than the file holds is cut to what is there.
    for (size_t at = 12; at + 8 <= size;)
    {
        const uint8_t* chunk = data + at;
        const size_t length = wav_U32(chunk + 4);
        const size_t room = size - at - 8;
        const size_t have = length < room ? length : room;
        if (memcmp(chunk, "fmt ", 4) == 0)
        {
            if (have < 16) return 3;
            const uint16_t format = wav_U16(chunk + 8);
            found.channels = wav_U16(chunk + 10);
            found.rate = wav_U32(chunk + 12);
            found.bits = wav_U16(chunk + 22);
            if (format != 1) return 4;
            if (found.channels != 1 && found.channels != 2) return 5;
            if (found.bits != 8 && found.bits != 16) return 6;
            if (found.rate < 4000 || found.rate > 96000) return 7;
            haveFormat = true;
        }
        else if (memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat) return 8;
            // An accepted format makes this 1, 2 or 4, never 0; with 4, a chunk of 1003 bytes
            // keeps 1000.
            const uint32_t frame = uint32_t(found.channels) * found.bits / 8;
            found.samples = chunk + 8;
            found.bytes = uint32_t(have - have % frame);
            if (found.bytes == 0) return 9;
            *wave = found;
            return 0;
        }
        if (length > room) break;
        // A length of 5 moves on by 8 + 5 + 1 = 14; if the pad byte is absent at the file's end,
        // the loop test stops the walk.
        at += 8 + length + (length & 1);
    }
    return 10;
}
