// Shared set-up of the tests that run on the demo level from the archive built by mkdemo: the
// resource manager over the archive, the level's modules, the shell's links for the level, the
// world database's owners and the actors' costumes, and a scratch folder holding the registry.
// Each piece asserts inside: call it under ASSERT_NO_FATAL_FAILURE.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/levelline.h"
#include "db/src/physics.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "host/host_registry.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"
#include "win/src/content/wax.h"

namespace demotest
{
inline std::string ArchivePath()
{
    return std::string(DUSTREL_BIN_DIR) + "/../demo/dustrel.vlt";
}

// The resource manager (with pictures) started over the test's file slots, no place searched yet.
inline void StartResources(TestServices& ts)
{
    ModuleDesc desc{};
    ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Res_SysStartup(), 0);
    ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(PCX_SysStartup(), 0);
    Res_InstallFileServices(ts);
}
// The same with the archive its first search place.
inline void OpenArchive(TestServices& ts)
{
    ASSERT_NO_FATAL_FAILURE(StartResources(ts));
    const std::string archive = ArchivePath();
    ASSERT_NE(res_FileOpen(archive.c_str()), nullptr) << archive;
}

inline void StartTextures(TestServices& ts)
{
    Texture_BindServices(ts);
    Texture_RegisterTypes();
}

// The script and world modules under a level on the fake clock, the archive open and the
// textures' types; with `physics` also the bodies' collision and physics over the level's lines.
inline void StartDemoWorld(TestServices& ts, bool physics)
{
    ts->tickRate = 1000.0f;
    ts.SetTime(1000);
    Math_InitTables();
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List), TEST_MODULE(Symbol),
                                  TEST_MODULE(Cmm), TEST_MODULE(Task), TEST_MODULE(Slope),
                                  TEST_MODULE(DB)}));
    if (physics)
    {
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Collide), TEST_MODULE(Physics)}));
    }
    ASSERT_NO_FATAL_FAILURE(OpenArchive(ts));
    if (physics)
    {
        Level_BindLineServices(ts);
        Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);
    }
    StartTextures(ts);
}

// The costumes' types, sprites and 3D objects, and the items that name them.
inline void StartCostumes(TestServices& ts)
{
    ModuleDesc desc{};
    ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
    Item_RegisterType();
    ASSERT_EQ(Wax_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Wax_SysStartup(), 0);
    Wax_RegisterType();
    ASSERT_EQ(Obj3DO_SysInitialize(ts, &desc), 0);
    Obj3DO_RegisterType();
}

// What loading a level needs beyond the items: the default texture, the walls' animated
// textures, sound and the level types. Stopped again by StopLevelModules.
inline void StartLevelModules(TestServices& ts)
{
    ModuleDesc desc{};
    ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
    ASSERT_EQ(Tokenize_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Atx_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Atx_SysStartup(), 0);
    Atx_RegisterType();
    ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Sound_SysStartup(), 0);
    ASSERT_EQ(Level_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Level_SysStartup(), 0);
    Level_RegisterTypes();
}
inline void StopLevelModules()
{
    Level_SysShutdown();
    Sound_SysShutdown();
    Atx_SysShutdown();
}

// The level's machinery opened and closed in the shell's order.
inline void OpenLevelWorld()
{
    ASSERT_EQ(Elevator_SysOpen(), 0);
    ASSERT_EQ(DB_SysOpen(), 0);
    ASSERT_EQ(Actor_SysOpen(), 0);
    ASSERT_EQ(Trigger_SysOpen(), 0);
}
inline void CloseLevelWorld()
{
    Trigger_SysClose();
    Actor_SysClose();
    DB_SysClose();
    Elevator_SysClose();
}

