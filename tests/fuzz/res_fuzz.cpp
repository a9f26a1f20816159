// Archives and their members: the directory and name table of a ".vlt" file, the entry walk,
// and every member opened, read, seeked, read by lines and loaded as a resource.
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "util/src/fileutil.h"
#include "util/src/res.h"

namespace
{
struct ResSeedMember
{
    std::string name;
    uint32_t type;
    std::string data;
};

// Lays out a 16-byte header, 16 bytes for each member, the name table and then the data. The
// version can be set, but members and sizes are always consistent; a damaged archive has to be
// made by changing the result.
FuzzBytes res_Archive(const std::vector<ResSeedMember>& members, uint32_t version = 1)
{
    std::string names;
    std::vector<uint32_t> nameOffsets;
    for (const ResSeedMember& m : members)
    {
        // Taken before the name is added, so it is the name's start within the table and not
        // within the file: "A.TXT" is at 0 and "PIC.PCX" at 6, after the terminator.
        nameOffsets.push_back(uint32_t(names.size()));
        names += m.name;
        names += '\0';
    }
    // Data offsets count from the start of the file. For the seed "two" this is 16 + 32 + 14 = 62,
    // and the second member starts at 62 + 12 = 74.
    uint32_t data = uint32_t(16 + 16 * members.size() + names.size());
    FuzzBytes out;
    Fuzz_PutText(out, "VLTN");
    Fuzz_PutU32(out, version);
    Fuzz_PutU32(out, uint32_t(members.size()));
    Fuzz_PutU32(out, uint32_t(names.size()));
    for (size_t i = 0; i < members.size(); ++i)
    {
        Fuzz_PutU32(out, nameOffsets[i]);
        Fuzz_PutU32(out, data);
        Fuzz_PutU32(out, uint32_t(members[i].data.size()));
        Fuzz_PutU32(out, members[i].type);
        data += uint32_t(members[i].data.size());
    }
    Fuzz_PutText(out, names);
    // Names and data must be put out in this order and without padding, or the offsets written
    // above no longer match.
    for (const ResSeedMember& m : members) Fuzz_PutText(out, m.data);
    return out;
}

// All the calls work on one open file, so each starts from the position the last one left.
void res_ReadMember(SystemServices* s, const char* name)
{
    SysFile file = Res_FOpen(name, "rb");
    if (!file) return;
    char buffer[300];
    Res_FRead(file, buffer, 7);
    Res_FGets(file, buffer, sizeof(buffer));
    Res_FTell(file);
    // With "hello\nworld\n" the read takes 7 bytes and the line read goes on to 12; stepping back
    // 3 gives 9, so the large read that follows finds only 3 bytes.
    Res_FSeek(file, -3, SEEK_CUR);
    Res_FRead(file, buffer, sizeof(buffer));
    Res_FEof(file);
    // Far past the end of a small member, and below far before its start; the reads after each
    // seek show how the position is handled.
    Res_FSeek(file, 1 << 20, SEEK_SET);
    Res_FRead(file, buffer, 5);
    Res_FSeek(file, -1, SEEK_END);
    Res_FRead(file, buffer, 5);
    Res_FSeek(file, -100000, SEEK_CUR);
    // The small size splits long lines into pieces; the loop relies on a null result at the end of
    // the member.
    while (Res_FGets(file, buffer, 17))
    {
    }
    Res_FClose(file);
    Res_FSize(name);
    (void)s;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("two", res_Archive({{"A.TXT", 0x54585420, "hello\nworld\n"},
                                  {"PIC.PCX", 0x50435820, std::string(40, '\x0a')}}));
    seeds.Add("same-names",
              res_Archive({{"A.TXT", 1, "one"}, {"a.txt", 1, "two"}, {"B.TXT", 2, ""}}));
    seeds.Add("odd-names", res_Archive({{"", 1, "x"},
                                        {"LONGER_THAN.EIGHT", 1, "y"},
                                        {"SP ACE.TXT", 1, "z"},
                                        {"..\\UP.TXT", 1, "w"}}));
    seeds.Add("empty-archive", res_Archive({}));
    // The header and the single directory entry take 32 bytes, so 30 ends inside that entry,
    // before any name.
    FuzzBytes cut = res_Archive({{"A.TXT", 1, "hello"}});
    cut.resize(30);
    seeds.Add("cut", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(8192);
        ModuleDesc desc{};
        FileUtil_SysInitialize(table, &desc);
        FileUtil_SysStartup();
        Res_SysInitialize(table, &desc);
        Res_SysStartup();
        // Comes after both modules have been initialized and started, and changes the same table
        // the target goes on using.
        Res_InstallFileServices(table);
        return table;
    }();
    std::string path = Fuzz_WriteFile("in.vlt", data, size);
    if (!res_FileOpen(path.c_str())) return 0;
    // Names are collected first and the walk is closed before any member is opened. The limit of
    // 1000 bounds the work for a directory with a large count.
    std::vector<std::string> names;
    ResFindWalk* walk = Res_FindOpen(0, "");
    FindRecord record;
    while (walk && Res_FindNext(walk, &record) && names.size() < 1000) names.push_back(record.name);
    Res_FindClose(walk);
    // May add a name the walk already found; that member is then simply read a second time.
    if (Res_FindFirst(3, "TXT", &record)) names.push_back(record.name);
    for (const std::string& name : names)
    {
        res_ReadMember(s, name.c_str());
        ResHandle handle = Res_Alloc(RES_TYPE_DEFAULT, name.c_str());
        if (handle) Res_Free(handle);
        char found[300];
        Res_FindFilePath(name.c_str(), found, sizeof(found));
    }
    // Loaded resources are purged while the archive is still open, and the archive is closed last
    // so that the next input can open its own under the same path.
    Res_PurgeAll();
    res_FileClose(path.c_str());
    return 0;
}
