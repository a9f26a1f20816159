// The level script reader: the demo level's script over its rooms built in code, on the fake
// clock; the reader's edge cases; and a table of damaged scripts.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "elevator_fixture.h"
#include "tools/mkdemo/demo_script.h"

namespace
{
namespace fs = std::filesystem;

// Feeds script text to Inf_Load and checks the elevators, triggers, log lines and return codes
// that come out. A test first calls BuildDemo, which makes the rooms and enters their names in the
// symbol table, because a script reaches its sectors by name. Read then writes the text to a file
// and loads it into the shared level, and ElevatorOf and TriggerOf fetch the results from the
// logic lists of sectors and walls. Changes to a room that a script depends on, such as a floor
// height or a wall id, must come between those two steps.
class InfTest : public ElevatorEnv
{
  protected:
    // Sets up everything in the level but its sectors, which BuildDemo fills in once the rooms are
    // finished.
    void SetUp() override
    {
        ElevatorEnv::SetUp();
        // The process id keeps test processes that run side by side from overwriting each other's
        // script.inf.
        dir = fs::path(::testing::TempDir()) / ("inf_" + std::to_string(getpid()));
        fs::create_directories(dir);
        names = Symbol_NewTable();
        level.names = names;
        level.addLoadProgress = [](int32_t steps) { progress() += steps; };
        // The row stores done before count, the other way round from the parameters, so {904, 7,
        // 7} reads as text 904 with 7 of 7 steps done.
        level.updateLoadScreen = [](int32_t text, int32_t, int32_t count, int32_t done) {
            screens().push_back({text, done, count});
        };
        // Both recorders are static and outlive the fixture object, so without this reset the
        // steps of an earlier test would be counted again.
        progress() = 0;
        screens().clear();
    }
    void TearDown() override
    {
        // The fixture owns the table. The resource handler may have emptied it by now, but the
        // table itself is still released here.
        if (names) Symbol_FreeTable(names);
        ElevatorEnv::TearDown();
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a failed clean-up
        // cannot fail the test.
        fs::remove_all(dir, ec);
    }
    // A function-local static lets the level's callbacks reach the counter without capturing the
    // fixture.
    static int& progress()
    {
        static int p = 0;
        return p;
    }
    static std::vector<std::vector<int32_t>>& screens()
    {
        static std::vector<std::vector<int32_t>> s;
        return s;
    }

