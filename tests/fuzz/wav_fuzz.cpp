// RIFF WAVE files: the chunk walk, the format chunk and the sample block made of the last
// "data" chunk.
#include <initializer_list>

#include "fuzz_support.h"
#include "contracts/bytes.h"
#include "util/src/wav.h"

namespace
{
// Builds small RIFF files from nested byte strings and feeds files to the WAVE reader. The seed
// helpers work from the inside out: a chunk gets its id and length, the format chunk is one of
// these, and the outer form joins the finished chunks. The target writes the input to a file, has
// it read into a sample block, and then reads the block back as far as its own header claims.
void wav_Append(FuzzBytes& a, const FuzzBytes& b)
{
    for (uint8_t x : b) a.push_back(x);
}

// A negative size means the true length of the data. Other values are written as they are, so a
// seed can claim more bytes than follow. The id must have at least four characters, as four are
// copied.
FuzzBytes wav_Chunk(const char* id, const FuzzBytes& data, int64_t size = -1)
{
    FuzzBytes c;
    Fuzz_PutText(c, std::string(id, 4));
    Fuzz_PutU32(c, size < 0 ? uint32_t(data.size()) : uint32_t(size));
    wav_Append(c, data);
    // RIFF chunks start on even offsets. Seven sample bytes give a length field of 7 but take up 8
    // bytes, because the pad byte is not counted.
    if (data.size() % 2) c.push_back(0);
    return c;
}

FuzzBytes wav_Fmt(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t format = 1)
{
    FuzzBytes f;
    Fuzz_PutU16(f, format);
    Fuzz_PutU16(f, channels);
    Fuzz_PutU32(f, rate);
    // For 22050 Hz, 2 channels and 16 bits this is 88200 bytes a second, with 4 bytes per sample
    // frame below. The product is unsigned and wraps: the rate 0xFFFFFFFF at 8 bits mono gives
    // 0x1FFFFFFF.
    Fuzz_PutU32(f, rate * channels * bits / 8);
    Fuzz_PutU16(f, channels * bits / 8);
    Fuzz_PutU16(f, bits);
    return wav_Chunk("fmt ", f);
}

FuzzBytes wav_Riff(std::initializer_list<FuzzBytes> chunks, const char* form = "WAVE")
{
    FuzzBytes body;
    Fuzz_PutText(body, form);
    for (const FuzzBytes& c : chunks) wav_Append(body, c);
    FuzzBytes r;
    Fuzz_PutText(r, "RIFF");
    // The length counts the form name and the chunks but not the eight bytes before them.
    Fuzz_PutU32(r, uint32_t(body.size()));
    wav_Append(r, body);
    return r;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    FuzzBytes samples8{0x80, 0x90, 0x70, 0xFF, 0x00, 0x81, 0x7F};
    FuzzBytes samples16{0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12};
    seeds.Add("mono8", wav_Riff({wav_Fmt(1, 11025, 8), wav_Chunk("data", samples8)}));
    seeds.Add("stereo16", wav_Riff({wav_Fmt(2, 22050, 16), wav_Chunk("data", samples16)}));
    // The 25-byte chunk is odd, so the walk has to step over its pad byte as well to land on the
    // format chunk.
    seeds.Add("list-first", wav_Riff({wav_Chunk("LIST", FuzzBytes(25, 'x')), wav_Fmt(1, 8000, 8),
                                      wav_Chunk("data", samples8)}));
    seeds.Add("two-data", wav_Riff({wav_Fmt(1, 8000, 8), wav_Chunk("data", samples8),
                                    wav_Chunk("data", samples16)}));
    seeds.Add("data-too-long",
              wav_Riff({wav_Fmt(1, 8000, 8), wav_Chunk("data", samples8, 0x7FFFFFF0)}));
    seeds.Add("absurd-rate", wav_Riff({wav_Fmt(1, 0xFFFFFFFF, 8), wav_Chunk("data", samples8)}));
    seeds.Add("no-fmt", wav_Riff({wav_Chunk("data", samples8)}));
    seeds.Add("not-wave", wav_Riff({wav_Fmt(1, 8000, 8)}, "AVI "));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(8192);
        ModuleDesc desc{};
        Wav_SysInitialize(table, &desc);
        Wav_SysStartup();
        return table;
    }();
    std::string path = Fuzz_WriteFile("sound.wav", data, size);
    SysFile file = s->FileOpen(path.c_str(), "rb");
    if (!file) return 0;
    MHANDLE block = Wav_ReadWave(file);
    s->FileClose(file);
    if (block)
    {
        // The block says how many sample bytes follow its header: they must all be there.
        const uint8_t* p = static_cast<const uint8_t*>(s->HandleLock(block));
        uint32_t bytes = Bytes_GetU32(p);
        volatile uint8_t sum = 0;
        // The volatile sum keeps the compiler from dropping the reads, so a count larger than the
        // block makes the loop touch memory past its end.
        for (uint32_t i = 0; i < bytes; ++i) sum = sum + p[WAV_BLOCK_HEADER_BYTES + i];
        s->HandleUnlock(block);
        s->HandleFree(block);
    }
    return 0;
}
