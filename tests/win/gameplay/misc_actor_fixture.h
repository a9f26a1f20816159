// A running world over the demo archive's content (items, costumes, 3D objects),
// with a search folder for the test's own files, the Misc module's creation links recorded
// (network requests and announcements, who the player can see), and the logic module open.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db/src/dbm.h"
#include "demo_fixture.h"
#include "tests/db/world2_env.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/node.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/content/trigger.h"

namespace actortest
{
namespace fs = std::filesystem;

struct Request
{
    std::string name;
    uint16_t sector;
    float point[3];
    uint32_t kind;
};

// What the creation links saw and answer.
struct Net
{
    std::vector<Request> requests;
    std::vector<Actor*> announced;
    Actor* player = nullptr;
};
inline Net net;
// The logic layer's requests for the end of the level.
inline int endLevelRequests = 0;

constexpr float kAt[3] = {5.0f, 0.0f, 5.0f};

class MiscActorTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        ts->tickRate = 1000.0f;
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        dir = fs::path(::testing::TempDir()) / ("actors_" + std::to_string(getpid()));
        fs::create_directories(dir);
        Write("readme.txt", "actor test files\n");
        demotest::StartTextures(ts);
        ASSERT_NO_FATAL_FAILURE(demotest::StartCostumes(ts));
        // Representations go into a saved game and come back as the game does it.
        static ActorLink actorLink{};
        actorLink = demotest::CostumeActorLink();
        Actor_SetLink(&actorLink);
        net = Net{};
        Difficulty = 0x200000;
        *Misc_GetLinks() = MiscLinks{};
        NetClientCount = 0;
        NetLocalClient = 1;
        *Misc_GetActorLinks() = MiscActorLinks{
            .RequestServerCreate =
                [](const char* name, uint16_t sector, const float point[3], uint32_t kind) {
                    net.requests.push_back({name, sector, {point[0], point[1], point[2]}, kind});
                },
            .AnnounceActor = [](Actor* actor) { net.announced.push_back(actor); },
        };
        Misc_ActorStartup(ts);
        ts.SetTime(1000);
        ts.ClearLog();
    }
    void TearDown() override
    {
        StopLogic();
        NetClientCount = 0;
        NetLocalClient = 1;
        Actor_SysClose();
        Actor_SetLink(nullptr);
        *Misc_GetActorLinks() = MiscActorLinks{};
        *Misc_GetLinks() = MiscLinks{};
        Res_PurgeAll();
        Wax_SysShutdown();
        WorldEnv::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The logic layer and the enemy kinds, connected as the game connects them, with their
    // logic types registered and a level's lists open.
    void StartLogic()
    {
        static LogicLink logic{};
        endLevelRequests = 0;
        Logic_SetLink(&logic);
        TriggerLinks triggers = *Trigger_GetLinks();
        triggers.requestEndLevel = []() { ++endLevelRequests; };
        Trigger_SetLinks(&triggers);
        ModuleDesc desc{};
        ASSERT_EQ(Logic_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Logic_SysStartup(), 0);
        ASSERT_EQ(Enemy_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Enemy_SysStartup(), 0);
        ASSERT_EQ(Node_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Node_SysStartup(), 0);
        // Every logic type but the generators'.
        ASSERT_EQ(Logic_RegisterTypes(), 24);
        logicStarted = true;
    }
    void StopLogic()
    {
        if (!logicStarted) return;
        Actor_SysClose(); // records go before the level's descriptor copies
        Enemy_SysClose();
        Node_SysClose();
        Logic_SysClose();
        Logic_SysShutdown();
        Logic_SysTerminate();
        Enemy_SysShutdown();
        Enemy_SysTerminate();
        Node_SysShutdown();
        Node_SysTerminate();
        Logic_SetLink(nullptr);
        logicStarted = false;
    }

    // Three rooms side by side as the loaded level.
    void BuildRooms()
    {
        b.AddBox(0, 0, 20, 20, 0, 20);
        b.AddBox(20, 0, 40, 20, 0, 20);
        b.AddBox(40, 0, 60, 20, 0, 20);
        b.Finish();
        Load(b);
    }
    Sector* Room(int i) { return b.Room(i); }
    static int CountActors()
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext) ++n;
        return n;
    }
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(text.data(), std::streamsize(text.size()));
        const std::string folder = dir.string() + "/";
        res_FileClose(folder.c_str());
        ASSERT_NE(res_FileOpen(folder.c_str()), nullptr);
    }
    // A copy of an archived file under another name in the search folder.
    void WriteArchived(const char* from, const char* to)
    {
        std::string bytes;
        SysFile f = Res_FOpen(from, "rb");
        ASSERT_NE(f, nullptr) << from;
        char buffer[4096];
        for (uint32_t n; (n = Res_FRead(f, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, n);
        Res_FClose(f);
        Write(to, bytes);
    }

    RoomBuilder b{3};
    fs::path dir;
    bool logicStarted = false;
};
} // namespace actortest