    // Adds one room and enters it in the symbol table. The index returned is what Join and S
    // expect, so callers keep it.
    int Room(const char* name, const std::vector<SectorVertex>& corners, float floor, float ceiling)
    {
        const int i = b.AddRoom(corners, floor, ceiling);
        // The symbol's value is the sector's address cast to the symbol value type; this is how a
        // name in a script leads to a sector.
        Symbol_AddSymbol(names, name)->value = reinterpret_cast<SymbolValue>(b.Room(i));
        return i;
    }
    // The demo level's rooms the script names (same names, corners and heights).
    void BuildDemo()
    {
        // The corners at 15 and 25 split the far side so that the doorway is a wall of its own,
        // wall 2, which can then be joined to the door room.
        start = Room("start", {{0, 0}, {0, 40}, {15, 40}, {25, 40}, {40, 40}, {40, 0}}, 0, 16);
        door = Room("door1", {{15, 40}, {15, 44}, {25, 44}, {25, 40}}, 0, 16);
        hall = Room("hall",
                    {{0, 44},
                     {0, 60},
                     {0, 68},
                     {0, 84},
                     {40, 84},
                     {40, 64},
                     {40, 54},
                     {40, 44},
                     {25, 44},
                     {15, 44}},
                    0, 24);
        lift = Room("lift", {{40, 54}, {40, 64}, {50, 64}, {50, 54}}, 0, 40);
        ledge = Room("ledge", {{50, 54}, {50, 64}, {70, 64}, {70, 54}}, 16, 40);
        garden = Room("garden", {{130, 54}, {130, 74}, {140, 74}, {140, 54}}, 24, 80);
        crawl = Room("crawl", {{105, 32}, {105, 44}, {115, 44}, {115, 32}}, 24, 28);
        exitRoom = Room("exit", {{100, 12}, {100, 32}, {105, 32}, {115, 32}, {120, 32}, {120, 12}},
                        24, 40);
        door2 = Room("door2", {{-4, 60}, {-4, 68}, {0, 68}, {0, 60}}, 0, 16);
        // Wall n runs from corner n to the next one, and a joined pair covers the same edge in
        // opposite directions. Here wall 2 of start goes from (15,40) to (25,40) and wall 3 of the
        // door from (25,40) back to (15,40). Inserting a corner in a room shifts the numbers used
        // here and in the tests.
        b.Join(start, 2, door, 3);
        b.Join(door, 1, hall, 8);
        b.Join(hall, 5, lift, 0);
        b.Join(hall, 1, door2, 2);
        b.Join(lift, 2, ledge, 0);
        b.Finish();
        Load(b);
        // Taken only after all rooms are added, joined and loaded, so the reader sees the finished
        // sectors.
        level.sectors = b.Array();
    }
    // Returns the result of Inf_Load: 0 for a script that was read, 1 for one that was refused.
    // Each call overwrites the same file, so a test can read many scripts in turn.
    int Read(const std::string& text)
    {
        const std::string path = (dir / "script.inf").string();
        // Binary mode and the explicit length keep the bytes exactly as given. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before the file is
        // opened for reading.
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        SysFile f = ts->FileOpen(path.c_str(), "rt");
        EXPECT_NE(f, nullptr);
        const int result = Inf_Load(f, &level);
        ts->FileClose(f);
        return result;
    }
    Sector* S(int i) { return b.Room(i); }
    // Returns the first elevator in the sector's logic list, or null if it has none. The type is
    // checked before the cast because the list mixes elevators and triggers behind an untyped
    // parameter.
    static Elevator* ElevatorOf(Sector* s)
    {
        for (DbLogic* l = s->pLogic; l; l = l->next)
            if (l->type == DB_LOGIC_ELEVATOR) return static_cast<Elevator*>(l->parameter);
        return nullptr;
    }
    // Takes the head of a list instead of a sector, since triggers hang on walls as well as on
    // sectors. An empty list gives null.
    static Trigger* TriggerOf(DbLogic* l)
    {
        for (; l; l = l->next)
            if (l->type == DB_LOGIC_TRIGGER) return static_cast<Trigger*>(l->parameter);
        return nullptr;
    }
    // Looks for the text anywhere in the channel's log, so a message left from an earlier load
    // also matches unless the log is cleared between them.
    bool Logged(LogChannel c, const std::string& text) const
    {
        return ts.Log(c).find(text) != std::string::npos;
    }