// The demo level and its script, as the shell loads them; the level stays until freed. With
// `clearLog` the log holds only what loading the script wrote.
inline void LoadLevelAndScript(TestServices& ts, ResHandle* level, SectorArray* sectors,
                               bool clearLog = false)
{
    *level = Res_Alloc(LEVEL_TYPE_LVTF, "demo.lvt");
    ASSERT_NE(*level, 0u) << ts.AllLog();
    LoadedLevel = reinterpret_cast<void*>(*level); // the running level, as the shell's
    Res_SetDiscard(*level, 1);
    *sectors = Level_GetSectorArray(*level);
    Level* record = static_cast<Level*>(ts->HandleLock(reinterpret_cast<MHANDLE>(*level)));
    const InfLevel inf{*sectors, record->sectorNames, nullptr, nullptr};
    Inf_SetLevel(&inf);
    if (clearLog) ts.ClearLog();
    const ResHandle script = Res_Alloc(FourCC_Code("INFF"), "demo.inf");
    Inf_SetLevel(nullptr);
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(*level));
    ASSERT_EQ(script, 1u) << ts.AllLog();
}

// Frames of 33 ms: the clock, the tasks (the elevators') and the world's update, which runs the
// player's logic by name; keys pressed in a frame are held from then on.
inline void RunFrames(TestServices& ts, PlayerControl (&controls)[PLAYER_CONTROLS], int n)
{
    for (int i = 0; i < n; ++i)
    {
        ts.AdvanceTime(33);
        Task_Process();
        Actor_UpdateAll();
        for (PlayerControl& c : controls) c.flags &= ~PLAYER_CTL_STARTED;
    }
}
// An actor put standing on the floor of `s`, facing `yaw`.
inline void StandOn(Actor* a, Sector* s, float x, float z, Angle yaw)
{
    Actor_SetPosition(a, x, s->floorY, z, s);
    a->lastFloor = s->floorY;
    a->yaw = yaw;
}

// The shell's level links for a single-player game with nothing drawn and no actors made;
// a test sets the fields it watches.
inline LevelLinks QuietLevelLinks()
{
    return LevelLinks{
        .addLoadProgress = [](int32_t) {},
        .createActorByName = [](const char*, Sector*, float, float, float, int, uint32_t) -> Actor*
        { return nullptr; },
        .setStartPosition = [](const StartPosition*) {},
        .addStartPosition = [](const StartPosition*) {},
        .linkVisibleNodes = []() {},
        .localPlayerSector = []() -> Sector* { return nullptr; },
        .saveMusicScript = nullptr,
        .restoreMusicScript = nullptr,
    };
}

// As the shell's: the world database reaches the current level's sectors, and the walls'
// animated textures are logic owners beside triggers and elevators.
inline const DbLevelLink* LevelDbLink()
{
    static const DbLevelLink db{
        .sectors = Level_GetLoadedSectors,
        .saveOwner = Level_SaveLogicOwner,
        .restoreOwner = Level_RestoreLogicOwner,
        .freeOwner = Level_FreeLogicOwner,
    };
    return &db;
}

// The actors' costumes (sprites and 3D objects) freed, saved and restored as the game does it;
// a test adds the player's own hooks where it saves players.
inline ActorLink CostumeActorLink()
{
    ActorLink link{};
    link.freeInstance = Wax_FreeActorInstance;
    link.saveInstance = Wax_SaveActorInstance;
    link.restoreInstance = Wax_RestoreActorInstance;
    return link;
}

// A fresh folder under the test's temporary folder, the registry's store inside it; both go
// when the test's fixture does.
class ScratchDir
{
  public:
    explicit ScratchDir(const std::string& prefix, bool registry = true) : registry_(registry)
    {
        path = std::filesystem::path(::testing::TempDir()) / (prefix + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        if (registry_) Host_RegSetStorePath((path / "registry.txt").c_str());
    }
    ~ScratchDir()
    {
        if (registry_) Host_RegSetStorePath(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    operator const std::filesystem::path&() const { return path; }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::string string() const { return path.string(); }

    std::filesystem::path path;

  private:
    bool registry_;
};
} // namespace demotest
