/*
 * Runs the network module against fixture driver libraries, chiefly the recording zavnetq.dll,
 * whose probe holds scripted answers, a packet queue and the text of the calls it received. The
 * fixture prepares the driver modules, the drivers directory and a fake computer name; a test then
 * starts the module, binds a driver and opens a session, in that order, since packets pass only
 * inside a session. Outcomes are read from return values, Network_GetStats, the log and the
 * message box history. Some tests also watch the timer service count from inside the driver, to
 * see which calls run with the service held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture_network.h"
#include "fixture_probe.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/network.h"
#include "util/src/shellstate.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"

namespace fs = std::filesystem;

namespace
{
const std::string kNetDir = DUSTREL_NET_FIXTURE_DIR "/";

// Takes the place of the shell's message lookup and puts the id into the text, so a result such as
// "Text 7008" shows which message was asked for.
int FakeText(int32_t id, char* buffer, uint32_t size)
{
    snprintf(buffer, size, "Text %d", int(id));
    return 1;
}

// What each class entry saw of the timer service when the driver was called.
std::vector<std::string> observed;
// Set as the probe's observe hook, so it runs while the driver call is in progress. A count of 1
// means that the module holds the timer service around the call, 0 that it does not.
void Observe(const char* entry)
{
    observed.push_back(std::string(entry) + " timer " +
                       std::to_string(Platform_GetTimerServiceCount()));
}

// Fills all the address bytes with one value. Address(0xFF) is the empty address; Address(0) is
// not empty and serves as a start value that a call must overwrite.
NetAddress Address(uint8_t fill)
{
    NetAddress a;
    memset(a.bytes, fill, sizeof(a.bytes));
    return a;
}

// Holds the services and driver modules that the network module runs over, with helpers to bind a
// driver and reach its probes. The network module itself is not started here, as several tests
// change settings that its startup reads.
class NetworkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        registry = TestStorePath("network");
        // The box history and script belong to the host layer and not to this object, so they
        // would carry over from an earlier test.
        Host_BoxHistoryClear();
        Host_BoxScriptClear();
        ASSERT_TRUE(drivers.Start(ts, registry));
        Platform_SetBaseValue("Drivers Directory", kNetDir.c_str());
        // The default player and game names come from the computer name; a fixed one keeps the
        // tests independent of the machine they run on.
        Host_SetFakeComputerName("Fixture_Box");
        observed.clear();
        ts.ClearLog();
    }
    void TearDown() override { Host_SetFakeComputerName(nullptr); }
    // Called by the test and not by SetUp, so that "Network Driver" or NetDriverName can be set
    // first. The log is emptied afterwards, leaving the texts of the test's own calls.
    void Start()
    {
        ModuleDesc desc{};
        ASSERT_EQ(Network_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Network_SysStartup(), 0);
        ts.ClearLog();
    }
    // Starts the recording driver and opens a session on it.
    FixtureNetProbe* OpenQueueSession()
    {
        // Gives null when the driver or the session does not start, so callers check the result
        // before using it. On success the session handle is 7, the number seen in the call texts
        // of the tests that use this helper.
        if (Network_StartDriver("zavnetq.dll") != 0) return nullptr;
        FixtureNetProbe* probe = NetProbe();
        probe->handle = 7;
        probe->own = Address(0x11);
        NetAddress own = Address(0);
        if (Network_OpenSession(1, " Dustrel", "Bob", &own) != 0) return nullptr;
        // Forgets the open itself, so that the record begins with the test's own calls.
        probe->calls[0] = 0;
        return probe;
    }
    // The statistics give the bound record as an integer, 0 when no driver is bound, which comes
    // back here as null.
    DriverRecord* Bound()
    {
        NetworkStats stats{};
        Network_GetStats(&stats);
        return reinterpret_cast<DriverRecord*>(stats.boundDriver);
    }
    // Finds the probe through an export of the bound library, and gives null if no driver is bound
    // or the export is absent. The probe lies in that library, so fetch it again after a driver
    // has been stopped and started.
    FixtureNetProbe* NetProbe()
    {
        DriverRecord* r = Bound();
        auto get = r ? reinterpret_cast<FixtureNetProbeFunc>(DLL_GetProc(r->module, "TestNetProbe"))
                     : nullptr;
        return get ? get() : nullptr;
    }
    // Reaches the part that counts startups and shutdowns, through a different export of the same
    // library.
    FixtureProbe* CommonProbe()
    {
        DriverRecord* r = Bound();
        auto get =
            r ? reinterpret_cast<FixtureProbeFunc>(DLL_GetProc(r->module, "TestProbe")) : nullptr;
        return get ? get() : nullptr;
    }
    // Drops the directory, so comparisons do not depend on where the fixtures were built.
    std::string FileOf(DriverRecord* r)
    {
        char path[512];
        Drivers_GetString(r, DRIVER_PATH, path, sizeof(path));
        return fs::path(path).filename().string();
    }
    // Adds a packet at the tail of the probe's ring: the slot is head plus count, wrapped at
    // FIXTURE_NET_QUEUE, and the count grows in the same expression. A non-zero claimed is the
    // length the driver reports in place of the true one. The data must fit a slot; the largest
    // packet used here is 2048 bytes.
    void QueuePacket(FixtureNetProbe* probe, const std::string& data, uint8_t from,
                     uint32_t claimed = 0)
    {
        FixtureNetPacket& p =
            probe->queue[(probe->queueHead + probe->queueCount++) % FIXTURE_NET_QUEUE];
        memcpy(p.data, data.data(), data.size());
        p.length = uint32_t(data.size());
        p.claimed = claimed;
        p.address = Address(from);
    }
    // Null when no box was shown since the history was cleared. The pointer leads into the history
    // itself, so ask again after a further call.
    const HostBoxRecord* LastBox()
    {
        return Host_BoxHistory().empty() ? nullptr : &Host_BoxHistory().back();
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
};
} // namespace

TEST_F(NetworkTest, LifecycleTextsAndMisuse)
{
    ModuleDesc desc{};
    ASSERT_EQ(Network_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: Network System (Success)\n");
    EXPECT_EQ(desc.Startup, Network_SysStartup);
    ASSERT_NE(desc.Pause, nullptr);
    // The pause entry is there to be called, and it succeeds even before startup.
    EXPECT_EQ(desc.Pause(), 0);
    EXPECT_EQ(Network_SysInitialize(ts, &desc), 1);
    ASSERT_EQ(Network_SysStartup(), 0);
    EXPECT_EQ(Network_SysStartup(), 1);
    Network_SysShutdown();
    Network_SysShutdown();
    Network_SysTerminate();
    Network_SysTerminate();
    // Once terminated, the module refuses to start but can still log: the refusal appears as the
    // last line of both texts below.
    EXPECT_EQ(Network_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Network System (Success)\nInitialize: Network System (Fail)\n"
              "Startup: Network System (Success)\nStartup: Network System (Fail)\n"
              "Shutdown: Network System.\nShutdown: Network System.\n"
              "Terminate: Network System.\nTerminate: Network System.\n"
              "Startup: Network System (Fail)\n");
    // Five misuses, five errors. Shutdown and terminate return nothing, so the log is the one
    // place where their misuse shows.
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Network_SysInitialize: Attempt to reinitialize Network system\n"
              "Network_SysStartup: Attempt to restart Network system\n"
              "Network_SysShutdown: Attempt to shutdown stopped Network module\n"
              "Network_SysTerminate: Attempt to terminate non-initialized Network module\n"
              "Network_SysStartup: Attempt to Start uninitialized Network system\n");
}

TEST_F(NetworkTest, SaveWritesTheEmptyBlockAndRestoreChecksIt)
{
    Start();
    TestSaveStream::Clear();
    // A reference to the stream's own bytes: assigning to it below changes what the next restore
    // reads.
    std::vector<uint8_t>& saved = TestSaveStream::Bytes();
    Network_SysSave(TestSaveStream::Write);
    const std::vector<uint8_t> block = {'N', 'e', 't', 'B', 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(saved, block);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Network System (Success)\n");

    ts.ClearLog();
    TestSaveStream::Rewind();
    EXPECT_EQ(Network_SysRestore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Network System \n(Success)\n");
    // One offset in each four-byte part of the twelve-byte block, so that a restore which skipped
    // a part would be caught.
    for (size_t corrupt : {size_t(0), size_t(4), size_t(8)})
    {
        saved = block;
        // Flips the lowest bit: 'N' becomes 'O', the 1 becomes 0 and the 0 becomes 1. The block is
        // copied afresh each round, so one byte alone is wrong.
        saved[corrupt] ^= 1;
        TestSaveStream::Rewind();
        ts.ClearLog();
        EXPECT_EQ(Network_SysRestore(TestSaveStream::Read), 1) << corrupt;
        EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Network System \n(Fail)\n");
    }
    // Six bytes end in the middle of the second part, so the read itself comes up short.
    saved.resize(6); // cut short
    TestSaveStream::Rewind();
    EXPECT_EQ(Network_SysRestore(TestSaveStream::Read), 1);
}

// Underscores in the computer name become spaces, and the result serves as both player and game
// name. "Network Name" replaces the player name alone and "Default Game" the game name alone.
// Without a computer name or settings, message texts 7008 and 6006 step in.
TEST_F(NetworkTest, NamesComeFromTheComputerNameThenTheUserSettings)
{
    struct NameCase
    {
        std::string computer;
        const char* networkName; // null: not set
        const char* defaultGame;
        std::string player;
        std::string game;
    };
    // The longest name that fits with its terminator; the 120 letters of the last case are cut to
    // this length.
    const std::string cut(NETWORK_NAME_BYTES - 1, 'x');
    const NameCase cases[] = {
        {"Fixture_Box_2", nullptr, nullptr, "Fixture Box 2", "Fixture Box 2"},
        {"Fixture_Box", "Alice", nullptr, "Alice", "Fixture Box"},
        {"Fixture_Box", "Alice", "Deathmatch", "Alice", "Deathmatch"},
        {"", nullptr, nullptr, "Text 7008", "Text 6006"},
        {std::string(120, 'x'), nullptr, nullptr, cut, cut},
    };
    ModuleDesc desc{};
    ASSERT_EQ(Network_SysInitialize(ts, &desc), 0);
    // These names stand between initialise and startup; startup then replaces them.
    EXPECT_STREQ(NetworkPlayerName, "Player");
    EXPECT_STREQ(NetworkGameName, "Dustrel");
    // The link table is shared by the program, so it is copied here and put back at the end of the
    // test.
    const ShellLinks links = *Shell_GetLinks();
    Shell_GetLinks()->GetMessageText = FakeText;
    const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    for (const NameCase& c : cases)
    {
        Host_SetFakeComputerName(c.computer.c_str());
        // Clears the section left by the case before. The fourth case depends on it: "Alice" and
        // "Deathmatch" from the third would otherwise win over the message texts.
        Platform_SetRegValue(user, "Multiplayer", nullptr, nullptr);
        if (c.networkName) Platform_SetRegValue(user, "Multiplayer", "Network Name", c.networkName);
        if (c.defaultGame) Platform_SetRegValue(user, "Multiplayer", "Default Game", c.defaultGame);
        // Startup works the names out anew, so the loop needs a shutdown between cases but no new
        // initialise.
        ASSERT_EQ(Network_SysStartup(), 0);
        EXPECT_EQ(NetworkPlayerName, c.player) << c.computer;
        EXPECT_EQ(NetworkGameName, c.game) << c.computer;
        Network_SysShutdown();
        // Nothing is written back.
        char value[80];
        if (!c.networkName)
        {
            // Non-zero means that the value is still not there: the name taken from the computer
            // was not stored as a user setting.
            EXPECT_NE(Platform_GetRegValue(user, "Multiplayer", "Network Name", value, 80), 0);
        }
    }
    *Shell_GetLinks() = links;
}

TEST_F(NetworkTest, StartupSelectsTheDriverOfTheSettingBySelectAndFileName)
{
    // The setting has a directory and capitals, while the driver is found as zavnetm.dll: the
    // match uses the file name and ignores case.
    Platform_SetBaseValue("Network Driver", "C:\\GAMES\\ZAVNETM.DLL");
    Start();
    ASSERT_EQ(Network_HasDriver(), 1);
    EXPECT_EQ(FileOf(Network_GetSelectedDriver()), "zavnetm.dll");
    EXPECT_EQ(ts.Log(LogChannel::Status), "");

    DriverRecord* queue = Drivers_FindByName(Network_GetDriverList(), "zavnetq.dll");
    ASSERT_NE(queue, nullptr);
    // Selecting also stores the choice, as the bare file name.
    Network_SelectDriver(queue);
    char value[64] = "";
    Platform_GetBaseValue("Network Driver", value, sizeof(value));
    EXPECT_STREQ(value, "zavnetq.dll");
    // A null name means the selected driver.
    ASSERT_EQ(Network_StartDriver(nullptr), 0);
    EXPECT_EQ(Bound(), queue);
    Network_StopDriver();

    Network_SysShutdown();
    EXPECT_EQ(Network_HasDriver(), 0); // the list is gone with its records
    // A setting that names no driver in the directory leaves none selected, and startup still
    // succeeds.
    Platform_SetBaseValue("Network Driver", "zavgone.dll");
    ASSERT_EQ(Network_SysStartup(), 0);
    EXPECT_EQ(Network_HasDriver(), 0);
    // With none selected the first driver found is started: here the one that refuses.
    EXPECT_EQ(Network_StartDriver(nullptr), 1);
}

TEST_F(NetworkTest, ADriverNamedOnTheCommandLineIsTheOnlyOneFound)
{
    // Given without extension and in capitals, yet it finds zavnetq.dll. It must be set before
    // startup, which does the search.
    snprintf(NetDriverName, sizeof NetDriverName, "ZAVNETQ");
    Start();
    // The name is global and would narrow the search of later tests too; startup has finished with
    // it by now.
    NetDriverName[0] = 0;
    ListId list = Network_GetDriverList();
    ASSERT_NE(Drivers_GetNth(list, 0), nullptr);
    EXPECT_EQ(FileOf(Drivers_GetNth(list, 0)), "zavnetq.dll");
    EXPECT_EQ(Drivers_GetNth(list, 1), nullptr);
    EXPECT_EQ(Network_StartDriver(nullptr), 0);
}

TEST_F(NetworkTest, StartsAreCountedAndTheLastStopShutsTheDriverDown)
{
    Start();
    Network_StopDriver(); // count 0: nothing
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    DriverRecord* record = Bound();
    ASSERT_NE(record, nullptr);
    FixtureProbe* common = CommonProbe();
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->startupCount, 1);
    // The name is not looked at once a driver runs: the call succeeds and just raises the count to
    // 2. The first stop below brings it to 1 and keeps the driver, the second brings it to 0.
    EXPECT_EQ(Network_StartDriver("zavnetm.dll"), 0); // already running: not rebound
    EXPECT_EQ(Bound(), record);
    Network_StopDriver();
    EXPECT_EQ(Bound(), record);
    EXPECT_EQ(common->shutdownCount, 0);
    // The common probe is not read after this stop, since the driver's library is given up with
    // it. The record stays in the list with its module back at 0.
    Network_StopDriver();
    EXPECT_EQ(Bound(), nullptr);
    EXPECT_EQ(record->module, 0u);
    Network_StopDriver();
    EXPECT_EQ(Bound(), nullptr);
}

TEST_F(NetworkTest, FailedStartsLeaveTheCountAsItWas)
{
    Start();
    // Two drivers that do not start and one name that is not there; the caller sees the same
    // answer for the three.
    for (const char* name : {"zavnetf.dll", "zavnetn.dll", "zavmissing.dll"})
    {
        EXPECT_EQ(Network_StartDriver(name), 1) << name;
        EXPECT_EQ(Bound(), nullptr) << name;
        // Null for a name without a record. A listed driver that failed must have had its library
        // given back, which a module of 0 shows.
        DriverRecord* r = Drivers_FindByName(Network_GetDriverList(), name);
        if (r)
        {
            EXPECT_EQ(r->module, 0u) << name;
        }
    }
    // Nothing counted: the next start binds, and one stop ends it.
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    // Had one of the failures been counted, this stop would leave the driver bound.
    Network_StopDriver();
    EXPECT_EQ(Bound(), nullptr);

    Network_SysShutdown();
    Platform_SetBaseValue("Drivers Directory", ::testing::TempDir().c_str());
    ASSERT_EQ(Network_SysStartup(), 0);
    EXPECT_EQ(Network_StartDriver(nullptr), 1); // no driver at all
}

TEST_F(NetworkTest, ANetworkDriverDoesNotDecideTheWindowStyle)
{
    Start();
    // Two different values, so that a change made by the driver's start would show in at least one
    // of them.
    FullScreenFlag = 1;
    WindowedFlag = 0;
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0); // answers flags 0
    EXPECT_EQ(FullScreenFlag, 1);
    EXPECT_EQ(WindowedFlag, 0);
}

TEST_F(NetworkTest, OpeningASessionPassesTheApplicationIdUnderTheTimerService)
{
    Start();
    NetAddress own = Address(0);
    // With no driver bound the open fails with a box of its own, with a single Ok button, and not
    // with a driver text.
    EXPECT_EQ(Network_OpenSession(1, " Dustrel", "Bob", &own), 1);
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->text, "Network_OpenSession: Driver has no Open Command!");
    EXPECT_EQ(LastBox()->buttons, HostBoxButtons::Ok);

    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    probe->observe = Observe;
    probe->handle = 42;
    probe->own = Address(0x22);
    for (int host : {1, 0})
    {
        ASSERT_EQ(Network_OpenSession(host, " Dustrel", "Bob", &own), 0);
        // The address comes from the driver: 0x22 in all bytes replaces the zeros passed in.
        EXPECT_EQ(memcmp(own.bytes, probe->own.bytes, 16), 0);
        EXPECT_EQ(Network_IsSessionOpen(), 1);
        Network_CloseSession();
        EXPECT_EQ(Network_IsSessionOpen(), 0);
    }
    // The space before Dustrel belongs to the game name. The host argument is the last but one
    // number, 1 in the first round and 0 in the second.
    EXPECT_STREQ(probe->calls, "OpenSession ZAV-DU-B22, Dustrel,Bob,1,0\nCloseSession 42\n"
                               "OpenSession ZAV-DU-B22, Dustrel,Bob,0,0\nCloseSession 42\n");
    EXPECT_EQ(observed, (std::vector<std::string>{"OpenSession timer 1", "CloseSession timer 1",
                                                  "OpenSession timer 1", "CloseSession timer 1"}));
    // The service was held during the calls, as the list above shows, and is given back after
    // them.
    EXPECT_EQ(Platform_GetTimerServiceCount(), 0);
    Network_CloseSession(); // none open: no call
    EXPECT_EQ(observed.size(), 4u);
}

TEST_F(NetworkTest, AFailedOpenShowsTheTextAndLeavesNoSession)
{
    Start();
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    // A driver entry reports failure with a text and success with null, so setting a text here
    // makes that entry fail.
    probe->results[NETWORK_OPENSESSION] = "Network Thread Failure!";
    NetAddress own = Address(0);
    Host_BoxHistoryClear();
    EXPECT_EQ(Network_OpenSession(0, " Dustrel", "Bob", &own), 1);
    // The address passed in was all zeros, so the failed open has written the empty address over
    // it.
    EXPECT_EQ(Network_IsAddressEmpty(&own), 1);
    EXPECT_EQ(Network_IsSessionOpen(), 0);
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->text, "Network Thread Failure!");
    // A driver's failure text offers Cancel too, unlike the box for a missing driver.
    EXPECT_EQ(LastBox()->buttons, HostBoxButtons::OkCancel);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Network Thread Failure!\n");

    // A close that fails still forgets the session.
    probe->results[NETWORK_OPENSESSION] = nullptr;
    probe->results[NETWORK_CLOSESESSION] = "Bad Handle!";
    ASSERT_EQ(Network_OpenSession(0, " Dustrel", "Bob", &own), 0);
    ts.ClearLog();
    Network_CloseSession();
    EXPECT_EQ(ts.Log(LogChannel::Error), "Bad Handle!\n");
    EXPECT_EQ(Network_IsSessionOpen(), 0);
}

TEST_F(NetworkTest, SendingAndReceivingOnlyInsideASession)
{
    Start();
    uint8_t buffer[2048];
    // The length goes in as the room and comes out as the bytes received. A call without a packet
    // leaves 0, so it must be set again before the next one.
    uint16_t length = sizeof(buffer);
    NetAddress from = Address(0);
    EXPECT_EQ(Network_GetBuffer(buffer, &length, &from), 0); // no driver
    EXPECT_EQ(length, 0);
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    // Queued ahead of the session on purpose: the refused receive must not take it, and it is the
    // packet read once the session is open.
    QueuePacket(probe, "Gx", 3);
    length = sizeof(buffer);
    EXPECT_EQ(Network_GetBuffer(buffer, &length, &from), 0); // no session
    EXPECT_EQ(length, 0);
    Network_SendBuffer("G1", 2, nullptr, 0);
    EXPECT_STREQ(probe->calls, "");

    probe->handle = 5;
    NetAddress own = Address(0);
    ASSERT_EQ(Network_OpenSession(1, " Dustrel", "Bob", &own), 0);
    probe->calls[0] = 0;
    NetAddress peer = Address(9);
    Network_SendBuffer("G123", 4, &peer, NET_SEND_RELIABLE);
    Network_SendBuffer("K12", 3, nullptr, 0);
    // The recorded fields are session handle, length, "to" or "all", and the flags. A null address
    // sends to all, and NET_SEND_RELIABLE arrives as 1.
    EXPECT_STREQ(probe->calls, "SendBuffer 5,4,to,1\nSendBuffer 5,3,all,0\n");
    ASSERT_EQ(probe->sentCount, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(probe->sent[0].data), 4), "G123");
    EXPECT_EQ(memcmp(probe->sent[0].address.bytes, peer.bytes, 16), 0);
    EXPECT_EQ(probe->sent[1].broadcast, 1);

    length = sizeof(buffer);
    EXPECT_EQ(Network_GetBuffer(buffer, &length, &from), 0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(memcmp(buffer, "Gx", 2), 0);
    EXPECT_EQ(from.bytes[0], 3);
    length = sizeof(buffer);
    // An empty queue is no failure: the answer is 0, and the length tells the caller that nothing
    // came.
    EXPECT_EQ(Network_GetBuffer(buffer, &length, &from), 0); // queue empty
    EXPECT_EQ(length, 0);

    NetworkStats stats{};
    Network_GetStats(&stats);
    EXPECT_EQ(stats.sentPackets, 2u);
    // 4 + 3 bytes from the two sends inside the session. The two-byte send before it is not
    // counted, nor are the receives that found nothing.
    EXPECT_EQ(stats.sentThisFrame, 7u);
    EXPECT_EQ(stats.receivedPackets, 1u);
    EXPECT_EQ(stats.receivedThisFrame, 2u);
}

TEST_F(NetworkTest, ReceivedLengthsAreOutsideInput)
{
    Start();
    FixtureNetProbe* probe = OpenQueueSession();
    ASSERT_NE(probe, nullptr);
    // Sixteen bytes beyond the largest room, filled with a mark, so that buffer[2048] can be
    // inspected after a full packet.
    std::vector<uint8_t> buffer(2048 + 16, 0xEE);
    // One queued packet with the answer it must give. The room is what the caller offers, and
    // length is what must come back, 0 for a refused packet.
    struct LengthCase
    {
        uint32_t bytes;   // queued
        uint32_t claimed; // reported instead, when not 0
        uint16_t room;
        int result;
        uint16_t length;
    };
    // The reported count decides, not the bytes that arrived: ten bytes claimed as 2049 are
    // refused by a room of 2048. The 70000 would not fit the 16-bit length in which the answer is
    // given.
    const LengthCase cases[] = {
        {2048, 0, 2048, 0, 2048},                     // a full packet passes whole
        {1, 0, 1, 0, 1},          {100, 0, 50, 1, 0}, // longer than the room
        {10, 70000, 2048, 1, 0},                      // a count beyond 16 bits
        {10, 2049, 2048, 1, 0},
    };
    for (const LengthCase& c : cases)
    {
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        QueuePacket(probe, std::string(c.bytes, 'G'), 4, c.claimed);
        uint16_t length = c.room;
        NetAddress from = Address(0);
        ts.ClearLog();
        EXPECT_EQ(Network_GetBuffer(buffer.data(), &length, &from), c.result) << c.bytes;
        EXPECT_EQ(length, c.length) << c.bytes;
        // The byte just behind the room must still hold the mark, for refused packets as well as
        // for accepted ones.
        EXPECT_EQ(buffer[c.room], 0xEE) << "written past the room";
        if (c.result)
        {
            EXPECT_NE(ts.Log(LogChannel::Error).find("Network_GetBuffer: Packet of"),
                      std::string::npos);
        }
    }
    probe->results[NETWORK_GETBUFFER] = "Bad Handle!";
    uint16_t length = 2048;
    ts.ClearLog();
    // A driver error also clears the length, so the caller cannot take the old 2048 for a packet.
    // The sender's address may be null.
    EXPECT_EQ(Network_GetBuffer(buffer.data(), &length, nullptr), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Bad Handle!\n");
}

TEST_F(NetworkTest, CountersRollOncePerFrame)
{
    Start();
    FixtureNetProbe* probe = OpenQueueSession();
    ASSERT_NE(probe, nullptr);
    uint8_t buffer[2048];
    // Queues one packet and takes it straight away, so each use counts one packet of the given
    // size.
    auto receive = [&](uint32_t bytes)
    {
        QueuePacket(probe, std::string(bytes, 'G'), 1);
        uint16_t length = sizeof(buffer);
        Network_GetBuffer(buffer, &length, nullptr);
    };
    receive(10);
    receive(20);
    Network_SendBuffer("G", 1, nullptr, 0);
    // The roll adds this frame's bytes to the total, keeps them as the last frame and starts again
    // from 0. With 10 + 20 received, total and last frame become 30, and the 5 that follow are
    // counted in the new frame.
    Network_UpdateStats();
    receive(5);
    NetworkStats s{};
    Network_GetStats(&s);
    EXPECT_EQ(s.receivedTotal, 30u);
    EXPECT_EQ(s.receivedLastFrame, 30u);
    EXPECT_EQ(s.receivedThisFrame, 5u); // not in the total until the next roll
    // The packet count starts again with the roll too: one packet since then, not three in all.
    EXPECT_EQ(s.receivedPackets, 1u);
    EXPECT_EQ(s.sentTotal, 1u);
    EXPECT_EQ(s.sentLastFrame, 1u);
    EXPECT_EQ(s.sentThisFrame, 0u);
    EXPECT_EQ(s.sentPackets, 0u);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(Network_IsAddressEmpty(&s.address), 1);
    EXPECT_EQ(s.boundDriver, reinterpret_cast<uintptr_t>(Bound()));

    // A reset clears the totals, the current frame's bytes and the frame count, but leaves the
    // last frame and the packet count alone.
    Network_ResetStats();
    Network_GetStats(&s);
    EXPECT_EQ(s.receivedTotal, 0u);
    EXPECT_EQ(s.receivedThisFrame, 0u);
    EXPECT_EQ(s.receivedLastFrame, 30u); // kept by a reset
    EXPECT_EQ(s.receivedPackets, 1u);
    EXPECT_EQ(s.sentTotal, 0u);
    EXPECT_EQ(s.frames, 0u);
}

TEST_F(NetworkTest, AddressIsEmptyOnlyWhenEveryByteIsFF)
{
    NetAddress a = Address(0xFF);
    EXPECT_EQ(Network_IsAddressEmpty(&a), 1);
    for (int i = 0; i < 16; ++i)
    {
        NetAddress b = a;
        // One byte off by one bit, tried in each of the sixteen places, so that no position can be
        // left out of the test for empty.
        b.bytes[i] = 0xFE;
        EXPECT_EQ(Network_IsAddressEmpty(&b), 0) << i;
    }
    NetAddress zero = Address(0);
    EXPECT_EQ(Network_IsAddressEmpty(&zero), 0);
}

TEST_F(NetworkTest, ListingSessionsShowsDriverTextsButNotACancel)
{
    Start();
    char buffer[64];
    // Not 0 at the start, so that the 0 found after the listings must have been written by a call.
    uint32_t flags = 9;
    EXPECT_EQ(Network_ListSessions(buffer, sizeof(buffer), &flags), 0); // no driver
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    probe->observe = Observe;
    // Two names of five bytes each with their terminators, then the literal's own closing zero: 11
    // bytes, the empty name at the end marking the end of the list.
    memcpy(probe->sessions, " One\0*Two\0", 11);
    probe->sessionsLength = 11;
    struct ListCase
    {
        const char* result;
        int expected;
        const char* box; // null: none shown
    };
    // The cancel text is a failure like the other, but the user caused it, so no box follows.
    // Other texts are shown behind the function's name.
    const ListCase cases[] = {
        {nullptr, 0, nullptr},
        {")- Canceled -(", 1, nullptr},
        {"No Server!", 1, "Network_ListSessions: No Server!"},
    };
    for (const ListCase& c : cases)
    {
        probe->results[NETWORK_LISTSESSIONS] = c.result;
        Host_BoxHistoryClear();
        EXPECT_EQ(Network_ListSessions(buffer, sizeof(buffer), &flags), c.expected);
        if (c.box)
        {
            ASSERT_NE(LastBox(), nullptr);
            EXPECT_EQ(LastBox()->text, c.box);
            EXPECT_EQ(LastBox()->buttons, HostBoxButtons::OkCancel);
        }
        else
        {
            EXPECT_EQ(LastBox(), nullptr) << (c.result ? c.result : "null");
        }
    }
    EXPECT_EQ(memcmp(buffer, " One\0*Two\0", 11), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(observed[0], "ListSessions timer 1");
    // The driver is told the application id and the caller's room, here the 64 bytes of the
    // buffer.
    EXPECT_NE(std::string(probe->calls).find("ListSessions ZAV-DU-B22,64\n"), std::string::npos);

    // A list that never ends is ended within the buffer.
    probe->results[NETWORK_LISTSESSIONS] = nullptr;
    // No zero anywhere in the driver's list, and far more of it than the 16 bytes offered below:
    // 14 letters remain, and the last two bytes are cleared to end both the name and the list.
    memset(probe->sessions, 'A', sizeof(probe->sessions));
    probe->sessionsLength = sizeof(probe->sessions);
    EXPECT_EQ(Network_ListSessions(buffer, 16, &flags), 0);
    EXPECT_EQ(buffer[13], 'A');
    EXPECT_EQ(buffer[14], 0);
    EXPECT_EQ(buffer[15], 0);
}

TEST_F(NetworkTest, SessionDescriptionsPostAndRead)
{
    Start();
    char buffer[32];
    uint32_t size = sizeof(buffer);
    // Without a driver, posting and reading a description both count as success and do nothing.
    EXPECT_EQ(Network_PostSessionDesc("x", 2), 0);
    EXPECT_EQ(Network_GetSessionDesc(" One", buffer, &size), 0);
    FixtureNetProbe* probe = OpenQueueSession();
    ASSERT_NE(probe, nullptr);
    probe->observe = Observe;

    // 11 bytes: the leading byte 1, nine letters and space, and the terminator.
    EXPECT_EQ(Network_PostSessionDesc("\x01Host game", 11), 0);
    probe->results[NETWORK_POSTSESSIONDESC] = "Bad Handle!";
    EXPECT_EQ(Network_PostSessionDesc("\x01Host game", 11), 1);
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->text, "Network_PostSessionDesc: Bad Handle!");
    EXPECT_EQ(LastBox()->buttons, HostBoxButtons::Ok);

    snprintf(probe->description, sizeof(probe->description), "\x01Game Time: 00:01:02");
    // The length counts the terminator, and the size handed back below counts it too.
    probe->descriptionLength = uint32_t(strlen(probe->description) + 1);
    size = sizeof(buffer);
    EXPECT_EQ(Network_GetSessionDesc(" One", buffer, &size), 0);
    EXPECT_STREQ(buffer, "\x01Game Time: 00:01:02");
    EXPECT_EQ(size, probe->descriptionLength);

    // A description longer than the room, and a driver that claims more than it had room for.
    memset(probe->description, 'D', sizeof(probe->description));
    probe->descriptionLength = sizeof(probe->description);
    // The driver claims 5000 bytes for a room of 16. The size must come back as 16, and the text
    // must end inside it: 15 letters and a terminator, although the source has no zero.
    probe->descriptionClaimed = 5000;
    size = 16;
    EXPECT_EQ(Network_GetSessionDesc(" One", buffer, &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(strlen(buffer), 15u);

    probe->results[NETWORK_GETSESSIONDESC] = "Session no longer available!";
    size = sizeof(buffer);
    EXPECT_EQ(Network_GetSessionDesc(" One", buffer, &size), 1);
    EXPECT_EQ(LastBox()->text, "Getting Session Description: Session no longer available!");
    // Posting runs without the timer service, reading with it held. The two calls made before the
    // driver was bound leave no entry.
    EXPECT_EQ(observed,
              (std::vector<std::string>{"PostSessionDesc timer 0", "PostSessionDesc timer 0",
                                        "GetSessionDesc timer 1", "GetSessionDesc timer 1",
                                        "GetSessionDesc timer 1"}));
    EXPECT_NE(std::string(probe->calls).find("PostSessionDesc 7,\x01Host game"), std::string::npos);
    EXPECT_NE(std::string(probe->calls).find("GetSessionDesc ZAV-DU-B22, One,32\n"),
              std::string::npos);
}

TEST_F(NetworkTest, PassThroughCalls)
{
    Start();
    char address[32] = "10.0.0.1";
    char name[32] = "";
    // With no driver bound these calls answer quietly: 0 for the two setters and null for the two
    // texts.
    EXPECT_EQ(Network_SetConnectAddress(address, name), 0);
    EXPECT_EQ(Network_DescribeHostAddress(), nullptr);
    EXPECT_EQ(Network_GetTransportName(0), nullptr);
    EXPECT_EQ(Network_SetTransportName("Loop"), 0);

    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    probe->observe = Observe;
    probe->hostAddress = "Host at 10.0.0.2";
    EXPECT_EQ(Network_DescribeHostAddress(), nullptr); // no session yet
    // A driver is bound but no session is open, so the heartbeat is dropped before it reaches the
    // driver.
    Network_SendHeartBeat("hb", 184, "1.2.3.4:5", 3);
    EXPECT_EQ(probe->heartLength, 0u);

    probe->connectResult = 1;
    EXPECT_EQ(Network_SetConnectAddress(address, name), 1);
    // The application id is followed directly by the fixture's own word, which shows that the
    // driver received the id and that its name buffer came back to the caller.
    EXPECT_STREQ(name, "ZAV-DU-B22Found");
    probe->connectResult = 0;
    EXPECT_EQ(Network_SetConnectAddress(address, name), 0);
    EXPECT_STREQ(Network_GetTransportName(0), "*Loop");
    // An index past the driver's transports gives null, which is how a caller finds the end.
    EXPECT_EQ(Network_GetTransportName(2), nullptr);
    EXPECT_EQ(Network_SetTransportName("Queue"), 0);

    probe->handle = 8;
    NetAddress own = Address(0);
    ASSERT_EQ(Network_OpenSession(1, " Dustrel", "Bob", &own), 0);
    EXPECT_STREQ(Network_DescribeHostAddress(), "Host at 10.0.0.2");
    Network_SendHeartBeat("hb", 184, "1.2.3.4:5", 3);
    EXPECT_EQ(probe->heartLength, 184u);
    EXPECT_EQ(probe->heartValue, 3u);
    EXPECT_NE(std::string(probe->calls).find("SendHeartBeat 8,184,1.2.3.4:5\n"), std::string::npos);
    EXPECT_EQ(observed[0], "SetConnectAddress timer 1");
    // Entries 0 and 1 come from the two connect calls, so the first transport name is entry 2. It
    // is asked for without the timer service.
    EXPECT_EQ(observed[2], "GetTransportName timer 0");
    EXPECT_EQ(Platform_GetTimerServiceCount(), 0);
    Network_StopDriver();

    // A driver with OpenSession alone: the absent entries are skipped.
    ASSERT_EQ(Network_StartDriver("zavnetm.dll"), 0);
    ASSERT_EQ(Network_OpenSession(1, " Dustrel", "Bob", &own), 0);
    EXPECT_EQ(Network_GetTransportName(0), nullptr);
    // A bound driver that lacks this entry gives 1, whereas the call with no driver at all gave 0.
    EXPECT_EQ(Network_SetTransportName("Queue"), 1);
    EXPECT_EQ(Network_SetConnectAddress(address, name), 0);
    EXPECT_EQ(Network_DescribeHostAddress(), nullptr);
    Network_SendHeartBeat("hb", 184, "1.2.3.4:5", 3);
    Network_SendBuffer("G", 1, nullptr, 0);
    uint8_t buffer[16];
    uint16_t length = sizeof(buffer);
    EXPECT_EQ(Network_GetBuffer(buffer, &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Network_ListSessions(reinterpret_cast<char*>(buffer), 16, nullptr), 0);
    // The driver has no close entry, yet the module must still forget the session.
    Network_CloseSession();
    EXPECT_EQ(Network_IsSessionOpen(), 0);
}

TEST_F(NetworkTest, SetTransportNameLetsTheDriverWriteOnlyACopyOfTheServices)
{
    Start();
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    FixtureNetProbe* probe = NetProbe();
    ASSERT_NE(probe, nullptr);
    // Copied by value, so a later change to the live table would show in the comparison.
    const DriverServices live = *Drivers_GetServices();
    EXPECT_EQ(Network_SetTransportName("Queue"), 0);
    // The driver kept the pointer it was given and the test reads through it after the call, so
    // the copy has to outlive the call.
    ASSERT_NE(probe->transportServices, nullptr);
    EXPECT_NE(probe->transportServices, Drivers_GetServices());
    EXPECT_EQ(probe->transportServices->LogError, live.LogError);
    // Bit 2 is set in the copy alone; the next check shows that the table the other drivers use
    // keeps its flags.
    EXPECT_EQ(probe->transportServices->flags, live.flags | 2);
    EXPECT_EQ(Drivers_GetServices()->flags, live.flags);
    Network_StopDriver();
}

TEST_F(NetworkTest, ShutdownClosesTheSessionAndStopsTheDriver)
{
    Start();
    FixtureNetProbe* probe = OpenQueueSession();
    ASSERT_NE(probe, nullptr);
    probe->observe = Observe;
    Network_SysShutdown();
    // The session is closed while its driver is still bound, and under the timer service. The
    // entry is kept in the test's own list, so it can be read after the driver is gone.
    EXPECT_EQ(observed, std::vector<std::string>{"CloseSession timer 1"});
    EXPECT_EQ(Network_IsSessionOpen(), 0);
    EXPECT_EQ(Network_GetDriverList(), 0u);
    EXPECT_EQ(Bound(), nullptr);
    // A stopped driver takes its session with it.
    ASSERT_EQ(Network_SysStartup(), 0);
    ASSERT_NE(OpenQueueSession(), nullptr);
    Network_StopDriver();
    EXPECT_EQ(Network_IsSessionOpen(), 0);
}

// The checked calls stop the program while a display buffer is locked; receiving only reports
// no packet, and the host address and heartbeat are not checked.
TEST_F(NetworkTest, LockedDisplayBuffersStopTheCheckedCalls)
{
    // There is one drivers directory, so a display driver and the recording network driver are
    // brought together in a folder made for this test.
    const std::string dirText =
        DriverFolder("netdisplay", {{std::string(DUSTREL_BIN_DIR) + "/zavgdi.dll", "zavgdi.dll"},
                                    {kNetDir + "zavnetq.dll", "zavnetq.dll"}});
    Platform_SetBaseValue("Drivers Directory", dirText.c_str());

    Start();
    // The session must be open before the lock is taken, as starting a driver is among the calls
    // that the lock stops.
    FixtureNetProbe* probe = OpenQueueSession();
    ASSERT_NE(probe, nullptr);
    probe->hostAddress = "Host";

    ModuleDesc desc{};
    ASSERT_EQ(Display_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Display_SysStartup(), 0);
    ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
    Display_SetMainWindow(0);
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    DisplayMode mode{640, 480, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    DisplayBufferDesc locked{};
    // Locking the back buffer alone is enough: the condition requires that neither buffer is
    // locked.
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Back, &locked), 0);

    char text[32] = "";
    uint32_t size = sizeof(text);
    // The calls run in this order with the same session throughout. StopDriver can stand first
    // because the check stops it before it changes anything; the heartbeat further down still
    // finds session 7.
    const std::vector<std::pair<const char*, std::function<void()>>> checked = {
        {"StopDriver", [] { Network_StopDriver(); }},
        {"StartDriver", [] { Network_StartDriver(nullptr); }},
        {"SendBuffer", [] { Network_SendBuffer("G", 1, nullptr, 0); }},
        {"ListSessions", [&] { Network_ListSessions(text, sizeof(text), nullptr); }},
        {"PostSessionDesc", [] { Network_PostSessionDesc("d", 2); }},
        {"GetSessionDesc", [&] { Network_GetSessionDesc(" One", text, &size); }},
        {"SetConnectAddress", [&] { Network_SetConnectAddress(text, text); }},
        {"GetTransportName", [] { Network_GetTransportName(0); }},
        {"CloseSession", [] { Network_CloseSession(); }},
    };
    for (const auto& [name, call] : checked)
    {
        try
        {
            // The fatal error arrives here as an exception, so the test can go on to the next
            // call. Returning normally means that the check is absent.
            call();
            ADD_FAILURE() << name << " ran with a locked buffer";
        }
        catch (const TestFatalError& e)
        {
            EXPECT_EQ(e.message, "!Display_IsBufferLocked (DisplayBuffer_Front) && "
                                 "!Display_IsBufferLocked (DisplayBuffer_Back)")
                << name;
            EXPECT_EQ(e.file, "util/src/network") << name;
        }
    }
    QueuePacket(probe, "Gq", 1);
    uint8_t buffer[2048];
    uint16_t length = sizeof(buffer);
    // The packet is not lost: it waits in the driver's queue and is read, two bytes long, after
    // the unlock.
    EXPECT_EQ(Network_GetBuffer(buffer, &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(Network_DescribeHostAddress(), "Host");
    probe->calls[0] = 0;
    Network_SendHeartBeat("hb", 184, "a:1", 0);
    EXPECT_STREQ(probe->calls, "SendHeartBeat 7,184,a:1\n");

    // Must come before the shutdown, which closes the session and stops the driver, two calls that
    // the lock forbids.
    Display_UnlockBuffer(DisplayBuffer_Back, &locked);
    length = sizeof(buffer);
    EXPECT_EQ(Network_GetBuffer(buffer, &length, nullptr), 0);
    EXPECT_EQ(length, 2);
    Network_SysShutdown();
    Display_SysShutdown();
    Display_SysTerminate();
    // Done last, when both modules that loaded libraries from this folder have been shut down.
    fs::remove_all(dirText);
}
