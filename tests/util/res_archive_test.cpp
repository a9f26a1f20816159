/*
 * Checks how files are found and read through packed archives, search directories and the plain
 * file system. Tests pack folders or build raw archive bytes, add them with res_FileOpen, then
 * look names up through the file services, where the source opened last is searched first. Reading
 * covers line endings, seeks and the end-of-file flag, and damaged archives must be refused
 * without disturbing those already open. Archives, their members and plain files share one table
 * of 32 slots, so several tests also check that slots are given back.
 */
#include <cstring>

#include "res_fixture.h"
#include "host/host_file.h"
#include "contracts/bytes.h"

using namespace restest;

namespace
{
// The length is passed explicitly because most of these numbers contain zero bytes, at which a
// plain C-string conversion would stop.
std::string U32(uint32_t v)
{
    char b[4];
    Bytes_PutU32(b, v);
    return std::string(b, 4);
}

// A well-formed one-member archive "A.TXT" holding "hello", with fields that tests may spoil.
struct RawArchive
{
    std::string magic = "VLTN";
    uint32_t version = 0x10000;
    uint32_t count = 1;
    uint32_t nameSize = 6;
    uint32_t nameOffset = 0;
    uint32_t dataOffset = 16 + 16 + 6;
    uint32_t dataSize = 5;
    // The length 6 takes in the terminator, which belongs to the stored name.
    std::string names = std::string("A.TXT", 6);
    std::string data = "hello";
    size_t cut = std::string::npos; // truncate the file here

    std::string Bytes() const
    {
        std::string s = magic + U32(version) + U32(count) + U32(nameSize) + U32(nameOffset) +
                        U32(dataOffset) + U32(dataSize) + U32(0) + names + data;
        return cut == std::string::npos ? s : s.substr(0, cut);
    }
};
} // namespace

TEST_F(ResTest, PatchOverridesBaseUntilClosedOrRaised)
{
    std::string base = PackFolder(DataDir() + "base", "base.vlt");
    std::string patch = PackFolder(DataDir() + "patch", "patch.vlt");
    ASSERT_NE(res_FileOpen(base.c_str()), nullptr);
    ASSERT_NE(res_FileOpen(patch.c_str()), nullptr);

    // The patch was opened last and hides the base file of the same name, while level1.lvt, which
    // only the base supplies, still comes through. Lookups ignore case.
    EXPECT_EQ(ReadNamed("Hello.Txt"), "patched hello\n");
    EXPECT_EQ(ReadNamed("level1.lvt"), "base level one\n");
    EXPECT_EQ(ts->FileSize("LEVEL2.LVT"), 18);

    // Raising moves an archive that is already open to the front of the search and returns 1. A
    // name that is not open gives 0 and changes nothing.
    EXPECT_EQ(Res_RaiseFile(base.c_str()), 1);
    EXPECT_EQ(ReadNamed("hello.txt"), "line one\r\nline two\nline three\rlast");
    EXPECT_EQ(Res_RaiseFile("nothing.vlt"), 0);
    EXPECT_EQ(Res_RaiseFile(patch.c_str()), 1);
    EXPECT_EQ(ReadNamed("hello.txt"), "patched hello\n");

    EXPECT_EQ(res_FileClose(patch.c_str()), 1);
    EXPECT_EQ(ReadNamed("hello.txt"), "line one\r\nline two\nline three\rlast");
    // Closing an unknown archive is not treated as a failure: the result is still 1, with only a
    // debug line.
    EXPECT_EQ(res_FileClose("missing.vlt"), 1);
    EXPECT_EQ(ts.Log(LogChannel::Debug),
              "res_FileClose: Attempt to close unopen file <missing.vlt>\n");
}

