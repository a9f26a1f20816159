// The music driver's wave reader: chunk walking, the format chunk's checks and the data chunk
// cut to whole frames and to the bytes there are.
#include "drivers/music/musicwav.h"
#include "fuzz_support.h"

// Seeds are small wave files assembled field by field, so that the header can disagree with the
// bytes behind it. The target reads each input straight from memory and, on success, checks that
// the samples lie within it and touches every one.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The claimed value is the size written in the data chunk, while frames counts the bytes
    // really written: "claims-more" announces 0xFFFFFFF0 and supplies 10.
    auto wave = [](uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                   uint32_t claimed, uint32_t frames)
    {
        FuzzBytes w;
        Fuzz_PutText(w, "RIFF");
        Fuzz_PutU32(w, 36 + frames);
        Fuzz_PutText(w, "WAVEfmt ");
        Fuzz_PutU32(w, 16);
        Fuzz_PutU16(w, format);
        Fuzz_PutU16(w, channels);
        Fuzz_PutU32(w, rate);
        Fuzz_PutU32(w, rate * channels * bits / 8);
        Fuzz_PutU16(w, channels * bits / 8);
        Fuzz_PutU16(w, bits);
        Fuzz_PutText(w, "data");
        Fuzz_PutU32(w, claimed);
        for (uint32_t i = 0; i < frames; ++i) Fuzz_PutU8(w, 128 + i % 64);
        return w;
    };
    seeds.Add("mono8", wave(1, 1, 11025, 8, 64, 64));
    seeds.Add("stereo16", wave(1, 2, 22050, 16, 64, 64));
    seeds.Add("claims-more", wave(1, 1, 11025, 8, 0xFFFFFFF0u, 10));
    // A 16-bit stereo frame takes four bytes, so three bytes hold no whole frame.
    seeds.Add("half-frame", wave(1, 2, 11025, 16, 3, 3));
    seeds.Add("not-pcm", wave(3, 1, 11025, 8, 8, 8));
    static const char kOdd[] = "RIFF\x20\0\0\0WAVEjunk\x03\0\0\0abc\0data\x02\0\0\0xy";
    // The length is passed because the literal holds zero bytes; one is the pad after the
    // three-byte junk chunk.
    seeds.Add("odd-chunk", std::string(kOdd, sizeof(kOdd) - 1));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MusicWave wave{};
    if (MusicWav_Read(data, size, &wave) == 0)
    {
        // What was found lies inside the input.
        if (wave.samples < data || wave.samples + wave.bytes > data + size) __builtin_trap();
        volatile uint8_t sum = 0;
        // Reads up to the last byte reported, so a length too large shows as a bad access.
        for (uint32_t i = 0; i < wave.bytes; ++i) sum = uint8_t(sum + wave.samples[i]);
    }
    return 0;
}