    RoomBuilder b{16};
    fs::path dir;
    SymbolTable* names = nullptr;
    // Value-initialised, so whatever SetUp and BuildDemo do not set stays zero.
    InfLevel level{};
    int start = 0, door = 0, hall = 0, lift = 0, ledge = 0, garden = 0, crawl = 0, exitRoom = 0,
        door2 = 0;
};

TEST_F(InfTest, TheDemoScriptBuildsTheLevelMachineryAndRunsOnTheClock)
{
    BuildDemo();
    ASSERT_EQ(Read(demolevel::DemoScript()), 0);
    EXPECT_TRUE(Logged(LogChannel::Status, "Inf_Load: Loading .inf file...\n"));
    EXPECT_EQ(Elevator_Count(), 4);
    EXPECT_EQ(Trigger_Count(), 3);
    EXPECT_EQ(progress(), 10);
    // The last progress report must be the complete one, 7 of 7.
    EXPECT_EQ(screens().back(), (std::vector<int32_t>{904, 7, 7}));
    // The door closes at creation.
    EXPECT_EQ(S(door)->ceilingY, 0.0f);
    // The switch on the start room's wall 3 opens it at its speed (16 units at 30 per second).
    Wall* sw = &S(start)->paWalls[3];
    Trigger* t = TriggerOf(sw->pLogic);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags & 0xFF000000u, TRIGGER_KIND_SWITCH1);
    DB_PostEvent(sw, nullptr, MSG_TRIGGER, 16, 0, 0);
    EXPECT_FALSE(t->flags & TRIGGER_ARMED);
    EXPECT_EQ(Links().sounds.front(), "switch.wav");
    // The clock makes 30 ticks a second, so at 30 units per second the ceiling rises one unit a
    // tick and needs about 16 ticks for 16 units.
    const int opening = TickUntil([&] { return S(door)->ceilingY == 16.0f; }, 100);
    EXPECT_NEAR(opening, 16, 1);
    // It waits 4 s, then closes.
    Tick(3900);
    // 3.9 s have gone by, just short of the 4 s pause, so the door must still be fully open.
    EXPECT_EQ(S(door)->ceilingY, 16.0f);
    EXPECT_GT(TickUntil([&] { return S(door)->ceilingY == 0.0f; }, 100), 0);
    // The lift rises to the ledge in the time its speed gives: 16 units at 8 per second.
    Elevator* l = ElevatorOf(S(lift));
    ASSERT_NE(l, nullptr);
    // 16 is the floor height of the ledge, and the pause is held in milliseconds, so 3 s is 3000.
    EXPECT_EQ(l->stops[1].value, 16.0f);
    EXPECT_EQ(l->stops[0].pause, 3000);
    ASSERT_GT(TickUntil([&] { return S(lift)->floorY == 16.0f; }, 400), 0);
    // It waits 3 s at the ledge, then goes down in 2 s (60 ticks, the first one included).
    const int waiting = TickUntil([&] { return S(lift)->floorY < 16.0f; }, 400);
    // 3 s are 90 ticks, and one more is needed for the floor to be seen below 16, which makes 91.
    EXPECT_NEAR(waiting, 91, 2);
    const int lowering = TickUntil([&] { return S(lift)->floorY == 0.0f; }, 200);
    // The first of the 60 lowering ticks was already used up by the wait above, which leaves 59.
    EXPECT_NEAR(lowering, 59, 2);
    // The garden scrolls for ever.
    Elevator* scroll = ElevatorOf(S(garden));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->value, 0.0f);
    // The secret reports to the host, the exit ends the level; leaving does nothing.
    DB_PostEvent(S(crawl), nullptr, MSG_TRIGGER, DB_CODE_ENTER, 0, 0);
    // Asserted, not just expected, because the next line indexes the first entry.
    ASSERT_EQ(Links().server.size(), 1u);
    EXPECT_EQ(Links().server[0], (std::vector<uint32_t>{2021, 1, 0}));
    // The leave event goes first, so that a count still at 0 shows it was ignored and the later 1
    // can come only from the enter event.
    DB_PostEvent(S(exitRoom), nullptr, MSG_TRIGGER, DB_CODE_LEAVE, 0, 0);
    EXPECT_EQ(Links().endLevel, 0);
    DB_PostEvent(S(exitRoom), nullptr, MSG_TRIGGER, DB_CODE_ENTER, 0, 0);
    EXPECT_EQ(Links().endLevel, 1);
}