TEST_F(ResTest, VersionLimit)
{
    // 0x10000 is the highest version accepted, and one more is refused.
    std::string ok = PackFolder(DataDir() + "patch", "ok.vlt", "-V 0x10000");
    std::string bad = PackFolder(DataDir() + "patch", "bad.vlt", "-V 0x10001");
    EXPECT_NE(res_FileOpen(ok.c_str()), nullptr);
    EXPECT_EQ(res_FileOpen(bad.c_str()), nullptr);
    EXPECT_EQ(res_FileOpen((tmp / "absent.vlt").string().c_str()), nullptr);
    EXPECT_NE(ts.Log(LogChannel::Warning).find("res_FileOpen: Unable to open Res file <"),
              std::string::npos);
}

TEST_F(ResTest, DamagedArchivesAreRefusedAndNothingIsLost)
{
    std::string base = PackFolder(DataDir() + "base", "base.vlt");
    // This archive stays open throughout, so each refusal below can be shown to leave it
    // searchable.
    ASSERT_NE(res_FileOpen(base.c_str()), nullptr);

    struct Case
    {
        const char* what;
        void (*spoil)(RawArchive&);
    };
    // Several values are picked to overflow 32-bit sums. A count of 0x10000000 times 16 bytes per
    // entry wraps to 0 and would seem to fit. A name offset of 6 is one past the last byte of the
    // names, and a data size of 6 ends at 44 in a file of 43 bytes.
    const Case cases[] = {
        {"empty file", [](RawArchive& a) { a.cut = 0; }},
        {"short header", [](RawArchive& a) { a.cut = 10; }},
        {"bad magic", [](RawArchive& a) { a.magic = "VLTX"; }},
        {"version", [](RawArchive& a) { a.version = 0x20000; }},
        {"count beyond file", [](RawArchive& a) { a.count = 0x10000000; }},
        {"huge count", [](RawArchive& a) { a.count = 0xFFFFFFFF; }},
        {"name table beyond file", [](RawArchive& a) { a.nameSize = 0x7FFFFFFF; }},
        {"truncated entries", [](RawArchive& a) { a.cut = 24; }},
        {"truncated names",
         [](RawArchive& a)
         {
             // The cut falls inside the names, which span 32 to 38. The data range is emptied as
             // well, so that the missing names are the only ground for refusal.
             a.cut = 34;
             a.dataOffset = 0;
             a.dataSize = 0;
         }},
        {"name offset", [](RawArchive& a) { a.nameOffset = 6; }},
        {"name offset far", [](RawArchive& a) { a.nameOffset = 0xFFFFFFF0; }},
        {"no terminator", [](RawArchive& a) { a.names = "A.TXTX"; }},
        {"data beyond file", [](RawArchive& a) { a.dataSize = 6; }},
        {"data offset wraps",
         [](RawArchive& a)
         {
             // The sum 0xFFFFFFFF + 2 wraps to 1, which would pass a 32-bit comparison with the
             // file size.
             a.dataOffset = 0xFFFFFFFF;
             a.dataSize = 2;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawArchive a;
        c.spoil(a);
        fs::path path = tmp / "bad.vlt";
        WriteFile(path, a.Bytes());
        ts.ClearLog();
        EXPECT_EQ(res_FileOpen(path.string().c_str()), nullptr);
        EXPECT_NE(ts.Log(LogChannel::Error).find("res_FileOpen: Res file <"), std::string::npos);
        EXPECT_EQ(ReadNamed("level1.lvt"), "base level one\n");
        // A refused archive must leave no entry behind, so its member cannot be found.
        EXPECT_EQ(ReadNamed("A.TXT"), "<none>");
    }
    // The untouched archive opens and serves, and every refusal gave its slot back.
    RawArchive good;
    WriteFile(tmp / "good.vlt", good.Bytes());
    ASSERT_NE(res_FileOpen((tmp / "good.vlt").string().c_str()), nullptr);
    EXPECT_EQ(ReadNamed("a.txt"), "hello");
    // Opens the member until the table is full. A slot kept by one of the refusals would lower the
    // count below 30.
    std::vector<SysFile> open;
    while (SysFile f = ts->FileOpen("a.txt", "rb")) open.push_back(f);
    EXPECT_EQ(open.size(), 30u); // 32 less the two archives' own slots
    for (SysFile f : open) ts->FileClose(f);
}

TEST_F(ResTest, MemberLinesEndInOneNewline)
{
    // In text mode CR LF, a single LF and a single CR each end a line and come back as one
    // newline. The last line has no ending and gets none.
    ASSERT_NE(res_FileOpen(PackFolder(DataDir() + "base", "base.vlt").c_str()), nullptr);
    SysFile f = ts->FileOpen("HELLO.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    const char* want[] = {"line one\n", "line two\n", "line three\n", "last"};
    for (const char* w : want)
    {
        ASSERT_NE(ts->FileGets(f, line, sizeof(line)), nullptr);
        EXPECT_STREQ(line, w);
        // Even after "last" the flag stays clear; it is set by the following read, which finds
        // nothing.
        EXPECT_EQ(ts->FileEof(f), 0);
    }
    EXPECT_EQ(ts->FileGets(f, line, sizeof(line)), nullptr);
    EXPECT_NE(ts->FileEof(f), 0);
    // A short buffer cuts a line without a newline.
    EXPECT_EQ(ts->FileSeek(f, 0, 0), 0);
    // A size of 5 leaves room for four characters and the terminator.
    ASSERT_NE(ts->FileGets(f, line, 5), nullptr);
    EXPECT_STREQ(line, "line");
    ts->FileClose(f);
}

TEST_F(ResTest, CrLfSplitByTheBufferEdgeGivesOneLine)
{
    fs::create_directory(tmp / "in");
    // Puts the CR at offset 4095 and the LF at 4096, on either side of a 4096-byte boundary. If
    // the CR were handled without looking into the next block, the LF would come back as an empty
    // line before "next".
    std::string text(4095, 'x');
    text += "\r\nnext\n";
    WriteFile(tmp / "in" / "EDGE.TXT", text);
    ASSERT_NE(res_FileOpen(PackFolder((tmp / "in").string(), "edge.vlt").c_str()), nullptr);
    SysFile f = ts->FileOpen("edge.txt", "r");
    std::vector<char> line(8192);
    ASSERT_NE(ts->FileGets(f, line.data(), 8192), nullptr);
    // The 4095 letters and one newline.
    EXPECT_EQ(strlen(line.data()), 4096u);
    ASSERT_NE(ts->FileGets(f, line.data(), 8192), nullptr);
    EXPECT_STREQ(line.data(), "next\n");
    EXPECT_EQ(ts->FileGets(f, line.data(), 8192), nullptr);
    ts->FileClose(f);
}

TEST_F(ResTest, MemberReadsSeeksAndEnd)
{
    fs::create_directory(tmp / "in");
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
    WriteFile(tmp / "in" / "BIG.BIN", big);
    WriteFile(tmp / "in" / "NEXT.BIN", "NEIGHBOUR");
    ASSERT_NE(res_FileOpen(PackFolder((tmp / "in").string(), "big.vlt").c_str()), nullptr);
    SysFile f = ts->FileOpen("big.bin", "rb");
    ASSERT_NE(f, nullptr);

    std::string got;
    char buf[4200];
    // The first three reads reach 3101, so the last one asks for 4100 and gets the remaining 1899.
    // Only the returned count is appended.
    for (uint32_t n : {100u, 1u, 3000u, 4100u})
    {
        uint32_t r = ts->FileRead(f, buf, n);
        got.append(buf, r);
    }
    EXPECT_EQ(got, big);
    EXPECT_EQ(ts->FileTell(f), 5000);
    EXPECT_EQ(ts->FileEof(f), 0); // the flag follows the read after the end

    // Back into the buffered window and out of it again.
    EXPECT_EQ(ts->FileSeek(f, -10, 1), 0);
    ASSERT_EQ(ts->FileRead(f, buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), big.substr(4990));
    // Offset 17 lies far behind the bytes read last, so the data has to be fetched again from the
    // right place in the archive.
    EXPECT_EQ(ts->FileSeek(f, 17, 0), 0);
    ASSERT_EQ(ts->FileRead(f, buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), big.substr(17, 5));

    // The end: a read gives nothing and the flag is then set.
    EXPECT_EQ(ts->FileSeek(f, 0, 2), 0);
    EXPECT_EQ(ts->FileRead(f, buf, 10), 0u);
    EXPECT_NE(ts->FileEof(f), 0);

    // Seeks are held inside the member: nothing of the neighbour is read.
    EXPECT_EQ(ts->FileSeek(f, 100, 2), 0);
    EXPECT_EQ(ts->FileTell(f), 5000);
    EXPECT_EQ(ts->FileRead(f, buf, 9), 0u);
    EXPECT_NE(ts->FileSeek(f, -6000, 1), 0);
    EXPECT_EQ(ts->FileTell(f), 5000);
    EXPECT_NE(ts->FileSeek(f, 0, 7), 0);
    // Archive members are read-only: a write reports 0 bytes and a formatted print 0 characters.
    EXPECT_EQ(ts->FileWrite(f, "x", 1), 0u);
    EXPECT_EQ(ts->FilePrintf(f, "%d", 5), 0);
    ts->FileClose(f);
}

TEST_F(ResTest, WritingAndPathsGoToPlainFiles)
{
    ASSERT_NE(res_FileOpen(PackFolder(DataDir() + "base", "base.vlt").c_str()), nullptr);
    fs::path cwd = fs::current_path();
    // A bare name opened for writing is created in the working directory, so that is moved to the
    // temporary folder and put back at the end.
    fs::current_path(tmp);
    SysFile w = ts->FileOpen("HELLO.TXT", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ts->FilePrintf(w, "%s-%d", "plain", 7), 7);
    std::string longText(2000, 'y');
    // The result is the length of the formatted text, while the file receives at most 1023
    // characters from one call, as the comparison below shows. Don't use it as a count of bytes
    // written.
    EXPECT_EQ(ts->FilePrintf(w, "%s", longText.c_str()), 2000);
    ts->FileClose(w);
    EXPECT_EQ(ReadFile(tmp / "HELLO.TXT"), "plain-7" + std::string(1023, 'y'));
    // A name with a separator is never looked up in the archives.
    EXPECT_EQ(ReadNamed(".\\HELLO.TXT").substr(0, 7), "plain-7");
    // For reading, a bare name goes to the archive first, even though a plain file of that name
    // now lies in the working directory.
    EXPECT_EQ(ReadNamed("HELLO.TXT"), "line one\r\nline two\nline three\rlast");
    fs::current_path(cwd);
}

TEST_F(ResTest, LooseFilesAreFoundWithoutRegardToCase)
{
    std::string dir = DataDir() + "loose/";
    // A directory is added like an archive, here with a trailing slash. Its files are found by
    // name in whatever case the caller uses.
    ASSERT_NE(res_FileOpen(dir.c_str()), nullptr);
    EXPECT_EQ(ReadNamed("mixedcase.txt"), "loose text\n");
    EXPECT_EQ(ReadNamed("MIXEDCASE.TXT"), "loose text\n");
    EXPECT_EQ(ts->FileSize("items.itm"), 10);
    EXPECT_EQ(ts->FileSize("nothing.itm"), -1);
    char path[512];
    ASSERT_EQ(Res_FindFilePath("Items.ITM", path, sizeof(path)), 1);
    // The path of the file as it is on disk, usable without any case folding.
    EXPECT_EQ(fs::path(path).filename(), "Items.Itm");
    EXPECT_EQ(ReadFile(path), "ABCDEFGHIJ");
    char small[8];
    // A path too long for the buffer is cut to seven characters and a terminator, and the result
    // is still 1, so success does not mean that the path fitted.
    ASSERT_EQ(Res_FindFilePath("Items.ITM", small, sizeof(small)), 1);
    EXPECT_EQ(strlen(small), 7u);
    EXPECT_EQ(Res_FindFilePath("none.txt", path, sizeof(path)), 0);

    // A directory without files is not added.
    fs::create_directory(tmp / "empty");
    EXPECT_EQ(res_FileOpen((tmp / "empty").string().append("/").c_str()), nullptr);
}

TEST_F(ResTest, WalksReturnEachNameOnceInSearchOrder)
{
    ASSERT_NE(res_FileOpen(PackFolder(DataDir() + "base", "base.vlt").c_str()), nullptr);
    ASSERT_NE(res_FileOpen(PackFolder(DataDir() + "patch", "patch.vlt").c_str()), nullptr);
    // Collects a whole walk, asks once more after the end to see that it stays ended, then
    // rewinds. These records carry only the name; size and subdirectory are set to 0.
    auto walk = [](int mode, const char* pattern)
    {
        std::vector<std::string> names;
        ResFindWalk* w = Res_FindOpen(mode, pattern);
        FindRecord rec;
        while (Res_FindNext(w, &rec))
        {
            names.push_back(rec.name);
            EXPECT_EQ(rec.subdirectory, 0u);
            EXPECT_EQ(rec.size, 0u);
        }
        EXPECT_EQ(Res_FindNext(w, &rec), 0);
        Res_FindRewind(w);
        EXPECT_EQ(Res_FindNext(w, &rec), names.empty() ? 0 : 1);
        Res_FindClose(w);
        return names;
    };
    // Names from the patch come first because it was opened last. HELLO.TXT is in both archives
    // but is listed once.
    EXPECT_EQ(walk(3, "lvt"), (std::vector<std::string>{"LEVEL2.LVT", "LEVEL1.LVT"}));
    EXPECT_EQ(walk(0, ""),
              (std::vector<std::string>{"HELLO.TXT", "LEVEL2.LVT", "LEVEL1.LVT", "SYSPAL.PCX"}));
    // Only mode 0 lists everything for an empty pattern. Mode 3 matches by extension, so an empty
    // one finds nothing here.
    EXPECT_TRUE(walk(2, "").empty());
    EXPECT_TRUE(walk(3, "").empty());
    FindRecord rec;
    ASSERT_EQ(Res_FindFirst(3, "PCX", &rec), 1);
    EXPECT_STREQ(rec.name, "SYSPAL.PCX");
}

TEST_F(ResTest, WalksOverManyNamesSkipEveryRepeat)
{
    // Two search directories that share half their names; the newer one, searched first, also
    // holds one name twice in different case.
    auto name = [](int i)
    {
        char text[16];
        snprintf(text, sizeof(text), "K%04d.DAT", i);
        return std::string(text);
    };
    fs::create_directory(tmp / "older");
    fs::create_directory(tmp / "newer");
    for (int i = 0; i < 1200; ++i) WriteFile(tmp / "older" / name(i), "o");
    for (int i = 600; i < 1800; ++i) WriteFile(tmp / "newer" / name(i), "n");
    // Differs from K1799.DAT only in case, so on a case-sensitive file system it is a repeat
    // within a single directory.
    WriteFile(tmp / "newer" / "k1799.dat", "n");
    ASSERT_NE(res_FileOpen((tmp / "older").string().append("/").c_str()), nullptr);
    ASSERT_NE(res_FileOpen((tmp / "newer").string().append("/").c_str()), nullptr);

    // The newer directory gives 600 to 1799 and the older one adds only 0 to 599. That makes 1800
    // names out of 2401 files.
    std::vector<std::string> expected;
    for (int i = 600; i < 1800; ++i) expected.push_back(name(i));
    for (int i = 0; i < 600; ++i) expected.push_back(name(i));
    for (int mode : {0, 3})
    {
        std::vector<std::string> names;
        ResFindWalk* w = Res_FindOpen(mode, "DAT");
        FindRecord rec;
        while (Res_FindNext(w, &rec)) names.push_back(rec.name);
        Res_FindClose(w);
        EXPECT_EQ(names, expected) << mode;
    }
}

TEST_F(ResTest, SlotMisuseAndExhaustion)
{
    // A handle is a slot number from 1 to 32 stored as a pointer. Null and numbers above 32 are
    // fatal errors, while a free slot within the range only makes each call report failure.
    EXPECT_THROW(ts->FileClose(nullptr), TestFatalError);
    try
    {
        char b[4];
        ts->FileRead(reinterpret_cast<SysFile>(uintptr_t(33)), b, 4);
        // Reached only if the read did not throw. The explicit try block is there so that the
        // message can be compared as well.
        FAIL();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "Attempted to read from an invalid file");
    }
    EXPECT_THROW(ts->FileWrite(reinterpret_cast<SysFile>(uintptr_t(40)), "", 0), TestFatalError);
    EXPECT_THROW(ts->FileTell(nullptr), TestFatalError);

    // A free slot.
    SysFile freeSlot = reinterpret_cast<SysFile>(uintptr_t(5));
    char b[8];
    EXPECT_EQ(ts->FileClose(freeSlot), 1);
    EXPECT_EQ(ts->FileRead(freeSlot, b, 8), 0u);
    EXPECT_EQ(ts->FileGets(freeSlot, b, 8), nullptr);
    EXPECT_EQ(ts->FileWrite(freeSlot, b, 8), 0u);
    EXPECT_EQ(ts->FileEof(freeSlot), 1);
    EXPECT_EQ(ts->FileTell(freeSlot), -1);
    EXPECT_NE(ts->FileSeek(freeSlot, 0, 0), 0);
    EXPECT_EQ(ts->FilePrintf(freeSlot, "x"), 0);

    std::string path = (DataDir() + "loose/Items.Itm");
    std::vector<SysFile> files;
    for (int i = 0; i < 32; ++i)
    {
        SysFile f = ts->FileOpen(path.c_str(), "rb");
        // Slots are handed out from the lowest free number, so the first open gives 1 and the last
        // 32. The next open returns null instead of raising a fatal error.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(f), uintptr_t(i + 1));
        files.push_back(f);
    }
    EXPECT_EQ(ts->FileOpen(path.c_str(), "rb"), nullptr);
    for (SysFile f : files) EXPECT_EQ(ts->FileClose(f), 0);
    // The slots are free again by now, so this null is due to the missing file and not to a full
    // table.
    EXPECT_EQ(ts->FileOpen("nofile.txt", "rb"), nullptr);
}

TEST_F(ResTest, ClosingAnArchiveDetachesItsOpenMembers)
{
    std::string base = PackFolder(DataDir() + "base", "base.vlt");
    ASSERT_NE(res_FileOpen(base.c_str()), nullptr);
    SysFile f = ts->FileOpen("level1.lvt", "rb");
    ASSERT_NE(f, nullptr);
    res_FileClose(base.c_str());
    // The archive's slot is reused by an unrelated file; the member must not read it.
    SysFile other = ts->FileOpen((DataDir() + "loose/Items.Itm").c_str(), "rb");
    char b[16];
    // The member reads through its archive's slot, which now belongs to another file. Closing the
    // archive therefore has to cut that tie, and the read gives nothing.
    EXPECT_EQ(ts->FileRead(f, b, 16), 0u);
    // The detached handle still holds its own slot and closes normally, so its owner must still
    // close it.
    EXPECT_EQ(ts->FileClose(f), 0);
    ts->FileClose(other);
}
