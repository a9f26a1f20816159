// Saved games: the slot head and thumbnail, the game head, a pushed game inside a slot save, the
// recipe record, the coded module blocks, the spawn client and the statistics records. The seeds
// are saves written by the game's own saver.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "contracts/driver_abi.h"
#include "fuzz_support.h"
#include "contracts/bytes.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "util/src/fileutil.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/rcp.h"

namespace
{
// The running level: an empty level record (no sectors, no music), as the level's block would
// leave it; and a wall of no level as the spawn client the seeds were saved with.
MHANDLE save_level = nullptr;
uint32_t save_word = 0;
Wall save_wall{};

// A module with a block of its own; its restore brings the level back, as the level's does.
int save_TestSave(SysWriteFunc write)
{
    uint8_t block[8];
    Bytes_PutU32(block, FourCC_Tag("TstB"));
    Bytes_PutU32(block + 4, save_word);
    return write(block, 8);
}
int save_TestRestore(SysReadFunc read)
{
    uint8_t block[8];
    if (read(block, 8) || Bytes_GetU32(block) != FourCC_Tag("TstB")) return 1;
    save_word = Bytes_GetU32(block + 4);
    LoadedLevel = save_level;
    return 0;
}

SystemServices* save_Start()
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(4096);
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", Fuzz_ScratchDir().c_str());
        Main_ResetGameGlobals();
        LoopFlags = 0;
        GameFlags = 0;
        ModuleDesc desc{};
        Res_SysInitialize(table, &desc);
        Res_SysStartup();
        Res_InstallFileServices(table);
        FileUtil_SysInitialize(table, &desc);
        FileUtil_SysStartup();
        Rcp_SysInitialize(table, &desc);
        Res_RegisterType(RCP_RESOURCE_TYPE, Rcp_ResourceHandler);
        Module_SysInitialize(table);
        static ModuleDesc test{};
        test.Save = save_TestSave;
        test.Restore = save_TestRestore;
        Module_Register(&test);
        save_level = table->HandleAlloc(sizeof(Level));
        if (void* record = table->HandleLock(save_level)) memset(record, 0, sizeof(Level));
        table->HandleUnlock(save_level);
        save_wall.id = DB_TAG_WALL;
        save_wall.index = 3;
        return table;
    }();
    return s;
}

FuzzBytes save_Made(const char* description, const GraphBitmap* thumbnail)
{
    SystemServices* s = save_Start();
    snprintf(LevelName, sizeof(LevelName), "deck1");
    LoadedLevel = save_level;
    SpawnClient = &save_wall;
    save_word = 0xCAFE;
    std::string path = Fuzz_ScratchDir() + "seed.dsg";
    SysFile file = s->FileOpen(path.c_str(), "wb");
    if (!file) return {};
    Main_Save(file, description, thumbnail);
    s->FileClose(file);
    std::ifstream in(path, std::ios::binary);
    return FuzzBytes((std::istreambuf_iterator<char>(in)), {});
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    GraphBitmap thumb{pixels, 3, 2, 1};
    FuzzBytes slot = save_Made("Hello", &thumb);
    seeds.Add("slot", slot);
    seeds.Add("no-thumbnail", save_Made("A description longer than fifteen", nullptr));
    FuzzBytes cut = slot;
    cut.resize(cut.size() / 2);
    seeds.Add("cut", cut);
    FuzzBytes huge = slot;
    // A thumbnail far larger than the file.
    for (int i = 0; i < 4; ++i) huge[27 + size_t(i)] = 0xFF;
    seeds.Add("huge-thumbnail", huge);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SystemServices* s = save_Start();
    // As it came, and with its last four bytes made the checksum of the rest, so that the
    // readers behind the checksum see every input too.
    FuzzBytes sealed(data, data + size);
    if (sealed.size() >= 4)
        Bytes_PutU32(sealed.data() + sealed.size() - 4, Bytes_Crc32(data, size - 4));
    const FuzzBytes* inputs[2] = {nullptr, &sealed};
    for (const FuzzBytes* input : inputs)
    {
        std::string path = input ? Fuzz_WriteFile("in.dsg", input->data(), input->size())
                                 : Fuzz_WriteFile("in.dsg", data, size);
        for (int noThumbnail = 0; noThumbnail < 2; ++noThumbnail)
        {
            LoadedLevel = nullptr;
            SysFile file = s->FileOpen(path.c_str(), "rb");
            if (!file) return 0;
            Main_Restore(file, noThumbnail);
            s->FileClose(file);
        }
    }
    Main_ReleaseRecipe();
    return 0;
}
