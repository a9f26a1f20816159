/*
 * Checks reading and writing of 8-bit PCX pictures, with both hand-built bytes and files made by
 * the writer. A reading test joins a header to encoded data, stores it in a temporary directory,
 * decodes it through a service file handle and compares the unpacked pixels. A table of damaged
 * headers must each be refused with a logged reason. The writing tests inspect the encoded bytes,
 * read them back and, where ImageMagick is installed, let it judge the colours. The fixture
 * initializes and starts the module before each test, and the last test takes it through shutdown
 * and termination.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/pcx.h"

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

// A PCX header of the given bounds, version and planes.
Bytes Header(int xMin, int yMin, int xMax, int yMax, int version = 5, int bits = 8, int planes = 1,
             int maker = 10)
{
    Bytes h(PCX_HEADER_BYTES, 0);
    h[0] = uint8_t(maker);
    h[1] = uint8_t(version);
    h[2] = 1;
    h[3] = uint8_t(bits);
    Bytes_PutU16(&h[4], uint16_t(xMin));
    Bytes_PutU16(&h[6], uint16_t(yMin));
    Bytes_PutU16(&h[8], uint16_t(xMax));
    Bytes_PutU16(&h[10], uint16_t(yMax));
    h[65] = uint8_t(planes);
    return h;
}

// Appends byte by byte: g++ 12 at -O2 misreads a range insert here as an overrun.
Bytes Join(Bytes a, const Bytes& b)
{
    for (uint8_t x : b) a.push_back(x);
    return a;
}

class PcxTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A decoded picture comes back as a memory handle, so the handle heap has to be on before
        // the first read.
        ts.EnableHandleHeap(512);
        ModuleDesc desc{};
        // Initialize has to come before startup. TearDown does not shut the module down, so when
        // several tests share a process this call must also clear the started state left by the
        // one before.
        ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(PCX_SysStartup(), 0);
        dir = fs::path(::testing::TempDir()) / ("pcx_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Drops what the setup logged, so that tests can compare a whole channel.
        ts.ClearLog();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const Bytes& bytes, const char* name = "pic.pcx")
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Reads a picture from `bytes`, starting `skip` bytes in.
    int Read(const Bytes& bytes, PcxImage* image, int rotate = 0, long skip = 0)
    {
        SysFile f = ts->FileOpen(Write(bytes).c_str(), "rb");
        EXPECT_NE(f, nullptr);
        ts->FileSeek(f, int32_t(skip), SEEK_SET);
        const int result = Pcx_ReadImage(f, image, rotate);
        ts->FileClose(f);
        return result;
    }
    // Copies the pixels out, then unlocks and frees their handle. Call it once per successful
    // read; image.pixels is no longer valid afterwards.
    Bytes Pixels(const PcxImage& image)
    {
        const uint8_t* p = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
        Bytes out(p, p + size_t(image.width * image.height * image.bytesPerPixel));
        ts->HandleUnlock(image.pixels);
        ts->HandleFree(image.pixels);
        return out;
    }
    TestServices ts;
    fs::path dir;
};

// 4 x 2: row 0 = 1, 0xC5 (through a run of 1), 2, 2 (a run of 2); row 1 = a run of 9 cut at 4.
const Bytes kPicture = Join(Header(0, 0, 3, 1), {1, 0xC1, 0xC5, 0xC2, 2, 0xC9, 7});

TEST_F(PcxTest, ReadsHandWrittenRunsCutAtTheRowEnd)
{
    PcxImage image{};
    ASSERT_EQ(Read(kPicture, &image), 0);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bytesPerPixel, 1);
    EXPECT_EQ(Pixels(image), (Bytes{1, 0xC5, 2, 2, 7, 7, 7, 7}));
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
}

TEST_F(PcxTest, ReadsAHeaderBehindOtherData)
{
    PcxImage image{};
    // The header sits at offset 37, so the reader must start from the handle's current position
    // and not from the start of the file.
    ASSERT_EQ(Read(Join(Bytes(37, 0xEE), kPicture), &image, 0, 37), 0);
    EXPECT_EQ(Pixels(image), (Bytes{1, 0xC5, 2, 2, 7, 7, 7, 7}));
}

TEST_F(PcxTest, RotationTurnsAQuarterClockwise)
{
    PcxImage image{};
    // All values lie below 0xC0, so each byte stands for one pixel. The pixel at column x of row y
    // moves to row x, column height - 1 - y: the 1 at (0, 0) lands in column 1 of row 0, behind
    // the 5.
    ASSERT_EQ(Read(Join(Header(0, 0, 3, 1), {1, 2, 3, 4, 5, 6, 7, 8}), &image, 1), 0);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 4);
    // The file's first row is the rightmost column.
    EXPECT_EQ(Pixels(image), (Bytes{5, 1, 6, 2, 7, 3, 8, 4}));
}

TEST_F(PcxTest, PaddedLinesAreReadWithoutTheirPadding)
{
    struct Case
    {
        const char* what;
        int bytesPerLine;
        Bytes data;
        Bytes pixels;
    } cases[] = {
        // 3 x 2 in lines of 4: the fourth value of each line is padding, even inside a run.
        {"padded", 4, {1, 2, 3, 9, 0xC4, 5}, {1, 2, 3, 5, 5, 5}},
        {"exact", 3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        // A field below the width cannot be right: the rows are as wide as the picture.
        {"too small", 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"absent", 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases)
    {
        Bytes header = Header(0, 0, 2, 1);
        Bytes_PutU16(&header[66], uint16_t(c.bytesPerLine));
        // Both orientations are tried because the padding must be dropped before a pixel's place
        // in the turned picture is worked out.
        for (int rotate : {0, 1})
        {
            PcxImage image{};
            ASSERT_EQ(Read(Join(header, c.data), &image, rotate), 0) << c.what;
            Bytes got = Pixels(image);
            if (!rotate)
                EXPECT_EQ(got, c.pixels) << c.what;
            else // the file's first row is the rightmost column
                EXPECT_EQ(got, (Bytes{c.pixels[3], c.pixels[0], c.pixels[4], c.pixels[1],
                                      c.pixels[5], c.pixels[2]}))
                    << c.what;
        }
    }
    // A row width taken wrongly could run past the data and would then log the end-of-file
    // warning.
    EXPECT_EQ(ts.Log(LogChannel::Warning), "");
}

TEST_F(PcxTest, ShortDataWarnsAndKeepsWhatWasDecoded)
{
    PcxImage image{};
    // The data ends after the count byte 0xC2, before the value to repeat. The read still
    // succeeds, row one is kept and the undecoded row is zero.
    ASSERT_EQ(Read(Join(Header(0, 0, 3, 1), {1, 2, 3, 4, 0xC2}), &image), 0);
    EXPECT_EQ(ts.Log(LogChannel::Warning), "Pcx_ReadImage: EOF during read!\n");
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
}

// One refused file and the first error line expected for it. firstError includes the newline,
// which the test adds back to the split log line before comparing.
struct BadPcx
{
    // A case shows by its name in the test list and in failures.
    friend void PrintTo(const BadPcx& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Bytes bytes;
    const char* firstError;
};

class PcxBadTest : public PcxTest, public ::testing::WithParamInterface<BadPcx>
{
};

// A refusal logs exactly two errors: the header check gives the reason, then the image reader
// reports the failure.
TEST_P(PcxBadTest, IsRefusedWithALoggedError)
{
    PcxImage image{};
    EXPECT_EQ(Read(GetParam().bytes, &image), 1);
    const auto lines = ts.Lines(LogChannel::Error);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", GetParam().firstError);
    EXPECT_EQ(lines[1], "Pcx_ReadImage: FAIL!!!");
}

// Sizes are worked out from signed 16-bit bounds: 3 - 10 + 1 gives the width -6, and 0xFFFF counts
// as -1, so the height is -1 - 0 + 1 = 0. A header cut at 60 bytes still starts with a good ID but
// gets the same message as a wrong one. In the last case ten data bytes make at most five runs of
// 63, or 315 pixels, far short of 1000 x 1000.
INSTANTIATE_TEST_SUITE_P(
    Table, PcxBadTest,
    ::testing::Values(
        BadPcx{"Manufacturer", Join(Header(0, 0, 3, 1, 5, 8, 1, 11), Bytes(8, 1)),
               "pcx_ReadHeader: Header ID number not valid\n"},
        BadPcx{"VersionOne", Join(Header(0, 0, 3, 1, 1), Bytes(8, 1)),
               "pcx_ReadHeader: <1> is not a valid pcx version number.\n"},
        BadPcx{"VersionSix", Join(Header(0, 0, 3, 1, 6), Bytes(8, 1)),
               "pcx_ReadHeader: <6> is not a valid pcx version number.\n"},
        BadPcx{"TruncatedHeader", Bytes(kPicture.begin(), kPicture.begin() + 60),
               "pcx_ReadHeader: Header ID number not valid\n"},
        BadPcx{"Empty", Bytes{}, "pcx_ReadHeader: Header ID number not valid\n"},
        BadPcx{"NegativeWidth", Join(Header(10, 0, 3, 1), Bytes(8, 1)),
               "pcx_ReadHeader: <-6 x 2 x 1> is not a valid pcx picture size.\n"},
        BadPcx{"NegativeHeightFromSignedFields", Join(Header(0, 0, 3, 0xFFFF), Bytes(8, 1)),
               "pcx_ReadHeader: <4 x 0 x 1> is not a valid pcx picture size.\n"},
        BadPcx{"Huge", Join(Header(0, 0, 30000, 30000), Bytes(8, 1)),
               "pcx_ReadHeader: <30001 x 30001 x 1> is not a valid pcx picture size.\n"},
        BadPcx{"OneBitPlane", Join(Header(0, 0, 3, 1, 5, 1, 1), Bytes(8, 1)),
               "pcx_ReadHeader: <1 planes of 1 bits> is not an 8-bit pcx picture.\n"},
        BadPcx{"ThreeColourPlanes", Join(Header(0, 0, 3, 1, 5, 8, 3), Bytes(24, 1)),
               "pcx_ReadHeader: <3 planes of 8 bits> is not an 8-bit pcx picture.\n"},
        BadPcx{"FourBitPlanes", Join(Header(0, 0, 3, 1, 5, 1, 4), Bytes(8, 1)),
               "pcx_ReadHeader: <4 planes of 1 bits> is not an 8-bit pcx picture.\n"},
        BadPcx{"NoPlanes", Join(Header(0, 0, 3, 1, 5, 8, 0), Bytes(8, 1)),
               "pcx_ReadHeader: <0 planes of 8 bits> is not an 8-bit pcx picture.\n"},
        BadPcx{"MoreThanTheDataHolds", Join(Header(0, 0, 999, 999), Bytes(10, 1)),
               "pcx_ReadHeader: <1000 x 1000> is more than the picture's data holds.\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PcxTest, WriterEncodesRunsPerRow)
{
    // One row of 102 pixels: 99 nines, one 0xC5 and two threes. A run holds at most 63, so the
    // nines split into 63 and 36. The single 0xC5 needs a run of one, because a bare byte from
    // 0xC0 up would be read as a count.
    std::vector<uint8_t> pixels(100, 9);
    pixels[99] = 0xC5;
    pixels.push_back(3);
    pixels.push_back(3);
    GraphBitmap bitmap{pixels.data(), 102, 1, 1};
    const std::string path = (dir / "runs.pcx").string();
    SysFile f = ts->FileOpen(path.c_str(), "wb");
    ASSERT_EQ(Pcx_WriteImage(f, &bitmap, nullptr), 0);
    ts->FileClose(f);
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    // With a null palette nothing follows the image, so the file is the header and the eight
    // encoded bytes.
    ASSERT_EQ(file.size(), PCX_HEADER_BYTES + 8);
    EXPECT_EQ(Bytes(file.begin() + PCX_HEADER_BYTES, file.end()),
              (Bytes{0xC0 | 63, 9, 0xC0 | 36, 9, 0xC1, 0xC5, 0xC2, 3}));
    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[1], 5);
    // The bound is inclusive, hence 101 for a width of 102.
    EXPECT_EQ(Bytes_GetU16(&file[8]), 101);
    EXPECT_EQ(Bytes_GetU16(&file[66]), 102);
    EXPECT_EQ(Bytes_GetU16(&file[68]), 2);
    EXPECT_EQ(Bytes_GetU16(&file[70]), 102);
}

TEST_F(PcxTest, WrittenPictureAndPaletteReadBackIdentical)
{
    const int w = 37, h = 11;
    std::vector<uint8_t> pixels(size_t(w * h));
    // Mixes short runs, single pixels and values from 0xC0 up, so that both forms of encoding
    // occur within the same rows.
    for (int i = 0; i < w * h; ++i)
        pixels[size_t(i)] = uint8_t(i / 5 * 7 + (i % 3 == 0 ? 0xC0 : 0));
    uint32_t palette[256];
    // Each channel follows a different rule, so swapped channels show up: entry 1 is 0x03FE01.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i | (255 - i) << 8 | (i * 3 & 255) << 16;
    GraphBitmap bitmap{pixels.data(), w, h, 1};
    const std::string path = (dir / "round.pcx").string();
    SysFile f = ts->FileOpen(path.c_str(), "wb");
    ASSERT_EQ(Pcx_WriteImage(f, &bitmap, palette), 0);
    ts->FileClose(f);

    f = ts->FileOpen(path.c_str(), "rb");
    PcxImage image{};
    ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(Pixels(image), Bytes(pixels.begin(), pixels.end()));
    // The palette sits behind the image: 769 bytes before the end.
    ts->FileSeek(f, -769, SEEK_END);
    // The 769 bytes are one marker byte and 256 triplets of three bytes. Pcx_ReadPal reads from
    // where the handle stands, so the seek must come first.
    uint32_t read[256] = {};
    EXPECT_EQ(Pcx_ReadPal(f, read), 0);
    ts->FileClose(f);
    EXPECT_EQ(memcmp(read, palette, sizeof(palette)), 0);
}

TEST_F(PcxTest, ShortPaletteNamesTheTripletReached)
{
    // After the marker come ten whole triplets and two bytes of an eleventh. The read fails, but
    // the triplets completed before that are already in the palette.
    SysFile f = ts->FileOpen(Write(Join({12}, Bytes(3 * 10 + 2, 1))).c_str(), "rb");
    uint32_t palette[256] = {};
    EXPECT_EQ(Pcx_ReadPal(f, palette), 1);
    ts->FileClose(f);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Pcx_ReadPal: Only got 10 rgb triplets on the read\n");
    EXPECT_EQ(palette[9], 0x010101u);
}

TEST_F(PcxTest, ACommonViewerReadsTheWrittenPicture)
{
    // The test is skipped where the tool is absent, so a pass on such a machine says nothing about
    // the colours.
    if (system("convert -version 2>/dev/null | grep -q '^Version: ImageMagick'") != 0)
        GTEST_SKIP() << "no ImageMagick";
    // The rows are 0 1 2 and 2 1 0. Palette entries keep red in the low byte and blue in the
    // third, which the viewer's red, green, blue output confirms.
    uint8_t pixels[6] = {0, 1, 2, 2, 1, 0};
    uint32_t palette[256] = {};
    palette[1] = 0x0000FF; // red
    palette[2] = 0xFF0000; // blue
    GraphBitmap bitmap{pixels, 3, 2, 1};
    const std::string path = (dir / "view.pcx").string();
    SysFile f = ts->FileOpen(path.c_str(), "wb");
    ASSERT_EQ(Pcx_WriteImage(f, &bitmap, palette), 0);
    ts->FileClose(f);
    const std::string out = (dir / "view.txt").string();
    ASSERT_EQ(system(("convert '" + path + "' -depth 8 txt:'" + out + "'").c_str()), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("0,0: (0,0,0)"), std::string::npos) << text;
    EXPECT_NE(text.find("1,0: (255,0,0)"), std::string::npos) << text;
    EXPECT_NE(text.find("2,0: (0,0,255)"), std::string::npos) << text;
    EXPECT_NE(text.find("0,1: (0,0,255)"), std::string::npos) << text;
}

TEST_F(PcxTest, LifecycleTexts)
{
    // The fixture has already started the module, so this second start is refused. Each step below
    // is likewise made once too often, and back() picks out the message of the latest refusal.
    EXPECT_EQ(PCX_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(), "PCX_SysStartup: Attempt to restart PCX system");
    Pcx_SysShutDown();
    Pcx_SysShutDown();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Pcx_SysShutDown: Attempt to shutdown non-started pcx module");
    Pcx_SysTerminate();
    Pcx_SysTerminate();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Pcx_SysTerminate: Attempt to terminate uninitialized PCX module");
    // After termination the same call fails for another reason, so its text differs from the
    // restart message above.
    EXPECT_EQ(PCX_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "PCX_SysStartup: Attempt to Startup a uninitialized module.");
    EXPECT_EQ(Pcx_SysPause(), 0);
}
} // namespace