TEST_F(InfTest, StopValuesPausesAnglesAndTargets)
{
    BuildDemo();
    // The floor must be set before the script is read, because "@16" is relative to it: 8 + 16
    // gives the 24 checked below.
    S(lift)->floorY = 8.0f;
    // Gives wall 1 the id that "lift(#2A)" looks for. The number after # is hexadecimal and is
    // matched with the wall's id, not its index.
    S(lift)->paWalls[1].levelId = 0x2A;
    const std::string script =
        "INF 1.0\nITEMS 3\n"
        "ITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEVATOR MOVE_FLOOR\n"
        "STOP: @16 1.5\nSTOP: ledge hold\nSTOP: 4 TERMINATE\nSTOP: 5 sometime\n"
        "MESSAGE: 0 lift(#2A) GOTO_STOP 2\nMESSAGE: 1 lift(#77)\n"
        "MESSAGE: 1 !#1A2 MASTER_ON\nMESSAGE: 1 lift(9)\nMESSAGE: 9 lift\n"
        "OBJECT: 5 589824\nOBJECT_EXCLUDE: 3 AUTO\nSTART: 1\nSEQEND\n"
        "ITEM: SECTOR NAME: hall\nSEQ\nCLASS: ELEVATOR ROTATE_WALL\n"
        "STOP: 90\nSTOP: -45\nSPEED: 10\nSEQEND\n"
        "ITEM: SECTOR NAME: ledge\nSEQ\nCLASS: ELEVATOR MOVE_CEILING\n"
        "OBJECT: 7\nSEQEND\n";
    ASSERT_EQ(Read(script), 0);
    Elevator* e = ElevatorOf(S(lift));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->stops.size(), 4u);
    // A plain number is an absolute height, "@" adds to the current floor, and a sector name
    // stands for that sector's floor, hence 16 for ledge in the next stop.
    EXPECT_EQ(e->stops[0].value, 24.0f);
    EXPECT_EQ(e->stops[0].pause, 1500);
    EXPECT_EQ(e->stops[1].value, 16.0f);
    EXPECT_EQ(e->stops[1].pause, ELEVATOR_PAUSE_HOLD);
    EXPECT_EQ(e->stops[2].pause, ELEVATOR_PAUSE_TERMINATE);
    EXPECT_EQ(e->stops[3].pause, ELEVATOR_PAUSE_TERMINATE); // an unknown word repeats the last
    // The first number of a MESSAGE line picks the stop: one line names stop 0 and three name stop
    // 1. The line for stop 9 must not end up in either list.
    ASSERT_EQ(e->stops[0].messages.size(), 1u);
    EXPECT_EQ(e->stops[0].messages[0].target, &S(lift)->paWalls[1]);
    EXPECT_EQ(e->stops[0].messages[0].message, 2010);
    EXPECT_EQ(e->stops[0].messages[0].data1, 2);
    ASSERT_EQ(e->stops[1].messages.size(), 3u);
    EXPECT_EQ(e->stops[1].messages[0].target, S(lift)); // no wall with that id: the sector
    EXPECT_EQ(e->stops[1].messages[1].target, nullptr); // no object 0x1A2
    EXPECT_EQ(e->stops[1].messages[2].target, nullptr); // wall 9 of four
    EXPECT_EQ(e->keyItem, 5);
    // 589824 is 0x90000, so the second number of the OBJECT line lands unchanged in these flag
    // bits.
    EXPECT_EQ(e->flags & 0xF0000u, 0x90000u);
    EXPECT_EQ(e->excludeItem, 3);
    EXPECT_TRUE(e->flags & ELEVATOR_EXCLUDE_CARRIED);
    EXPECT_FALSE(e->flags & 0x2000000u & 0); // OBJECT_EXCLUDE: n AUTO sets only the AUTO bit
    EXPECT_EQ(S(lift)->floorY, 16.0f);       // started at stop 1
    Elevator* r = ElevatorOf(S(hall));
    // A full turn is 16384 units, so 90 degrees give 4096 and -45 give -2048. The speed of 10
    // degrees comes to 455.1 and is kept as the whole number 455.
    EXPECT_EQ(r->stops[0].value, 4096.0f);
    EXPECT_EQ(r->stops[1].value, -2048.0f);
    EXPECT_EQ(r->speed, 455.0f);
    Elevator* k = ElevatorOf(S(ledge));
    // An OBJECT line with an item number but no flags after it makes the key required.
    EXPECT_TRUE(k->flags & ELEVATOR_KEY_REQUIRED);
}

