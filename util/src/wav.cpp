/*
 * Turns a RIFF WAVE file into one sample block in memory: a 20-byte header followed by the samples
 * as stored. Wav_ReadWave first measures the bytes from the current position to the end of the
 * file, then walks the chunks with that count as its budget. A "fmt " chunk fills a local
 * wav_Format, and a "data" chunk copies those values into a new block, so the format has to come
 * first in the file. The caller receives the handle unlocked and has to free it.
 */
#include "util/src/wav.h"

#include <cstdio>
#include <cstring>

#include "contracts/driver_abi.h"
#include "contracts/bytes.h"
#include "util/src/module.h"

namespace
{
ModuleLife wav_life{"Wav", "Wav"};

// The fields start at zero, and the zero rate is what makes Wav_ReadWave refuse a "data" chunk
// with no "fmt " chunk before it.
struct wav_Format
{
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

bool wav_Read(SysFile file, void* buffer, uint32_t bytes)
{
    return wav_life.services->FileRead(file, buffer, bytes) == bytes;
}

// Passes over `bytes` of the file; false when the file ends first.
bool wav_Skip(SysFile file, uint32_t bytes, uint32_t* left)
{
    // The budget starts as the difference of two non-negative int32_t positions, so a distance
    // within it survives the cast to int32_t below.
    if (bytes > *left) return false;
    *left -= bytes;
    return wav_life.services->FileSeek(file, static_cast<int32_t>(bytes), SEEK_CUR) == 0;
}
} // namespace

MODULE_LIFE_INIT_TERM(Wav, wav_life, Wav_SysStartup, Wav_SysShutdown, nullptr, nullptr,
                      Wav_SysPause, Wav_SysResume)

MODULE_LIFE_PLAIN_STARTUP(Wav, wav_life)

int Wav_SysPause(void)
{
    return 0;
}

void Wav_SysResume(void) {}

MHANDLE Wav_ReadWave(SysFile file)
{
    SystemServices* s = wav_life.services;
    if (!s) return nullptr;
    // The bytes left behind the current position bound every chunk size read below.
    const int32_t start = s->FileTell(file);
    if (start < 0 || s->FileSeek(file, 0, SEEK_END) != 0) return nullptr;
    const int32_t end = s->FileTell(file);
    if (end < start || s->FileSeek(file, start, SEEK_SET) != 0) return nullptr;
    uint32_t left = static_cast<uint32_t>(end - start);

    uint8_t riff[12];
    if (left < 12 || !wav_Read(file, riff, 12)) return nullptr;
    left -= 12;
    // A RIFF size of 4 covers the WAVE tag alone, with no chunk behind it. Other sizes are not
    // checked, because the walk relies on the measured length.
    if (memcmp(riff, "RIFF", 4) != 0 || Bytes_GetU32(riff + 4) == 4 ||
        memcmp(riff + 8, "WAVE", 4) != 0)
        return nullptr;

    wav_Format format;
    MHANDLE result = nullptr;
    uint8_t chunk[8];
    // Chunks are walked by their sizes; odd-sized chunks carry a pad byte.
    while (left >= 8 && wav_Read(file, chunk, 8))
    {
        left -= 8;
        const uint32_t size = Bytes_GetU32(chunk + 4);
        const uint32_t pad = size & 1;
        if (memcmp(chunk, "fmt ", 4) == 0)
        {
            // Leaving the loop by a break still returns a block finished earlier, whereas the
            // error returns in the "data" branch free it.
            if (size < 16 || size > left) break;
            uint8_t f[16];
            if (!wav_Read(file, f, 16)) break;
            left -= 16;
            format.channels = Bytes_GetU16(f + 2);
            format.samplesPerSecond = Bytes_GetU32(f + 4);
            format.bytesPerSecond = Bytes_GetU32(f + 8);
            format.blockAlign = Bytes_GetU16(f + 12);
            format.bitsPerSample = Bytes_GetU16(f + 14);
            // The pad byte counts only if the file still has it. For size 19, 16 bytes are read
            // and 3 skipped, or 4 when at least 4 are left.
            if (!wav_Skip(file, size - 16 + (pad && left > size - 16 ? 1 : 0), &left)) break;
        }
        else if (memcmp(chunk, "data", 4) == 0)
        {
            // No player can step through samples at a rate of 0 or one this high.
            if (format.samplesPerSecond == 0 || format.samplesPerSecond > SOUND_SAMPLE_MAX_RATE)
            {
                s->LogError("Wav_ReadWave: Sample rate %u cannot be played\n",
                            format.samplesPerSecond);
                if (result) s->HandleFree(result);
                return nullptr;
            }
            // The samples must fit in the rest of the file, and their size plus the header must
            // not wrap around 32 bits in the allocation below.
            if (size > left || size > 0xFFFFFFFFu - WAV_BLOCK_HEADER_BYTES)
            {
                s->LogError("Wav_ReadWave: Only %u of %u sample bytes in the file\n", left, size);
                if (result) s->HandleFree(result);
                return nullptr;
            }
            MHANDLE block = s->HandleAlloc(size + WAV_BLOCK_HEADER_BYTES);
            uint8_t* p = block ? static_cast<uint8_t*>(s->HandleLock(block)) : nullptr;
            if (!p)
            {
                if (block) s->HandleFree(block);
                if (result) s->HandleFree(result);
                return nullptr;
            }
            Bytes_PutU32(p, size);
            Bytes_PutU16(p + 4, format.channels);
            Bytes_PutU16(p + 6, 0);
            Bytes_PutU32(p + 8, format.samplesPerSecond);
            Bytes_PutU32(p + 12, format.bytesPerSecond);
            Bytes_PutU16(p + 16, format.blockAlign);
            Bytes_PutU16(p + 18, format.bitsPerSample);
            // The header is complete before the samples are read in behind it. A short read drops
            // this block and any earlier one.
            const uint32_t got = s->FileRead(file, p + WAV_BLOCK_HEADER_BYTES, size);
            s->HandleUnlock(block);
            if (got != size)
            {
                s->LogError("Wav_ReadWave: Only %u of %u sample bytes in the file\n", got, size);
                s->HandleFree(block);
                if (result) s->HandleFree(result);
                return nullptr;
            }
            left -= size;
            // Only the last block is kept: an earlier one would be lost to the caller.
            if (result) s->HandleFree(result);
            result = block;
            if (pad && left > 0 && !wav_Skip(file, 1, &left)) break;
        }
        else
        {
            // Any other chunk: passed over whole (a final pad byte may be missing).
            if (size > left) break;
            if (!wav_Skip(file, size + (pad && left > size ? 1 : 0), &left)) break;
        }
    }
    return result;
}
