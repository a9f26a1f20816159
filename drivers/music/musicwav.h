// The music driver's wave file reader: RIFF WAVE files of PCM samples (8-bit unsigned or 16-bit
// signed, mono or stereo), read from bytes in memory. Anything else is refused.
#pragma once
#include <cstddef>
#include <cstdint>

struct MusicWave
{
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    const uint8_t* samples; // inside the bytes read
    uint32_t bytes;         // whole frames only
};

// 0 when the bytes hold a playable wave; otherwise a non-zero reason (the wave is untouched).
int MusicWav_Read(const uint8_t* data, size_t size, MusicWave* wave);
