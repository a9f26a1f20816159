/*
 * Drives the DirectSound settings screen with scripted steps and checks what it stores and how it
 * uses its driver. RunScreen queues the steps, then DsndConfig_Run works through them against
 * kDriver, whose functions read and change the global fake; the tests compare fake afterwards. As
 * fake outlives a test, those that use it assign a new FakeDriver first. The last test leaves the
 * screen out and scales a small dialog directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "drivers/sound/dsndcfg.h"
#include "host/host_dialog.h"
#include "host/host_window.h"

namespace
{
// The driver the screen works on: settings in a map, the test buffer's calls in a log.
struct FakeDriver
{
    std::map<std::string, std::string> settings;
    std::vector<std::string> log;
    // Kept out of log, so that the many pan steps do not disturb the order of the other calls,
    // which is checked by position.
    std::vector<int32_t> pans;
    uint32_t samples = 0;
    int16_t peak = 0;
    DriverWindow startedOn = 0;
    // live counts creates minus releases, so 0 after a run means the test buffer was given back.
    int starts = 0, stops = 0, live = 0;
} fake;

// 0 means found; 1 means another store or section or a missing key, and then the buffer is left as
// it was.
int Get(int store, const char* section, const char* key, char* buffer, int size)
{
    if (store != 1 || std::string(section) != "DirectSound") return 1;
    auto it = fake.settings.find(key);
    if (it == fake.settings.end()) return 1;
    snprintf(buffer, size_t(size), "%s", it->second.c_str());
    return 0;
}
int Set(int store, const char* section, const char* key, const char* value)
{
    if (store != 1 || std::string(section) != "DirectSound") return 1;
    fake.settings[key] = value;
    return 0;
}

int buffer = 0;
const DsndConfigDriver kDriver = {
    .module = nullptr,
    .ConfigGet = Get,
    .ConfigSet = Set,
    .Start = [](DriverWindow window) -> int
    {
        fake.startedOn = window;
        ++fake.starts;
        return 0;
    },
    .Stop = []() { ++fake.stops; },
    .TestCreate = [](const int16_t* samples, uint32_t count, uint32_t rate) -> void*
    {
        fake.samples = count;
        for (uint32_t i = 0; i < count; ++i)
            fake.peak = std::max<int16_t>(fake.peak, int16_t(std::abs(samples[i])));
        fake.log.push_back("create " + std::to_string(rate));
        ++fake.live;
        return &buffer;
    },
    .TestRelease =
        [](void*)
    {
        fake.log.push_back("release");
        --fake.live;
    },
    .TestPlay = [](void*) { fake.log.push_back("play"); },
    .TestStop = [](void*) { fake.log.push_back("stop"); },
    .TestSetVolume = [](void*, int32_t v) { fake.log.push_back("volume " + std::to_string(v)); },
    .TestSetPan = [](void*, int32_t pan) { fake.pans.push_back(pan); },
};

void RunScreen(std::initializer_list<const char*> steps, HostWindow* parent)
{
    // Steps left from an earlier run are dropped. The new ones must be queued before
    // DsndConfig_Run, which returns once they have closed the screen.
    Host_DlgScriptClear();
    for (const char* s : steps) Host_DlgScriptPush(s);
    EXPECT_EQ(DsndConfig_Run(reinterpret_cast<DriverWindow>(parent), &kDriver), 0);
    EXPECT_TRUE(Host_DlgScriptFaults().empty())
        << (Host_DlgScriptFaults().empty() ? "" : Host_DlgScriptFaults().front());
}
} // namespace

TEST(DsndConfigTest, OkStoresTheChoicesAndLeavesTheFlagsAlone)
{
    HostWindow* parent = Host_CreateWindow("host", 640, 480, false);
    fake = FakeDriver{};
    fake.settings = {{"Movie Sound Quality", "3"}, {"Mixing Buffers", "16"}, {"Flags", "256"}};
    // The two picks turn the stored 3 and 16 into 1 and 8: the settings hold values, not the
    // indexes of the entries.
    RunScreen({"dump", "index 1014 0", "index 1015 1", "click 1"}, parent);
    EXPECT_EQ(fake.settings["Movie Sound Quality"], "1");
    EXPECT_EQ(fake.settings["Mixing Buffers"], "8");
    EXPECT_EQ(fake.settings["Flags"], "256");
    // The screen started the driver on its parent and shut it down with the test buffer.
    EXPECT_EQ(fake.startedOn, reinterpret_cast<DriverWindow>(parent));
    // Checked before the later runs, which go on with the same fake and would raise these counts.
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.live, 0);
    EXPECT_EQ(fake.samples, DSNDCFG_TEST_SAMPLES);
    EXPECT_GT(fake.peak, 8000);
    // Cancel stores nothing; the stored choices select their entries.
    fake.settings = {{"Movie Sound Quality", "1"}, {"Mixing Buffers", "5"}};
    RunScreen({"index 1014 2", "click 2"}, parent);
    EXPECT_EQ(fake.settings["Movie Sound Quality"], "1");
    RunScreen({"click 1"}, parent);
    EXPECT_EQ(fake.settings["Movie Sound Quality"], "1");
    EXPECT_EQ(fake.settings["Mixing Buffers"], "8");
    Host_DestroyWindow(parent);
}

TEST(DsndConfigTest, TheSpeakerTestMovesFromLeftToRight)
{
    HostWindow* parent = Host_CreateWindow("host", 640, 480, false);
    fake = FakeDriver{};
    // The wait must outlast the speaker test; a Cancel in the middle would end the pans short of
    // 10000.
    RunScreen({"click 1017", "wait 2700", "click 2"}, parent);
    ASSERT_GE(fake.log.size(), 4u);
    EXPECT_EQ(fake.log[0], "create 22050");
    EXPECT_EQ(fake.log[1], "stop");
    // In DirectSound's units volume 0 is full volume, and the pan runs from -10000, left only, to
    // 10000, right only.
    EXPECT_EQ(fake.log[2], "volume 0");
    EXPECT_EQ(fake.log[3], "play");
    // Left to centre in the first half, centre to right in the second: the pan only rises.
    ASSERT_GT(fake.pans.size(), 10u);
    EXPECT_EQ(fake.pans.front(), -10000);
    EXPECT_EQ(fake.pans.back(), 10000);
    EXPECT_NE(std::find(fake.pans.begin(), fake.pans.end(), 0), fake.pans.end());
    for (size_t i = 1; i < fake.pans.size(); ++i)
        EXPECT_GE(fake.pans[i], fake.pans[i - 1]) << "at " << i;
    // The test ended by itself (stopped) before Cancel released the buffer.
    EXPECT_EQ(fake.log[fake.log.size() - 2], "stop");
    EXPECT_EQ(fake.log.back(), "release");
    Host_DestroyWindow(parent);
}

TEST(DsndConfigTest, ScalingStretchesTheDialogAndCentresItsChildren)
{
    HostWindow* parent = Host_CreateWindow("host", 640, 480, false);
    const HostDlgItemTemplate items[] = {{HostCtlKind::Button, 1, "Ok", 10, 20, 40, 14, 0}};
    const HostDlgTemplate tmpl = {"SMALL", "", 200, 100, items, 1};
    const HostDlgWindow dialog = Host_DlgCreate(&tmpl, parent, nullptr, 0);
    ASSERT_NE(dialog, 0u);
    HostDlgRect before, after, client;
    Host_DlgGetWindowRect(Host_DlgItem(dialog, 1), &before);
    Host_DlgGetClientRect(dialog, &client);
    // Half of the room gained on each axis: a client 300 wide would give (640 - 300) / 2 = 170.
    // Worked out before scaling, because client is overwritten afterwards.
    const int32_t dx = (640 - client.right) / 2, dy = (480 - client.bottom) / 2;
    SndDrv_ScaleDialog(dialog, parent);
    Host_DlgGetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    Host_DlgGetWindowRect(Host_DlgItem(dialog, 1), &after);
    EXPECT_EQ(after.left, before.left + dx);
    EXPECT_EQ(after.top, before.top + dy);
    // The button moves but keeps its width, unlike the children in DrvUtil_ScaleDialog.
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    Host_DlgDestroy(dialog);
    Host_DestroyWindow(parent);
}