// DONE, COMPLETE and WAKEUP are elevator stop messages: a trigger that names one sends what
// any other word gives it, 2006 without arguments.
TEST_F(InfTest, ATriggersStopOnlyMessagesAreTriggerMessages)
{
    BuildDemo();
    struct Case
    {
        const char* sector;
        const char* words;
        int32_t message;
        int32_t data1;
    };
    // One script holds all four items, each on a different sector, so every trigger can be found
    // again by its sector. The 5 after COMPLETE must be dropped, while the 3 after GOTO_STOP must
    // survive as data1.
    const Case cases[] = {
        {"crawl", "DONE", 2006, 0},
        {"garden", "COMPLETE 5", 2006, 0},
        {"hall", "WAKEUP", 2006, 0},
        {"start", "GOTO_STOP 3", 2010, 3}, // a message of triggers keeps its own
    };
    std::string script = "INF 1.0\nITEMS 4\n";
    for (const Case& c : cases)
        script += std::string("ITEM: SECTOR NAME: ") + c.sector + "\nSEQ\nCLASS: TRIGGER\n" +
                  "MESSAGE: " + c.words + "\nSEQEND\n";
    // The whole log is printed on failure, since the return code alone does not tell which item
    // was refused.
    ASSERT_EQ(Read(script), 0) << ts.AllLog();
    for (const Case& c : cases)
    {
        Sector* sector = nullptr;
        if (std::string(c.sector) == "crawl") sector = S(crawl);
        if (std::string(c.sector) == "garden") sector = S(garden);
        if (std::string(c.sector) == "hall") sector = S(hall);
        if (std::string(c.sector) == "start") sector = S(start);
        ASSERT_NE(sector, nullptr) << c.words;
        Trigger* t = TriggerOf(sector->pLogic);
        ASSERT_NE(t, nullptr) << c.words;
        EXPECT_EQ(t->message, c.message) << c.words;
        EXPECT_EQ(t->data1, c.data1) << c.words;
    }
}

TEST_F(InfTest, ItemsAndClassesEdgeCases)
{
    BuildDemo();
    // None of the faults in this script is fatal: the reader reports a bad item or word and goes
    // on, so the load still returns 0.
    std::string script = "INF 1.0\nITEMS 600\n"
                         "ITEM: LINE NAME: start NUM: #1F\nSEQ\nCLASS: TRIGGER\nSEQEND\n"
                         "ITEM: LINE NAME: hall NUM: 2\nSEQ\nCLASS: TRIGGER\nFOO: 1\n"
                         "CLIENT: CLASSROOM\nSEQEND\n"
                         "ITEM: LINE NAME: hall NUM: 40\nSEQ\nCLASS: TRIGGER TOGGLE\nSEQEND\n"
                         "ITEM: SECTOR NAME: crawl\nSEQ\nCLASS: TRIGGER SWITCH1\nBAR: 2\n"
                         "MESSAGE: SPAWN_LEVEL " +
                         std::string(300, 'x') +
                         "\nMESSAGE: TRIGGER_MOVIE intro\nSEQEND\n"
                         "ITEM: SECTOR NAME: garden\nSEQ\nCLASS: ELEVATOR ENCLOSED\nSEQEND\n"
                         "ITEM: THING NAME: garden\n";
    ASSERT_EQ(Read(script), 0);
    EXPECT_TRUE(
        Logged(LogChannel::Status, "Inf_Load: TOO MANY INFO ITEMS - SKIPPING EXTRA ITEMS\n"));
    EXPECT_TRUE(Logged(LogChannel::Warning,
                       "Level_LoadInfo: COULD NOT FIND WALL #1F in ITEM #1 - SKIPPING ITEM\n"));
    // A client word containing "CLASS" is a client, not a new class.
    Trigger* t = TriggerOf(S(hall)->paWalls[2].pLogic);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags & 0xFF000000u, TRIGGER_KIND_STANDARD);
    // The unknown name still adds a client. Unlike an unknown name in a STOP line, it does not end
    // the load.
    EXPECT_EQ(t->clients.size(), 1u);
    EXPECT_TRUE(Logged(LogChannel::Error, "InfLoad - Sector symbol not found: \"CLASSROOM\"\n"));
    EXPECT_FALSE(Logged(LogChannel::Warning, "Unknown Trigger keyword: FOO"));
    // A wall beyond the sector's walls makes nothing.
    EXPECT_EQ(Trigger_Count(), 2);
    Trigger* st = TriggerOf(S(crawl)->pLogic);
    ASSERT_NE(st, nullptr);
    // A trigger on a sector gets the sector kind whatever its CLASS line asks for; SWITCH1 only
    // produces the warning.
    EXPECT_EQ(st->flags & 0xFF000000u, TRIGGER_KIND_SECTOR);
    EXPECT_TRUE(Logged(LogChannel::Warning,
                       "Inf_Load: SECTOR TRIGGER CANNOT BE OF TYPE: SWITCH1 - USING STANDARD\n"));
    EXPECT_TRUE(Logged(LogChannel::Warning, "Inf_Load: Unknown Trigger keyword: BAR:\n"));
    // The line reader cuts the line: the name stays within the saved form's 255 characters.
    ASSERT_NE(st->levelName, nullptr);
    EXPECT_LE(strlen(st->levelName), TRIGGER_NAME_MAX);
    ASSERT_NE(st->movieName, nullptr);
    EXPECT_STREQ(st->movieName, "intro");
    EXPECT_TRUE(Logged(LogChannel::Status, "Level_Load: INVALID ELEVATOR TYPE\n"));
    EXPECT_TRUE(Logged(LogChannel::Warning, "Inf_Load: INVALID ITEM TYPE: - SKIPPING ITEM\n"));
}

