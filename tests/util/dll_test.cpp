/*
 * Covers reading string tables out of library files without loading them, and the DLL module that
 * loads libraries, looks up their entries and frees them. The first tests feed
 * Host_ParseStringTable hand-built tables and Host_ReadStringTable real and damaged libraries; the
 * DllModule tests then go through DLL_ReadStrings, DLL_Load and DLL_GetProc over the fixture
 * libraries in kDir. Failed loads are checked through the message box history, lifecycle calls
 * through the log lines that TestServices collects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "contracts/zavstr.h"
#include "fixture_probe.h"
#include "host/host_file.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/dll.h"

namespace
{
const std::string kDir = DUSTREL_FIXTURE_DIR "/";

// A file that cannot be opened gives an empty vector rather than an error, so the caller checks
// the size before using offsets into it.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The process id in the name keeps parallel test processes apart. The stream is a temporary,
// destroyed at the end of its statement, so the file is flushed and closed before the path is
// returned. A second call with the same name replaces the file.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Builds a table in the layout the parser reads: a magic word and a record count, four bytes each,
// then per record a 16-bit id, a 16-bit length and the text without a terminator. {1, "abc"} takes
// 8 + 4 + 3 = 15 bytes. The count ~0u stands for the real number of entries, so a false count can
// be any other value.
std::vector<uint8_t> Table(std::initializer_list<std::pair<uint16_t, std::string>> entries,
                           uint32_t count = ~0u)
{
    std::vector<uint8_t> out(8);
    Bytes_PutU32(out.data(), ZAVSTR_MAGIC);
    Bytes_PutU32(out.data() + 4, count == ~0u ? static_cast<uint32_t>(entries.size()) : count);
    for (const auto& [id, text] : entries)
    {
        size_t at = out.size();
        out.resize(at + 4 + text.size());
        Bytes_PutU16(&out[at], id);
        Bytes_PutU16(&out[at + 2], static_cast<uint16_t>(text.size()));
        memcpy(&out[at + 4], text.data(), text.size());
    }
    return out;
}
} // namespace

TEST(StringTable, ParsesRecordsAndRefusesHostileTables)
{
    HostStringTable t;
    auto good = Table({{1000, "ZAV EXTENSION DRIVER"}, {1020, "Semi; colon"}, {7, ""}});
    ASSERT_EQ(Host_ParseStringTable(good.data(), good.size(), &t), HostStringsResult::Ok);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1000], "ZAV EXTENSION DRIVER");
    EXPECT_EQ(t[1020], "Semi; colon");

    // The length 5 keeps the characters after the zero byte; built from the bare literal the
    // string would already end at "ab".
    auto zero = Table({{5, std::string("ab\0cd", 5)}});
    ASSERT_EQ(Host_ParseStringTable(zero.data(), zero.size(), &t), HostStringsResult::Ok);
    EXPECT_EQ(t[5], "ab");

    auto badMagic = good;
    badMagic[0] ^= 1;
    auto cut = good;
    // The last record has an empty text, so cutting three bytes leaves one byte of its four-byte
    // header.
    cut.resize(cut.size() - 3);
    auto hugeCount = Table({{1, "x"}}, 0xFFFFFFFE);
    auto lengthPastEnd = Table({{1, "abc"}});
    // Offset 10 is the length field of the first record: 8 header bytes plus 2 for the id. It now
    // claims 65535 bytes where 3 follow.
    Bytes_PutU16(&lengthPastEnd[10], 0xFFFF);
    std::vector<uint8_t> shortHeader = {'Z', 'S', 'T'};
    int n = 0;
    for (const auto* bad : {&badMagic, &cut, &hugeCount, &lengthPastEnd, &shortHeader})
    {
        SCOPED_TRACE(n++);
        EXPECT_EQ(Host_ParseStringTable(bad->data(), bad->size(), &t), HostStringsResult::BadTable);
        // The table still holds an entry from the last good parse when this loop begins, so a
        // refusal has to clear the output too.
        EXPECT_TRUE(t.empty());
    }
}

TEST(StringTable, ReadsLibraryFilesWithoutLoadingThem)
{
    HostStringTable t;
    ASSERT_EQ(Host_ReadStringTable((kDir + "zavinput.dll").c_str(), &t), HostStringsResult::Ok);
    EXPECT_EQ(t[1000], "ZAV EXTENSION DRIVER");
    EXPECT_EQ(t[1010], "ZAV INPUT DRIVER");
    EXPECT_EQ(t[1020], "Joystick; Gamepad");
    EXPECT_EQ(t[1040], "6.0");
    // Names are matched without regard to case, as the game writes them.
    EXPECT_EQ(Host_ReadStringTable((kDir + "ZAVINPUT.DLL").c_str(), &t), HostStringsResult::Ok);

    struct Case
    {
        std::string path;
        HostStringsResult expected;
    };
    const Case cases[] = {
        {kDir + "zavjunk.dll", HostStringsResult::NotElf},
        {kDir + "zavtrunc.dll", HostStringsResult::BadElf},
        {kDir + "zavnostr.dll", HostStringsResult::NoTable},
        {kDir + "missing.dll", HostStringsResult::CannotOpen},
        {kDir, HostStringsResult::CannotOpen},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Host_ReadStringTable(c.path.c_str(), &t), c.expected) << c.path;
        EXPECT_TRUE(t.empty());
    }
}

TEST(StringTable, SurvivesCorruptElfHeaders)
{
    const std::vector<uint8_t> lib = ReadFile(kDir + "zavgdi.dll");
    ASSERT_GT(lib.size(), 64u);
    HostStringTable t;
    struct Patch
    {
        const char* what;
        size_t at;
        int width;
        uint64_t value;
        HostStringsResult expected;
    };
    // Offsets are those of the 64-byte ELF64 header: 40 holds the position of the section table,
    // 60 the number of sections. The low 32 bits of the position are enough for a file below 4
    // GiB.
    const uint64_t shoff = Bytes_GetU32(&lib[40]);
    const uint16_t shnum = Bytes_GetU16(&lib[60]);
    const Patch patches[] = {
        {"32-bit class", 4, 1, 1, HostStringsResult::NotElf},
        {"big endian", 5, 1, 2, HostStringsResult::NotElf},
        {"other machine", 18, 2, 40, HostStringsResult::NotElf},
        {"section table past the end", 40, 4, 0x7FFFFFF0, HostStringsResult::BadElf},
        {"odd section size", 58, 2, 40, HostStringsResult::BadElf},
        {"no sections", 60, 2, 0, HostStringsResult::BadElf},
        {"names index out of range", 62, 2, shnum, HostStringsResult::BadElf},
    };
    for (const Patch& p : patches)
    {
        auto bytes = lib;
        for (int i = 0; i < p.width; ++i)
            bytes[p.at + i] = static_cast<uint8_t>(p.value >> (8 * i));
        std::string path = WriteTemp("patched.dll", bytes);
        EXPECT_EQ(Host_ReadStringTable(path.c_str(), &t), p.expected) << p.what;
    }
    // Every section whose name is ".zavstr" made to point past the end of the file.
    auto bytes = lib;
    // No name is compared: each section header is changed, the one of the section names included.
    // Which step refuses the file is therefore left open, and the check below asks only for a
    // result other than Ok. Within a section header, 24 and 28 are the two halves of the section's
    // file offset.
    for (uint16_t i = 0; i < shnum; ++i)
    {
        uint8_t* sh = &bytes[shoff + 64u * i];
        Bytes_PutU32(sh + 24, 0xFFFFFF00u);
        Bytes_PutU32(sh + 28, 0);
    }
    std::string path = WriteTemp("sections.dll", bytes);
    EXPECT_NE(Host_ReadStringTable(path.c_str(), &t), HostStringsResult::Ok);
}

TEST(DllModule, ReadStringsFillsCutsAndEmptiesBuffers)
{
    TestServices ts;
    char text[4][DRIVER_STRING_BYTES];
    char small[8];
    memset(text, 'x', sizeof(text));
    DllStringRequest requests[] = {{1010, text[0], sizeof(text[0])},
                                   {1030, text[1], sizeof(text[1])},
                                   {1999, text[2], sizeof(text[2])},
                                   {1020, small, sizeof(small)}};
    // The answer is 0 although string 1999 is absent, and is 0 again for the junk library below,
    // so a missing string shows only as an empty buffer.
    EXPECT_EQ(DLL_ReadStrings((kDir + "zavmovie.dll").c_str(), 4, requests), 0);
    EXPECT_STREQ(text[0], "ZAV MOVIE DRIVER");
    EXPECT_EQ(strlen(text[1]), DRIVER_STRING_BYTES - 1);
    EXPECT_EQ(strncmp(text[1], "Version 5.0 with a very long text", 33), 0);
    EXPECT_STREQ(text[2], "");
    EXPECT_STREQ(small, "Movie P");

    EXPECT_EQ(DLL_ReadStrings((kDir + "zavjunk.dll").c_str(), 4, requests), 0);
    EXPECT_STREQ(text[0], "");
    EXPECT_STREQ(small, "");
}

TEST(DllModule, ProgramCarriesItsOwnStrings)
{
    TestServices ts;
    char name[DRIVER_STRING_BYTES];
    DllStringRequest request = {1000, name, sizeof(name)};
    DLL_ReadStrings(Host_ProgramPath().c_str(), 1, &request);
    EXPECT_STREQ(name, "Dustrel");
}

TEST(DllModule, LoadsResolvesOwnEntriesAndFrees)
{
    TestServices ts;
    DllModule input = DLL_Load((kDir + "zavinput.dll").c_str());
    ASSERT_NE(input, 0u);
    EXPECT_NE(DLL_GetProc(input, "GetControllerState"), nullptr);
    EXPECT_EQ(DLL_GetProc(input, "SetKeyPath"), nullptr);
    EXPECT_EQ(DLL_GetProc(input, "malloc"), nullptr); // found only in a dependency
    EXPECT_EQ(DLL_GetProc(0, "Initialize"), nullptr);

    // The dependency defines Shutdown, the driver does not: the driver has no Shutdown.
    DllModule dependent = DLL_Load((kDir + "zavdep.dll").c_str());
    DllModule dependency = DLL_Load((kDir + "libfixturedep.so").c_str());
    ASSERT_NE(dependent, 0u);
    ASSERT_NE(dependency, 0u);
    // The system's own symbol lookup also searches a library's dependencies, so DLL_GetProc has to
    // turn down an address that belongs to another library.
    EXPECT_EQ(DLL_GetProc(dependent, "Shutdown"), nullptr);
    EXPECT_NE(DLL_GetProc(dependent, "Terminate"), nullptr);
    EXPECT_NE(DLL_GetProc(dependency, "Shutdown"), nullptr);

    // Two drivers exporting the same names stay apart.
    DllModule other = DLL_Load((kDir + "zavwave.dll").c_str());
    EXPECT_NE(DLL_GetProc(other, "Initialize"), DLL_GetProc(input, "Initialize"));
    for (DllModule m : {input, dependent, dependency, other}) DLL_Free(m);
    EXPECT_TRUE(Host_BoxHistory().empty());
}

TEST(DllModule, FailedLoadShowsTheBox)
{
    TestServices ts;
    Host_SetBoxHeadless(1);
    Host_BoxHistoryClear();
    const std::string junk = kDir + "zavjunk.dll";
    EXPECT_EQ(DLL_Load(junk.c_str()), 0u);
    EXPECT_EQ(DLL_Load((kDir + "nothere.dll").c_str()), 0u);
    ASSERT_EQ(Host_BoxHistory().size(), 2u);
    EXPECT_EQ(Host_BoxHistory()[0].text, "Unable to load " + junk + "!");
}

TEST(DllModule, LifecycleTextsAndSaveBlock)
{
    TestServices ts;
    ModuleDesc desc{};
    EXPECT_EQ(DLL_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, DLL_SysInitialize);
    EXPECT_EQ(DLL_SysInitialize(ts, &desc), 1);
    EXPECT_EQ(DLL_SysStartup(), 0);
    EXPECT_EQ(DLL_SysStartup(), 1);
    // Each lifecycle call writes a status line, even one that fails; the second shutdown and the
    // second terminate also write an error.
    DLL_SysShutdown();
    DLL_SysShutdown();
    DLL_SysTerminate();
    DLL_SysTerminate();
    EXPECT_EQ(DLL_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: DLL System (Success)\nInitialize: DLL System (Fail)\n"
              "Startup: DLL System (Success)\nStartup: DLL System (Fail)\n"
              "Shutdown: DLL System.\nShutdown: DLL System.\nTerminate: DLL System.\n"
              "Terminate: DLL System.\nStartup: DLL System (Fail)\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "DLL_SysInitialize: Attempt to reinitialize DLL system\n"
              "DLL_SysStartup: Attempt to restart DLL system\n"
              "DLL_SysShutdown: Attempt to shutdown stopped DLL module\n"
              "DLL_SysTerminate: Attempt to terminate non-initialized DLL module\n"
              "DLL_SysStartup: Attempt to Start uninitialized DLL system\n");
}
