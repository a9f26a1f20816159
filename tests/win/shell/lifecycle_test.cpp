// The lifecycle texts of every module of the shell's module tables, from one table: each module
// logs the common lines and refuses misuse with the common errors, built from its name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cmm/src/cmm.h"
#include "db/src/collide.h"
#include "db/src/physics.h"
#include "cmm/src/symbol.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "eng/src/db/planes.h"
#include "test_services.h"
#include "util/src/config.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/fileutil.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memvirt.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/network.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/text.h"
#include "util/src/tokenize.h"
#include "util/src/wav.h"
#include "win/src/shell/control.h"
#include "win/src/shell/main_startup.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/misc.h"
#include "win/src/shell/platform.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/atx.h"
#include "win/src/content/level.h"
#include "win/src/content/texture3d.h"
#include "win/src/shell/rcp.h"
#include "win/src/content/wax.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/map.h"
#include "win/src/frontend/muscript.h"
#include "eng/src/eskar.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/term.h"
#include "win/src/content/trigger.h"

namespace
{
struct Life
{
    const char* prefix; // as in "Wav_SysStartup"
    const char* name;   // as in "Startup: Wav System "
    ModuleInitFunc Initialize;
    void (*Terminate)(void);
    int (*Startup)(void);
    void (*Shutdown)(void);
    friend void PrintTo(const Life& m, std::ostream* os) { *os << m.prefix; }
};
#define LIFE(prefix, name)                                                                         \
    Life                                                                                           \
    {                                                                                              \
#prefix, name, prefix##_SysInitialize, prefix##_SysTerminate, prefix##_SysStartup,         \
            prefix##_SysShutdown                                                                   \
    }
// Modules that only initialise and terminate.
#define LIFE_NO_START(prefix, name)                                                                \
    Life                                                                                           \
    {                                                                                              \
#prefix, name, prefix##_SysInitialize, prefix##_SysTerminate, nullptr, nullptr             \
    }
#define STANDIN_LIFE(prefix) LIFE(prefix, #prefix),

// Every module of MainSystemModules and MainGameModules whose texts are the common ones.
const Life kLives[] = {LIFE(List, "List"),
                       LIFE(FileUtil, "FileUtil"),
                       LIFE(Kbd, "Kbd"),
                       LIFE(Platform, "Platform"),
                       LIFE(Text, "Text"),
                       LIFE(Term, "Term"),
                       LIFE(DLL, "DLL"),
                       LIFE_NO_START(Drivers, "Drivers"),
                       LIFE(Display3D, "Display3D"),
                       LIFE(Music, "Music"),
                       LIFE(Movie, "Movie"),
                       LIFE_NO_START(MemVirt, "MemVirt"),
                       LIFE(Graph, "Graph"),
                       LIFE(Wav, "Wav"),
                       LIFE(Network, "Network"),
                       LIFE(Control, "Control"),
                       LIFE(Config, "Config"),
                       LIFE(Misc, "Misc"),
                       LIFE(Logic, "Logic"),
                       LIFE(Enemy, "Enemy"),
                       LIFE_NO_START(Tokenize, "Tokenize"),
                       LIFE(Rcp, "Rcp"),
                       LIFE(Task, "Task"),
                       LIFE(Item, "Item"),
                       LIFE(Wax, "Wax"),
                       LIFE(Atx, "Atx"),
                       LIFE(Level, "Level"),
                       LIFE_NO_START(Obj3DO, "Obj3DO"),
                       LIFE(Slope, "Slope"),
                       LIFE(Physics, "Physics"),
                       LIFE(Collide, "Collide"),
                       LIFE(Router, "Router"),
                       LIFE_NO_START(NetMsg, "NetMsg"),
                       LIFE(Server, "Server"),
                       LIFE(Elevator, "Elevator"),
                       LIFE(Inf, "Inf"),
                       LIFE(Inv, "Inv"),
                       LIFE(Shot, "Shot"),
                       LIFE(FX, "FX"),
                       LIFE(Gen, "Gen"),
                       LIFE(Node, "Node"),
                       LIFE(Weapon, "Weapon"),
                       LIFE(Info, "Info"),
                       LIFE(IFace, "IFace"),
                       LIFE(Screen, "Screen"),
                       LIFE(MuScript, "MuScript"),
                       LIFE(Map, "Map"),
                       STANDIN_MODULES(STANDIN_LIFE) LIFE(DeadReck, "DeadReck"),
                       LIFE(Texture3D, "Texture3D")};
// Modules of the tables that write texts of their own, tested in their own suites: the resource
// manager's shut-down line names it "Res", the sound layer splits its first line, the script
// module initialises its lexer too, the symbol table calls itself a "symbol", and the world
// database drives the Wall, Sector, Actor and Dbm modules' lifecycles with its own, and the
// engine module refuses an early start-up in a line of its own; the trigger module ends its
// termination line in capitals.
const std::set<ModuleInitFunc> kOwnTexts = {
    Display_SysInitialize, Pcx_SysInitialize,    Res_SysInitialize, Sound_SysInitialize,
    Cmm_SysInitialize,     Symbol_SysInitialize, DB_SysInitialize,  Eskar_SysInitialize,
    Player_SysInitialize,  Trigger_SysInitialize};

class LifecycleTest : public ::testing::TestWithParam<Life>
{
  protected:
    TestServices ts;
};

TEST_P(LifecycleTest, CommonTextsAndMisuse)
{
    const Life& m = GetParam();
    const std::string p = m.prefix;
    const std::string n = m.name;
    ts.EnableHandleHeap(512);
    // Every module may keep lists, as the registry's order lets it.
    if (m.Initialize != List_SysInitialize)
    {
        ASSERT_EQ(List_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(List_SysStartup(), 0);
        ts.ClearLog();
    }
    std::string status, errors;
    ModuleDesc desc{};
    ASSERT_EQ(m.Initialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, m.Initialize);
    EXPECT_EQ(desc.Terminate, m.Terminate);
    EXPECT_EQ(m.Initialize(ts, nullptr), 1);
    status += "Initialize: " + n + " System (Success)\nInitialize: " + n + " System (Fail)\n";
    errors += p + "_SysInitialize: Attempt to reinitialize " + n + " system\n";
    if (m.Shutdown)
    {
        m.Shutdown();
        status += "Shutdown: " + n + " System.\n";
        errors += p + "_SysShutdown: Attempt to shutdown stopped " + n + " module\n";
    }
    m.Terminate();
    m.Terminate();
    status += "Terminate: " + n + " System.\nTerminate: " + n + " System.\n";
    errors += p + "_SysTerminate: Attempt to terminate non-initialized " + n + " module\n";
    if (m.Startup)
    {
        EXPECT_EQ(m.Startup(), 1);
        status += "Startup: " + n + " System (Fail)\n";
        errors += p + "_SysStartup: Attempt to Start uninitialized " + n + " system\n";
    }
    // Other status lines a module writes on the way (its console commands, say) are its own.
    std::string lifecycle;
    for (const std::string& line : ts.Lines(LogChannel::Status))
    {
        for (const char* word : {"Initialize: ", "Startup: ", "Shutdown: ", "Terminate: "})
        {
            if (line.rfind(word, 0) == 0) lifecycle += line + "\n";
        }
    }
    EXPECT_EQ(lifecycle, status);
    EXPECT_EQ(ts.Log(LogChannel::Error), errors);
}

INSTANTIATE_TEST_SUITE_P(Modules, LifecycleTest, ::testing::ValuesIn(kLives),
                         [](const auto& info) { return std::string(info.param.prefix); });

TEST(LifecycleTable, CoversEveryModuleOfTheModuleTables)
{
    std::set<ModuleInitFunc> listed = kOwnTexts;
    for (const Life& m : kLives) listed.insert(m.Initialize);
    for (ModuleTableEntry* table : {MainSystemModules, MainGameModules})
        for (ModuleTableEntry* e = table; e->init; ++e)
            EXPECT_TRUE(listed.count(e->init)) << "a module of the tables is not in the table";
}
} // namespace