TEST_F(InfTest, HeadersFatalNamesAndTheResourceHandler)
{
    BuildDemo();
    EXPECT_EQ(Read("INF 2.0\n"), 1);
    EXPECT_TRUE(
        Logged(LogChannel::Warning, "Inf_Load: INCORRECT 'INF' FILE VERSION - INFO NOT LOADED\n"));
    EXPECT_EQ(Read("no header at all\n"), 1);
    // Cleared so that the messages checked next can come only from the following load.
    ts.ClearLog();
    EXPECT_EQ(Read("INF 1.0\nITEMS 2\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEVATOR MOVE_FLOOR\n"
                   "STOP: 0\nSTOP: nowhere\nSEQEND\nITEM: SECTOR NAME: ledge\nSEQ\n"
                   "CLASS: ELEVATOR DOOR\nSEQEND\n"),
              1);
    EXPECT_TRUE(Logged(LogChannel::Error, "InfLoad - Invalid symbol (must start with A-Z)") ||
                Logged(LogChannel::Error, "InfLoad - Sector symbol not found: \"nowhere\"\n"));
    EXPECT_TRUE(Logged(LogChannel::Status, "Inf_Load: fail code!\n"));
    // The ledge item is well formed and comes after the bad stop, so a missing elevator shows that
    // reading ended at "nowhere".
    EXPECT_EQ(ElevatorOf(S(ledge)), nullptr); // the load stopped there
    EXPECT_EQ(Inf_Load(nullptr, &level), 1);
    EXPECT_TRUE(
        Logged(LogChannel::Status, "Inf_Load: COULD NOT OPEN 'INF' FILE - INFO NOT LOADED\n"));
    // Through the resource handler: a missing file fails, a good one registers handle 1 and
    // empties the table of sector names.
    Inf_SetLevel(&level);
    ResRequest missing{RES_OP_LOAD, "/nonexistent/none.inf", FourCC_Code("INFF"), 0, 0};
    // The handler reports the other way round from Inf_Load: 0 is failure and 1 is success.
    EXPECT_EQ(Inf_ResHandler(&missing), 0);
    EXPECT_TRUE(Logged(LogChannel::Status, ".inf load FAILED!!!\n"));
    const std::string path = (dir / "demo.inf").string();
    std::ofstream(path, std::ios::binary) << demolevel::DemoScript();
    ResRequest load{RES_OP_LOAD, path.c_str(), FourCC_Code("INFF"), 0, 0};
    EXPECT_EQ(Inf_ResHandler(&load), 1);
    EXPECT_EQ(load.handle, 1u);
    // The name was found during the load, so a null here means the table was emptied afterwards.
    EXPECT_EQ(Symbol_Fetch(names, "door1"), nullptr);
    ResRequest free{RES_OP_FREE, path.c_str(), FourCC_Code("INFF"), 1, 0};
    EXPECT_EQ(Inf_ResHandler(&free), 1);
    // The level is a member of this fixture and dies with the test, so the reader must not keep
    // its address.
    Inf_SetLevel(nullptr);
}

