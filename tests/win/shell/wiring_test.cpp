// The wiring point connects every slot of every link table, and only the owners named below
// (modules not written yet) still answer through their stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "eng/src/render_objects.h"
#include "eng/src/sprite.h"
#include "db/src/collide.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "util/src/display.h"
#include "util/src/drivers.h"
#include "util/src/movie.h"
#include "util/src/network.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/maindebug.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/heartbeat.h"
#include "win/src/multiplayer/server.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/shell/platform.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/standins.h"
#include "win/src/content/atx.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_state.h"
#include "win/src/gameplay/player.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/shell/wiring.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"

namespace
{
// Owners that are not written yet. Remove a name when its module lands and its stand-in group
// leaves win/src/shell/standins.cpp.
const std::set<std::string> kNotYetBuilt = {"IFace",    "IFDialog", "Screen", "Texture3D",
                                            "DeadReck", "Node",     "FX"};

struct StandIn
{
    const char* owner;
    uintptr_t address;
};
template <typename F> StandIn Of(const char* owner, F* function)
{
    return {owner, reinterpret_cast<uintptr_t>(function)};
}
// The stand-ins a slot may hold directly.
const std::vector<StandIn> kStandIns = {
    Of("IFace", IFace_GetFontHandles),
    Of("IFace", IFace_GetFontLineHeights),
    Of("IFDialog", IFDialog_Open),
    Of("IFDialog", IFDialog_Update),
    Of("IFDialog", IFDialog_Close),
    Of("IFDialog", IFDialog_SendMessage),
    Of("Screen", Screen_Invalidate),
    Of("IFace", IFace_PostSessionDescription),
    Of("Node", Node_LinkVisible),
    Of("Texture3D", Texture3D_SetPalette),
    Of("Texture3D", Texture3D_GetCelTexture),
    Of("Texture3D", Texture3D_FreeTexture),
    Of("Texture3D", Texture3D_FreeCelTexture),
    Of("DeadReck", DeadReck_GetInfo),
    Of("DeadReck", DeadReck_PostActorInfo),
    Of("DeadReck", DeadReck_RefreshArchitecture),
    Of("FX", FX_PlayPullSound),
    Of("FX", FX_StopPullSound),
    Of("FX", FX_UpdateRailSound),
    Of("DeadReck", DeadReck_RecordWallVertices),
    Of("DeadReck", DeadReck_GetTravelled),
};

struct Table
{
    const char* name;
    std::vector<uintptr_t> slots;
};
template <typename T> Table Words(const char* name, const T& table)
{
    static_assert(sizeof(T) % sizeof(uintptr_t) == 0, "a link table holds only pointers");
    std::vector<uintptr_t> slots(sizeof(T) / sizeof(uintptr_t));
    memcpy(slots.data(), &table, sizeof(T));
    return {name, slots};
}

std::vector<Table> AllTables()
{
    return {Words("DriversLinks", *Drivers_GetLinks()),
            Words("PlatformLinks", *Platform_GetLinks()),
            Words("PlatformBoxHooks", *Platform_GetBoxHooks()),
            Words("DisplayLinks", *Display_GetLinks()),
            Words("MovieLinks", *Movie_GetLinks()),
            Words("NetworkLinks", *Network_GetLinks()),
            Words("MainSaveLink", *Main_GetSaveLink()),
            Words("MainItemSource", *Main_GetItemSource()),
            Words("SpriteLinks", *Sprite_GetLinks()),
            Words("RenderLinks", *Render_GetLinks()),
            Words("TextureLinks", *Texture_GetLinks()),
            Words("WaxLinks", *Wax_GetLinks()),
            Words("AtxLinks", *Atx_GetLinks()),
            Words("RouterLinks", *Router_GetLinks()),
            Words("NetMsgLinks", *NetMsg_GetLinks()),
            Words("MiscLinks", *Misc_GetLinks()),
            Words("MiscActorLinks", *Misc_GetActorLinks()),
            Words("WallLinks", *Wall_GetLinks()),
            Words("CollideLinks", *Collide_GetLinks()),
            Words("PhysicsLinks", *Physics_GetLinks()),
            Words("HeartBeatLinks", *Server_GetHeartBeatLinks()),
            Words("LevelLinks", *Level_GetLinks()),
            Words("ServerLinks", *Server_GetLinks()),
            Words("DbmNetLinks", *Dbm_GetNetLinks()),
            Words("MainDebugLinks", *Main_GetDebugLinks()),
            Words("InfoLinks", *Info_GetLinks()),
            Words("IFaceLinks", *IFace_GetLinks())};
}

TEST(WiringTest, EverySlotIsConnectedAndOnlyMissingOwnersAnswerThroughStandIns)
{
    const std::vector<Table> before = AllTables();
    Main_WireLinks();
    const std::vector<Table> after = AllTables();
    ASSERT_EQ(before.size(), after.size());
    size_t count = 0;
    for (size_t t = 0; t < after.size(); ++t)
    {
        for (size_t i = 0; i < after[t].slots.size(); ++i, ++count)
        {
            const uintptr_t slot = after[t].slots[i];
            EXPECT_NE(slot, 0u) << after[t].name << " slot " << i << " is not connected";
            EXPECT_NE(slot, before[t].slots[i])
                << after[t].name << " slot " << i << " is still on its unconnected default";
            for (const StandIn& s : kStandIns)
            {
                if (s.address == slot)
                {
                    EXPECT_TRUE(kNotYetBuilt.count(s.owner))
                        << after[t].name << " slot " << i << " holds a stand-in of " << s.owner;
                }
            }
        }
    }
    EXPECT_EQ(count, 282u); // every slot of the twenty-six tables was looked at
}

// The per-class flags reach the network side for every class, Death Match (6) included.
TEST(WiringTest, EveryGameClassHasItsFlags)
{
    Main_WireLinks();
    const uint32_t expected[] = {0, 1, 2, 2, 1, 1, 0, 0, 0};
    for (int32_t mode = -1; mode <= 7; ++mode)
        EXPECT_EQ(Dbm_GetNetLinks()->GameClassFlags(mode), mode < 0 ? 0u : expected[mode]) << mode;
}

TEST(WiringTest, TheNamedOwnersAreExactlyThoseWithStandIns)
{
    std::set<std::string> owners;
    for (const StandIn& s : kStandIns) owners.insert(s.owner);
    EXPECT_EQ(owners, kNotYetBuilt);
}

TEST(WiringTest, BoxesTakeTheProgramsStringsFromItsFile)
{
    Main_WireLinks();
    char text[64];
    snprintf(ProgramPath, sizeof(ProgramPath), "%s", DUSTREL_FIXTURE_DIR "/zavgdi.dll");
    EXPECT_GT(Platform_LoadString(1000, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "ZAV EXTENSION DRIVER");
    EXPECT_EQ(Platform_LoadString(999, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    ProgramPath[0] = 0;
}

TEST(WiringTest, DriversAndTheNetworkSeeTheShellsFlagsUserAndVolumeAsTheyAreNow)
{
    Main_WireLinks();
    DriversLinks* links = Drivers_GetLinks();
    FullScreenFlag = 1;
    WindowedFlag = 0;
    EXPECT_EQ(links->GetFullScreen(), 1);
    EXPECT_EQ(links->GetWindowed(), 0);
    links->SetWindowFlags(0, 1);
    EXPECT_EQ(FullScreenFlag, 0);
    EXPECT_EQ(WindowedFlag, 1);
    snprintf(UserName, sizeof(UserName), "%s", "Ann");
    EXPECT_STREQ(links->UserName(), "Ann");
    EXPECT_EQ(links->MasterVolume(), &MasterVolume);
    EXPECT_EQ(Network_GetLinks()->UserName(), UserName);
    EXPECT_EQ(Network_GetLinks()->DriverName(), NetDriverName);
}
} // namespace

namespace
{
// The world database's network side sees the local player's actor, not its record, and
// announces the costume of the character the local player plays.
TEST(WiringTest, TheNetworkSideSeesTheLocalPlayersActorAndCharacterCostume)
{
    Main_WireLinks();
    DbmNetLinks* links = Dbm_GetNetLinks();
    void* const saved = LocalPlayer;
    LocalPlayer = nullptr;
    EXPECT_EQ(links->LocalPlayer(), nullptr);
    EXPECT_STREQ(links->LocalCostume(), "");
    PlayerRecord record{};
    Actor actor{};
    record.actor = &actor;
    snprintf(record.costumeName, sizeof(record.costumeName), "%s", "bgy.nwx");
    LocalPlayer = &record;
    EXPECT_EQ(links->LocalPlayer(), &actor);
    EXPECT_STREQ(links->LocalCostume(), "bgy.nwx");
    LocalPlayer = saved;
}
} // namespace
