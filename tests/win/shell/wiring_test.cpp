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
#include "win/src/content/standins.h"
#include "win/src/gameplay/node.h"
#include "win/src/content/atx.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_state.h"
#include "win/src/gameplay/player.h"
#include "win/src/content/texture.h"
#include "win/src/content/texture3d.h"
#include "win/src/content/wax.h"
#include "win/src/shell/wiring.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"

namespace
{
// Owners that are not written yet. Remove a name when its module lands and its stand-ins leave
// the stand-in files of their layers (win/src/*/standins.*).
const std::set<std::string> kNotYetBuilt = {"IFace", "LevelColours", "Cues"};

// The tables and their slots in all, as the link check (cmake/CheckLinks.cmake) counts them.
constexpr size_t kTables = 28;
constexpr size_t kSlots = 159;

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
    Of("IFace", IFace_PopupMenu),
    Of("LevelColours", Level_GetColorValues),
    Of("Cues", Level_GetCueSound),
};

TEST(WiringTest, EverySlotOfEveryTableIsConnectedAndOnlyMissingOwnersAnswerThroughStandIns)
{
    // Every table emptied first, so each slot found filled was filled by the wiring itself.
    size_t count = 0;
    const LinkTable* tables = Main_GetLinkTables(&count);
    ASSERT_GT(count, 0u);
    for (size_t t = 0; t < count; ++t)
        memset(const_cast<void*>(tables[t].table), 0, tables[t].bytes);
    Main_WireLinks();
    tables = Main_GetLinkTables(&count);
    std::set<std::string> names;
    size_t slots = 0;
    for (size_t t = 0; t < count; ++t)
    {
        EXPECT_TRUE(names.insert(tables[t].name).second) << tables[t].name << " is listed twice";
        std::vector<uintptr_t> words(tables[t].bytes / sizeof(uintptr_t));
        memcpy(words.data(), tables[t].table, tables[t].bytes);
        for (size_t i = 0; i < words.size(); ++i, ++slots)
        {
            EXPECT_NE(words[i], 0u) << tables[t].name << " slot " << i << " is not connected";
            for (const StandIn& s : kStandIns)
            {
                if (s.address == words[i])
                {
                    EXPECT_TRUE(kNotYetBuilt.count(s.owner))
                        << tables[t].name << " slot " << i << " holds a stand-in of " << s.owner;
                }
            }
        }
    }
    EXPECT_EQ(count, kTables);
    EXPECT_EQ(slots, kSlots); // the link check counts the same slots in the tables' headers
}

// Every game class has its flags, Death Match (6) included: neither a team game nor timed.
TEST(WiringTest, EveryGameClassHasItsFlags)
{
    const uint32_t expected[MAIN_GAME_CLASSES] = {0, 1, 2, 2, 1, 1, 0};
    for (uint32_t mode = 0; mode < MAIN_GAME_CLASSES; ++mode)
        EXPECT_EQ(GameClassFlags[mode], expected[mode]) << mode;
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

} // namespace

namespace
{
// The world database's network side sees the local player's actor, not its record, and
// announces the costume of the character the local player plays.
} // namespace