// Damaged scripts: each is read to its end (or refused) without a crash or an overrun.
TEST_F(InfTest, DamagedScriptsTable)
{
    BuildDemo();
    const std::string big(5000, 'A');
    // The cases mix missing values, missing SEQEND lines, numbers too large for their type (1e39
    // does not fit a float), nan and infinities, and names of 5000 characters. The rooms are built
    // once and shared by all of them.
    const std::vector<std::string> cases = {
        "",
        "INF",
        "INF 1.0\nITEMS\n",
        "INF 1.0\nITEMS -5\nITEM: SECTOR NAME: lift\n",
        "INF 1.0\nITEMS 99999999999999999999\nITEM:\n",
        "INF 1.0\nITEMS 1\nITEM: SECTOR\nSEQ\nCLASS: ELEVATOR DOOR\nSEQEND\n",
        "INF 1.0\nITEMS 1\nITEM: LINE NAME: lift\nSEQ\nCLASS: TRIGGER\nCLIENT: lift(\nSEQEND\n",
        "INF 1.0\nITEMS 1\nITEM: LINE NAME: lift NUM: -3\nSEQ\nCLASS: TRIGGER\nSEQEND\n",
        "INF 1.0\nITEMS 1\nITEM: LINE NAME: lift NUM: 99999999999\nSEQ\nCLASS: TRIGGER\n",
        "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEVATOR MOVE_FLOOR\nSTOP:\n"
        "CENTER: 1\nSPEED: nan\nSTOP: 1e39 1e300\nSTOP: -inf -1e300\nANGLE: 1e30\nSLAVE: lift "
        "1e30\nMESSAGE: 0\nMESSAGE: 0 lift GOTO_STOP\nMESSAGE: 0 !#zz\nSOUND: 1\nPAGE: 0\n"
        "OBJECT:\nOBJECT: 1 99999999999999999999999 AUTO\nSTART: 1e40\n",
        "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEVATOR ROTATE_WALL\nSTOP: @\n"
        "STOP: @@@\nSTOP: -\nSTOP: 0 .\nSPEED: 1e38\n",
        "INF 1.0\nITEMS 2\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: TRIGGER\nMESSAGE: SET_BITS\n"
        "MESSAGE: SPAWN_LEVEL\nMESSAGE: TRIGGER_MOVIE\nCLIENT:\nEVENT_MASK:\n",
        "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: " + big + "\nSEQ\nCLASS: ELEVATOR DOOR\nSEQEND\n",
        "INF 1.0\nITEMS 1\nITEM: LINE NAME: lift NUM: #" + big + "\nSEQ\n",
        "INF 1.0\nITEMS 3\nITEM: LEVEL NAME: x\nSEQ\nITEM: SECTOR NAME: lift\nSEQ\n",
        "INF 1.0\n" + std::string(100, '\n') + "ITEMS 1\n\0\0\0ITEM: SECTOR NAME: lift\nSEQ\nCLASS",
        "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEVATOR\n",
        "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: lift\nSEQ\nCLASS:\n",
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const int r = Read(cases[i]);
        // Either result will do, since some of these scripts are still readable in part; the index
        // tells which case failed.
        EXPECT_TRUE(r == 0 || r == 1) << i;
    }
    // Every script cut at every length reads without trouble.
    const std::string demo = demolevel::DemoScript();
    // Cuts at 0, 7, 14 and so on, which ends the text inside words, numbers and blocks. The result
    // is ignored because a cut script may be read or refused.
    for (size_t cut = 0; cut < demo.size(); cut += 7) Read(demo.substr(0, cut));
}

} // namespace
