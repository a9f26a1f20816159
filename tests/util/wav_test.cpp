/*
 * Builds RIFF sound files byte by byte, loads them through Wav_ReadWave and checks the returned
 * memory block or the refusal. Fmt and Chunk make the pieces, Riff wraps them, and the fixture's
 * Read passes the bytes through a real file in a directory of its own. Block then copies the
 * loaded result out of its handle and frees it. Two tables of cases cover accepted and refused
 * files, the latter also fixing which refusals write to the error log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/wav.h"

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

// Appends byte by byte: g++ 12 at -O2 misreads a range insert here as an overrun.
void Append(Bytes& a, const Bytes& b)
{
    for (uint8_t x : b) a.push_back(x);
}

// The size field holds the length without the pad: three data bytes give a size of 3, one pad byte
// and 12 bytes in total. A size of 0 or more replaces the true length to make a lying header; it
// is 64 bits wide so that -1 can mean "not given" while 0xFFFFFFFE still fits.
Bytes Chunk(const char* id, const Bytes& data, bool pad = true, int64_t size = -1)
{
    Bytes c(id, id + 4);
    c.resize(8);
    Bytes_PutU32(&c[4], size < 0 ? uint32_t(data.size()) : uint32_t(size));
    Append(c, data);
    if (pad && data.size() % 2) c.push_back(0);
    return c;
}

// The byte rate and frame size are derived: 2 channels at 22050 Hz with 16 bits give 88200 and 4.
// The extra bytes are zeros after the 16 standard ones and count in the chunk size.
Bytes Fmt(uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0)
{
    Bytes f(16 + extra, 0);
    Bytes_PutU16(&f[0], 1);
    Bytes_PutU16(&f[2], channels);
    Bytes_PutU32(&f[4], rate);
    // The product is unsigned, so an absurd rate wraps instead of overflowing: 0xFFFFFFFF with one
    // 8-bit channel gives 0x1FFFFFFF.
    Bytes_PutU32(&f[8], rate * channels * bits / 8);
    Bytes_PutU16(&f[12], uint16_t(channels * bits / 8));
    Bytes_PutU16(&f[14], bits);
    return Chunk("fmt ", f);
}

Bytes Riff(std::initializer_list<Bytes> chunks, const char* form = "WAVE")
{
    Bytes body(form, form + 4);
    for (const Bytes& c : chunks) Append(body, c);
    Bytes r{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    // The outer size covers the form name and the chunks but not these first 8 bytes.
    Bytes_PutU32(&r[4], uint32_t(body.size()));
    Append(r, body);
    return r;
}

class WavTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The loaded block lives behind a handle, so the handle heap is enabled before any file is
        // read.
        ts.EnableHandleHeap(256);
        ModuleDesc desc{};
        ASSERT_EQ(Wav_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Wav_SysStartup(), 0);
        // The process id keeps test programs running at the same time out of each other's files.
        dir = fs::path(::testing::TempDir()) / ("wav_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ts.ClearLog();
    }
    void TearDown() override { fs::remove_all(dir); }

    MHANDLE Read(const Bytes& bytes)
    {
        const std::string path = (dir / "sound.wav").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        SysFile f = ts->FileOpen(path.c_str(), "rb");
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(f, nullptr);
        MHANDLE h = Wav_ReadWave(f);
        ts->FileClose(f);
        return h;
    }
    // Uses up the handle, so h must not be touched afterwards, and it must not be null: callers
    // assert that first. The block's first 32-bit value is the sample byte count, which added to
    // the header size gives the length to copy.
    Bytes Block(MHANDLE h)
    {
        const uint8_t* p = static_cast<const uint8_t*>(ts->HandleLock(h));
        Bytes out(p, p + WAV_BLOCK_HEADER_BYTES + Bytes_GetU32(p));
        ts->HandleUnlock(h);
        ts->HandleFree(h);
        return out;
    }
    TestServices ts;
    fs::path dir;
};

TEST_F(WavTest, SixteenBitStereoBlockKeepsTheSamples)
{
    // Two stereo frames holding -32767, 32767, 0 and 0x1234, low byte first, so swapped bytes or a
    // changed sign would show.
    const Bytes samples{0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12};
    MHANDLE h = Read(Riff({Fmt(2, 22050, 16), Chunk("data", samples)}));
    ASSERT_NE(h, nullptr);
    const Bytes b = Block(h);
    EXPECT_EQ(Bytes_GetU32(&b[0]), 8u);
    EXPECT_EQ(Bytes_GetU16(&b[4]), 2);
    // The reserved half-word is 0, so a reader taking channels as 32 bits sees the same count.
    EXPECT_EQ(Bytes_GetU32(&b[4]), 2u);
    EXPECT_EQ(Bytes_GetU32(&b[8]), 22050u);
    EXPECT_EQ(Bytes_GetU32(&b[12]), 88200u);
    EXPECT_EQ(Bytes_GetU16(&b[16]), 4);
    EXPECT_EQ(Bytes_GetU16(&b[18]), 16);
    // Samples start at offset 20, right after the header fields checked above.
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), samples);
}

struct GoodWav
{
    // A case shows by its name in the test list and in failures.
    friend void PrintTo(const GoodWav& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Bytes file;
    Bytes samples;
    uint16_t bits;
};

class WavGoodTest : public WavTest, public ::testing::WithParamInterface<GoodWav>
{
};

TEST_P(WavGoodTest, Loads)
{
    MHANDLE h = Read(GetParam().file);
    ASSERT_NE(h, nullptr);
    const Bytes b = Block(h);
    EXPECT_EQ(Bytes_GetU16(&b[18]), GetParam().bits);
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), GetParam().samples);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
}

// An odd length, so a chunk holding these samples needs a pad byte.
const Bytes k8{0x80, 0x90, 0xA0};
// The 25-byte LIST is followed by a pad byte that must be skipped to find the next chunk. Of two
// data chunks the later one supplies the samples. 192000 is the highest rate taken; the refused
// table has 192001. A pad byte absent at the very end does no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, WavGoodTest,
    ::testing::Values(
        GoodWav{"EightBitOddData", Riff({Fmt(1, 11025, 8), Chunk("data", k8)}), k8, 8},
        GoodWav{"FmtOfEighteen", Riff({Fmt(1, 11025, 8, 2), Chunk("data", k8)}), k8, 8},
        GoodWav{"FourByteChunkBefore",
                Riff({Fmt(1, 11025, 8), Chunk("fact", {1, 2, 3, 4}), Chunk("data", k8)}), k8, 8},
        GoodWav{"OddListChunk",
                Riff({Chunk("LIST", Bytes(25, 'x')), Fmt(1, 8000, 8), Chunk("data", k8)}), k8, 8},
        GoodWav{"LastDataWins", Riff({Fmt(1, 8000, 8), Chunk("data", {1, 2}), Chunk("data", k8)}),
                k8, 8},
        GoodWav{"HighestRate", Riff({Fmt(1, 192000, 8), Chunk("data", k8)}), k8, 8},
        GoodWav{"DataWithoutPadAtTheEnd", Riff({Fmt(1, 8000, 8), Chunk("data", k8, false)}), k8,
                8}),
    [](const auto& info) { return info.param.name; });

// An error message is also expected for a rate out of range and for data that comes ahead of its
// fmt chunk.
struct BadWav
{
    // A case shows by its name in the test list and in failures.
    friend void PrintTo(const BadWav& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Bytes file;
    bool logged; // short sample data is reported
};

class WavBadTest : public WavTest, public ::testing::WithParamInterface<BadWav>
{
};

TEST_P(WavBadTest, IsRefused)
{
    EXPECT_EQ(Read(GetParam().file), nullptr);
    // Checks both directions: a refusal marked as unlogged must leave the error channel empty.
    EXPECT_EQ(ts.Log(LogChannel::Error).empty(), !GetParam().logged) << ts.Log(LogChannel::Error);
}

// The outer size covers only the form name, so the valid chunks behind it lie outside the RIFF and
// must not be used.
Bytes RiffSizeFour()
{
    Bytes r = Riff({Fmt(1, 8000, 8), Chunk("data", k8)});
    Bytes_PutU32(&r[4], 4);
    return r;
}

// 0xFFFFFFFE is chosen near the 32-bit limit: adding the 20 header bytes in 32 bits would wrap to
// 18. A short data chunk refuses the whole file even after a good one. The oversized LIST is
// refused without a message, since no sample data is involved.
INSTANTIATE_TEST_SUITE_P(
    Table, WavBadTest,
    ::testing::Values(
        BadWav{"Empty", {}, false},
        BadWav{"NotRiff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
        BadWav{"NotWave", Riff({Fmt(1, 8000, 8), Chunk("data", k8)}, "AVI "), false},
        BadWav{"RiffSizeFour", RiffSizeFour(), false},
        BadWav{"NoData", Riff({Fmt(1, 8000, 8)}), false},
        BadWav{"FmtTooSmall", Riff({Chunk("fmt ", Bytes(12, 0)), Chunk("data", k8)}), false},
        BadWav{"ShortSamples", Riff({Fmt(1, 8000, 8), Chunk("data", k8, true, 1000)}), true},
        BadWav{"HugeDataSize", Riff({Fmt(1, 8000, 8), Chunk("data", k8, true, 0xFFFFFFFE)}), true},
        BadWav{"ShortAfterAGoodBlock",
               Riff({Fmt(1, 8000, 8), Chunk("data", k8), Chunk("data", k8, true, 50)}), true},
        BadWav{"ChunkSizePastTheEnd", Riff({Chunk("LIST", {1, 2}, true, 100000)}), false},
        BadWav{"RateZero", Riff({Fmt(1, 0, 8), Chunk("data", k8)}), true},
        BadWav{"DataBeforeAnyFmt", Riff({Chunk("data", k8), Fmt(1, 8000, 8)}), true},
        BadWav{"RateTooHigh", Riff({Fmt(1, 192001, 8), Chunk("data", k8)}), true},
        BadWav{"RateAbsurd", Riff({Fmt(1, 0xFFFFFFFF, 8), Chunk("data", k8)}), true},
        BadWav{"TruncatedChunkHeader",
               Bytes{'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'A', 'V', 'E', 'f'}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(WavTest, LifecycleTexts)
{
    // SetUp has already started the module, so this counts as a restart.
    EXPECT_EQ(Wav_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(), "Wav_SysStartup: Attempt to restart Wav system");
    Wav_SysShutdown();
    EXPECT_EQ(ts.Lines(LogChannel::Status).back(), "Shutdown: Wav System.");
    Wav_SysShutdown();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Wav_SysShutdown: Attempt to shutdown stopped Wav module");
    // Shutdown does not undo the initialization, so another attempt is still refused, here with a
    // null descriptor.
    EXPECT_EQ(Wav_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Wav_SysInitialize: Attempt to reinitialize Wav system");
}
} // namespace
