// The inventory, damage and player-save suites: a world with rooms built in code, the demo
// archive's item files and costumes, the item, costume, sound, task, player and inventory
// modules started, a player attached to an actor, and recorders of what the modules send out
// (sounds, info messages, messages to the host).
#pragma once
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_registry.h"
#include "demo_fixture.h"
#include "sound_ear.h"
#include "tests/db/world2_env.h"
#include "util/src/drivers.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/player_save.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/content/trigger.h"

namespace invtest
{
struct Sent
{
    uint32_t message, a, b;
};
struct Record
{
    std::vector<int32_t> infos;
    std::vector<Sent> toHost;
    int revives = 0;
    std::vector<std::pair<uint32_t, int32_t>> frags;
    std::vector<std::string> comments;
};
inline Record& rec()
{
    static Record r;
    return r;
}

// A saved stream in memory; reads stop at `g_limit`, so a cut stream is a shorter limit.
inline std::vector<uint8_t> g_bytes;
inline size_t g_at = 0, g_limit = 0;
inline int Writer(void* d, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(d);
    g_bytes.insert(g_bytes.end(), p, p + n);
    return 0;
}
inline int ConstWriter(const void* d, uint32_t n)
{
    return Writer(const_cast<void*>(d), n);
}
inline int Reader(void* d, uint32_t n)
{
    if (g_at + n > g_limit) return 1;
    memcpy(d, g_bytes.data() + g_at, n);
    g_at += n;
    return 0;
}
inline void StartReading(size_t limit)
{
    g_at = 0;
    g_limit = limit;
}
inline void StartReading(const std::vector<uint8_t>& bytes, size_t limit)
{
    g_bytes = bytes;
    StartReading(limit);
}

class InvEnv : public WorldEnv
{
  public:
    void SetUp() override
    {
        ts.EnableHandleHeap(8192, 8192);
        WorldEnv::SetUp();
        rec() = invtest::Record{};
        // The shell's state as a single-player game at level 3 sets it.
        GameType = 1;
        Difficulty = 0x400000;
        memset(LevelStats, 0, sizeof LevelStats);
        dir = std::filesystem::path(::testing::TempDir()) / ("inv_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        ModuleDesc desc{};
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        std::ofstream(dir / "readme.txt") << "inventory test files\n";
        // The sounds the suites listen for that the demo archive does not hold.
        for (const char* name :
             {"crunch", "uldie", "armor1", "armor2", "refused", "used", "light", "gotshot"})
            SoundEar::WriteWave((dir / (std::string(name) + ".wav")).string());
        Rescan();
        demotest::StartTextures(ts);
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Item), TEST_MODULE(Wax), TEST_MODULE(Sound),
                                      TEST_MODULE(Task), TEST_MODULE(Player), TEST_MODULE(Inv)}));
        ASSERT_TRUE(ear.Open()) << ts.AllLog();
        Item_RegisterType();
        Wax_RegisterType();
        ASSERT_EQ(Obj3DO_SysInitialize(ts, &desc), 0);
        Obj3DO_RegisterType();
        ts.SetTime(1000);
        WireLinks();
        b.AddBox(0, 0, 40, 40, 0, 20);  // 0: the room
        b.AddBox(40, 0, 60, 40, 0, 20); // 1: beside it
        b.Join(0, 2, 1, 0);
        b.Finish();
        Load(b);
        record = Main_StartPlayer("none.itm", 'U');
        ASSERT_NE(record, nullptr);
        LocalPlayer = record;
        player = MakeActor(b.Room(0), 10, 0, 10, 1.5f, 6.0f);
        player->logicClass = LOGIC_PLAYER;
        ASSERT_EQ(Player_AttachActor(record, player), 0);
        ts.ClearLog();
    }
    void TearDown() override
    {
        if (record)
        {
            Player_DropAllItems(record, 0);
            Player_DetachActor(record);
            Player_Free(record);
        }
        ear.Close();
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        WorldEnv::TearDown();
    }
    void WireLinks()
    {
        PlayerLink pl{};
        Player_SetLink(&pl);
        InvLink inv{};
        inv.postInfo = [](int32_t id, int32_t, int) { rec().infos.push_back(id); };
        Inv_SetLink(&inv);
        TriggerLinks triggers = *Trigger_GetLinks();
        triggers.postToServer = [](uint32_t m, uint32_t a, uint32_t b) {
            rec().toHost.push_back({m, a, b});
        };
        Trigger_SetLinks(&triggers);
        Shell_GetLinks()->PostInfo = [](int32_t id) { rec().infos.push_back(id); };
        PlayerDamageLink damage{};
        damage.enterReviveState = []() { ++rec().revives; };
        damage.postFrag = [](uint32_t client, int32_t delta) {
            rec().frags.push_back({client, delta});
        };
        Shell_GetLinks()->GetMessageText = [](int32_t id, char* buffer, uint32_t size)
        {
            snprintf(buffer, size, "text %d %%s", id);
            return 1;
        };
        damage.commentAll = [](const char* text) { rec().comments.push_back(text); };
        Player_SetDamageLink(&damage);
    }
    // An item file in the search folder (after the archive, so a name here wins).
    void Item(const std::string& name, const std::string& head, const std::string& data)
    {
        int lines = 0;
        for (char c : data) lines += c == '\n';
        const std::string text =
            "ITEM 1.0\n" + head + "DATA " + std::to_string(lines) + "\n" + data;
        std::ofstream(dir / name, std::ios::binary)
            .write(text.data(), std::streamsize(text.size()));
        Rescan();
    }
    void Rescan()
    {
        const std::string folder = dir.string() + "/";
        res_FileClose(folder.c_str());
        ASSERT_NE(res_FileOpen(folder.c_str()), nullptr);
    }
    InvItem* Lock(int slot) { return static_cast<InvItem*>(ts->HandleLock(record->slots[slot])); }
    void Unlock(int slot) { ts->HandleUnlock(record->slots[slot]); }
    int32_t Count(const char* name)
    {
        const int s = Player_FindItem(record, name);
        return s ? Player_GetItemCount(record, s) : -1;
    }
    // A ground actor made from an item file as the level makes its objects.
    Actor* Ground(const char* item, float x, float z, int room = 0)
    {
        MHANDLE h = Item_LoadItem(item);
        EXPECT_NE(h, nullptr) << item;
        if (!h) return nullptr;
        Actor* a = MakeActor(b.Room(room), x, 0, z, 1.0f, 2.0f);
        char func[ITEM_NAME_FIELD];
        auto* block = static_cast<ItemBlock*>(ts->HandleLock(h));
        snprintf(func, sizeof func, "%s", block->function);
        ts->HandleUnlock(h);
        const CmmWord r = CmmEng_CallFunc(func, 4, a, 101, h, 0);
        Res_Free(reinterpret_cast<ResHandle>(h));
        if (r != 0)
        {
            Actor_Delete(a);
            return nullptr;
        }
        return a;
    }
    // The player runs into a ground actor (what the physics step sends).
    void Touch(Actor* a) { CmmEng_CallFunc(a->logicFunc, 4, a, 116, 0, record); }
    bool Alive(Actor* a)
    {
        for (Actor* x = Actor_First(); x; x = x->worldNext)
            if (x == a && x->id) return true;
        return false;
    }
    bool Heard(const std::string& name) { return ear.Heard(name.c_str()) > 0; }

    RoomBuilder b{2};
    SoundEar ear; // the sounds the modules start
    std::filesystem::path dir;
    PlayerRecord* record = nullptr;
    Actor* player = nullptr;
};
} // namespace invtest
