/*
 * Checks the coded byte stream that saved games pass through, both by writing data and examining
 * the file, and by reading hand-made files back. Each item starts with a control byte: with the
 * top bit set it is a run and one value byte follows, otherwise the literal bytes follow, and the
 * low seven bits hold the length less one. The stream takes no handle after Main_BeginSaveStream,
 * so the order is open, begin, transfers, Main_EndSaveStream, close. A failure sticks for the rest
 * of the stream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_services.h"
#include "win/src/shell/main_save.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

class SaveStreamTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        path = (std::filesystem::temp_directory_path() /
                ("dustrel_stream_" + std::to_string(getpid()) + ".bin"))
                   .string();
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Codes `data` written in pieces of `piece` bytes and returns the file's bytes.
    Bytes Code(const Bytes& data, size_t piece = 100000)
    {
        SysFile file = ts->FileOpen(path.c_str(), "wb");
        Main_BeginSaveStream(file);
        for (size_t at = 0; at < data.size(); at += piece)
            Main_WriteSaveData(data.data() + at,
                               static_cast<uint32_t>(std::min(piece, data.size() - at)));
        // Written pieces are gathered into blocks, so the tail of the data may still be waiting
        // here; the stream has to end before the file is closed.
        EXPECT_EQ(Main_EndSaveStream(), 0);
        ts->FileClose(file);
        return Load();
    }
    Bytes Load()
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Store(const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Reads `count` bytes back in the given piece sizes (cycled); returns the sticky flag.
    int Decode(Bytes& out, size_t count, std::vector<size_t> pieces)
    {
        // 0xEE marks bytes the reader never touched, so zeros found after a failure were written
        // by it.
        out.assign(count, 0xEE);
        SysFile file = ts->FileOpen(path.c_str(), "rb");
        Main_BeginSaveStream(file);
        int failed = 0;
        for (size_t at = 0, i = 0; at < count; ++i)
        {
            // `pieces` must not be empty and needs a nonzero size, or the loop cannot advance. The
            // last pieces are clipped: 5000 bytes in cycled pieces of 3, 1, 200 and 4 leave 8
            // after 24 rounds, read as 3, 1 and 4.
            size_t n = std::min(pieces[i % pieces.size()], count - at);
            // Only the last result is kept; as the flag is sticky, it still tells of an earlier
            // failure.
            failed = Main_ReadSaveData(out.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
        Main_EndSaveStream();
        ts->FileClose(file);
        return failed;
    }
    TestServices ts;
    std::string path;
};

// Control bytes of the coded form, with the literal bytes left out.
Bytes Controls(const Bytes& coded)
{
    Bytes out;
    for (size_t i = 0; i < coded.size();)
    {
        uint8_t c = coded[i];
        out.push_back(c);
        // A run takes two bytes whatever its length. A literal with control 0x02 holds three
        // bytes, so the next control is 4 further on.
        i += (c & 0x80) ? 2 : 2 + (c & 0x7F);
    }
    return out;
}

TEST_F(SaveStreamTest, BlocksCodeAsRunAndLiteralItems)
{
    Bytes distinct(300);
    // Neighbours differ by 7 modulo 256, so no run forms and the 300 bytes become literals of 128,
    // 128 and 44.
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i * 7);
    Bytes longRun(1030, 9); // crosses a block: 1024 then 6, coded apart
    Bytes mixed = {1, 1, 2, 3, 3, 3, 3, 4};
    struct Case
    {
        const char* name;
        Bytes data;
        Bytes controls;
    };
    // An item holds at most 128 bytes, so 300 equal ones give 0xFF twice and 0xAB for the
    // remaining 44. The pair in 5, 5, 6 stays inside a literal, while four equal bytes become the
    // run 0x83.
    const Case cases[] = {
        {"300 equal", Bytes(300, 0x42), {0xFF, 0xFF, 0xAB}},
        {"two equal then other", {5, 5, 6}, {0x02}},
        {"all different", distinct, {0x7F, 0x7F, 0x2B}},
        {"run across a block", longRun, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85}},
        {"literal, run, literal", mixed, {0x02, 0x83, 0x00}},
        {"single byte", {7}, {0x00}},
    };
    for (const Case& c : cases)
    {
        Bytes coded = Code(c.data, 37);
        EXPECT_EQ(Controls(coded), c.controls) << c.name;
        Bytes back;
        EXPECT_EQ(Decode(back, c.data.size(), {c.data.size()}), 0) << c.name;
        EXPECT_EQ(back, c.data) << c.name;
    }
}

TEST_F(SaveStreamTest, RunBytesStayPlainAndLiteralBytesAreScrambled)
{
    Bytes coded = Code({0x11, 0x22, 0x33, 0x44, 0x44, 0x44});
    ASSERT_EQ(coded.size(), 6u);
    EXPECT_EQ(coded[0], 0x02);
    // XOR undoes itself, so the first literal byte yields the key, which must then fit the other
    // two. No particular key value is required, only a nonzero one.
    uint8_t key = coded[1] ^ 0x11;
    EXPECT_NE(key, 0);
    EXPECT_EQ(coded[2] ^ key, 0x22);
    EXPECT_EQ(coded[3] ^ key, 0x33);
    EXPECT_EQ(coded[4], 0x82);
    EXPECT_EQ(coded[5], 0x44);
}

TEST_F(SaveStreamTest, ReadsInAnyPiecesGiveTheSameBytes)
{
    Bytes data;
    // Fifty bytes of 0x20 alternate with a hundred whose neighbours differ by 7 or 8, so the
    // pieces cut through both runs and literals.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<uint8_t>((i / 50) % 3 == 0 ? 0x20 : (i * 31) >> 2));
    Code(data, 13);
    for (std::vector<size_t> pieces : {std::vector<size_t>{5000}, {1}, {3, 1, 200, 4}, {127, 2}})
    {
        Bytes back;
        EXPECT_EQ(Decode(back, data.size(), pieces), 0);
        EXPECT_EQ(back, data);
    }
}

TEST_F(SaveStreamTest, BrokenCodedInputFailsAndFillsZeros)
{
    struct Case
    {
        const char* name;
        Bytes file;
        size_t want;
        Bytes expect;
    };
    const Case cases[] = {
        {"empty file", {}, 4, {0, 0, 0, 0}},
        {"run without its byte", {0x83}, 4, {0, 0, 0, 0}},
        {"run shorter than asked", {0x81, 0x07}, 4, {7, 7, 0, 0}},
        {"literal cut short", {0x7F, 0x10, 0x11}, 4, {}},
    };
    for (const Case& c : cases)
    {
        Store(c.file);
        Bytes back;
        EXPECT_EQ(Decode(back, c.want, {c.want}), 1) << c.name;
        // An empty `expect` skips the full comparison: the two bytes present in the cut literal
        // are scrambled, so only the zero at the end is checked.
        if (!c.expect.empty())
        {
            EXPECT_EQ(back, c.expect) << c.name;
        }
        EXPECT_EQ(back[c.want - 1], 0) << c.name;
    }
    // Once failed, every later transfer reports failure, even one the file could satisfy.
    Store({0x80});
    SysFile file = ts->FileOpen(path.c_str(), "rb");
    Main_BeginSaveStream(file);
    // Starts nonzero so that the zero checked below must come from the failed read.
    uint8_t byte = 1;
    EXPECT_EQ(Main_ReadSaveData(&byte, 1), 1);
    EXPECT_EQ(Main_ReadSaveData(&byte, 1), 1);
    EXPECT_EQ(byte, 0);
    Main_EndSaveStream();
    ts->FileClose(file);
}

TEST_F(SaveStreamTest, ShortWritesSetTheStickyFlag)
{
    Store({});
    SysFile file = ts->FileOpen(path.c_str(), "rb"); // writes come back short
    Main_BeginSaveStream(file);
    Bytes data(2000, 3);
    EXPECT_EQ(Main_WriteSaveData(data.data(), 2000), 1); // the full first block failed
    EXPECT_EQ(Main_WriteSaveData(data.data(), 1), 1);
    EXPECT_EQ(Main_EndSaveStream(), 1);
    ts->FileClose(file);
    // Outside a save or restore nothing reaches a file.
    uint8_t byte = 9;
    EXPECT_EQ(Main_WriteSaveData(&byte, 1), 1);
    EXPECT_EQ(Main_ReadSaveData(&byte, 1), 1);
    EXPECT_EQ(byte, 0);
}
} // namespace
