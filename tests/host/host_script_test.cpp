// The headless input script's keys: milliseconds after its start, the game's frames, and log
// lines the game writes, each with its own offset; numbers out of range are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_clock.h"
#include "host/host_gdi.h"
#include "host/host_window.h"
#include "test_paths.h"

namespace
{
class HostScriptTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("script");
        Host_UseFakeClock(true);
        Host_SetFakeTime(1000);
    }
    void TearDown() override
    {
        Host_UseFakeClock(false);
        std::filesystem::remove_all(dir);
    }

    void Load(const std::string& text)
    {
        std::ofstream(dir / "input.txt") << text;
        ASSERT_TRUE(Host_LoadInputScript(nullptr, (dir / "input.txt").c_str()));
    }

    // The scripted messages that are due now, as "<type>:<code>" words.
    std::string Take()
    {
        std::string got;
        HostMessage m{};
        while (Host_PeekMessage(&m))
        {
            if (!got.empty()) got += ' ';
            got += std::to_string(int(m.type)) + ":" + std::to_string(m.scanCode);
        }
        return got;
    }

    static std::string Key(uint32_t code)
    {
        return std::to_string(int(HostMsgType::KeyDown)) + ":" + std::to_string(code);
    }

    std::filesystem::path dir;
};

TEST_F(HostScriptTest, FrameKeyedEventsCountTheGamesFramesNotTheClock)
{
    Load("frame 2 keydown 2\n"
         "frame 0 keydown 1\n"
         "frame 5 keydown 3\n");
    EXPECT_EQ(Host_PendingScriptEvents(), 3u);
    EXPECT_EQ(Take(), Key(1));
    Host_AdvanceFakeTime(100000); // the clock alone moves nothing on
    EXPECT_EQ(Take(), "");
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), "");
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(2));
    for (int i = 0; i < 3; ++i) Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(3));
    EXPECT_EQ(Host_PendingScriptEvents(), 0u);
}

TEST_F(HostScriptTest, LogKeyedEventsWaitForTheirLineThenCountFromIt)
{
    Load("after \"Level started\" 300 keydown 2\n"
         "after \"Level started\" 0 keydown 1\n"
         "after \"Level started\" frame 2 keydown 3\n"
         "after \"shot #1 taken\" 0 keydown 4   # a '#' inside the text is the text's\n"
         "50 keydown 5\n");
    EXPECT_EQ(Host_PendingScriptEvents(), 5u);
    Host_AdvanceFakeTime(5000);
    EXPECT_EQ(Take(), Key(5));
    Host_NoteLogLine("(S) Level loaded\n"); // not the line asked for
    EXPECT_EQ(Take(), "");
    Host_NoteLogLine("(S) Level started: demo\n");
    EXPECT_EQ(Take(), Key(1));
    Host_AdvanceFakeTime(299);
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), "");
    Host_AdvanceFakeTime(1);
    EXPECT_EQ(Take(), Key(2));
    Host_NoteLogLine("(S) Level started: again\n"); // the first line was the anchor
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(3));
    Host_NoteLogLine("(M) shot #1 taken\n");
    EXPECT_EQ(Take(), Key(4));
    EXPECT_EQ(Host_PendingScriptEvents(), 0u);
}

// A step keyed to several lines waits for all of them, whichever comes first, and counts from
// the last; each text still takes only its first line, and a line may hold more than one text.
TEST_F(HostScriptTest, SeveralTextsWaitForAllTheirLinesInAnyOrder)
{
    Load("after \"joined\" after \"in play\" 100 keydown 1\n"
         "after \"in play\" after \"joined\" 0 keydown 2\n"
         "after \"a\" after \"b\" after \"c\" after \"d\" 0 keydown 3\n"
         "after \"x\" after \"x\" 0 keydown 4\n"
         "after \"a\" after \"b\" after \"c\" after \"d\" after \"e\" 0 keydown 5\n"
         "after \"a\"after \"b\" 0 keydown 6\n");
    EXPECT_EQ(Host_PendingScriptEvents(), 4u); // five texts and an unspaced one refused
    Host_NoteLogLine("(S) in play\n");
    Host_AdvanceFakeTime(500);
    EXPECT_EQ(Take(), "");
    Host_NoteLogLine("(S) in play again\n"); // not a second anchor
    Host_NoteLogLine("(M) Pal joined\n");
    EXPECT_EQ(Take(), Key(2));
    Host_AdvanceFakeTime(99);
    EXPECT_EQ(Take(), "");
    Host_AdvanceFakeTime(1);
    EXPECT_EQ(Take(), Key(1));
    Host_NoteLogLine("(S) d c\n");
    Host_NoteLogLine("(S) a\n");
    EXPECT_EQ(Take(), "");
    Host_NoteLogLine("(S) b x\n"); // one line for both of the same text
    EXPECT_EQ(Take(), Key(3) + " " + Key(4));
    EXPECT_EQ(Host_PendingScriptEvents(), 0u);
}

// A walk timed from the game's first frame: milliseconds from the frame, however long the
// start took; and frames counted from a log line.
TEST_F(HostScriptTest, AFrameAnchorCountsFromThatFrame)
{
    Load("frame 1 500 keydown 2\n"
         "frame 1 0 keydown 1\n"
         "after \"go\" frame 1 keydown 3\n");
    Host_AdvanceFakeTime(60000);
    EXPECT_EQ(Take(), "");
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(1));
    Host_AdvanceFakeTime(499);
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), "");
    Host_AdvanceFakeTime(1);
    EXPECT_EQ(Take(), Key(2));
    Host_NoteLogLine("(S) go\n");
    EXPECT_EQ(Take(), "");
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(3));
}

TEST_F(HostScriptTest, TimedEventsKeepTheirOwnTimeAndOrderWhenTakenLate)
{
    Load("300 keydown 3\n100 keydown 1\n100 keydown 2\n");
    Host_AdvanceFakeTime(1000);
    std::vector<uint32_t> times;
    HostMessage m{};
    while (Host_PeekMessage(&m)) times.push_back(m.time);
    EXPECT_EQ(times, (std::vector<uint32_t>{1100, 1100, 1300}));
}

// Numbers from 2^31 up would compare across the signed wrap as already due: they are refused,
// as are negative ones, unknown keys and an unquoted or empty text.
TEST_F(HostScriptTest, OutOfRangeNumbersAndMalformedKeysAreRefused)
{
    Load("0x7FFFFFFF keydown 1\n"
         "0x80000000 keydown 2\n"
         "0xFFFFFFFF keydown 3\n"
         "99999999999999999999 keydown 4\n"
         "-1 keydown 5\n"
         "frame 0x80000000 keydown 6\n"
         "frame -3 keydown 7\n"
         "frame keydown 8\n"
         "after Level 10 keydown 9\n"
         "after \"\" 10 keydown 10\n"
         "after \"open 10 keydown 11\n"
         "after \"x\"10 keydown 12\n"
         "after \"x\" frame 0x80000000 keydown 13\n"
         "tick 10 keydown 14\n"
         "frame 2 after \"x\" 10 keydown 15\n"
         "frame 2 -10 keydown 16\n"
         "frame x 10 keydown 17\n"
         "after \"x\" keydown 18\n"
         "after 10 keydown 19\n"
         "frame 1 0x80000000 keydown 20\n");
    EXPECT_EQ(Host_PendingScriptEvents(), 1u);
    Host_AdvanceFakeTime(0x7FFFFFFEu);
    EXPECT_EQ(Take(), "");
    Host_AdvanceFakeTime(1);
    EXPECT_EQ(Take(), Key(1));
}
} // namespace

namespace
{
// A key's state for code that waits without taking messages: keys posted or scripted and due
// count while they wait, once each, and are still delivered; "pressed" is cleared by reading.
TEST_F(HostScriptTest, KeyStatesCountWaitingKeysOnceAndLeaveThemForTheGame)
{
    EXPECT_EQ(Host_GetKeyState(1), 0u);
    HostMessage down{};
    down.type = HostMsgType::KeyDown;
    down.scanCode = 1;
    Host_PostMessage(down);
    EXPECT_EQ(Host_GetKeyState(1), HOST_KEY_DOWN | HOST_KEY_PRESSED);
    EXPECT_EQ(Host_GetKeyState(1), HOST_KEY_DOWN); // read once: no longer "pressed"
    EXPECT_EQ(Host_GetKeyState(2), 0u);
    EXPECT_EQ(Take(), Key(1));                     // the game still gets the key
    EXPECT_EQ(Host_GetKeyState(1), HOST_KEY_DOWN); // and taking it counts no second press
    HostMessage up = down;
    up.type = HostMsgType::KeyUp;
    Host_PostMessage(up);
    EXPECT_EQ(Host_GetKeyState(1), 0u);
    Take();
    // A scripted key counts once it is due, not before.
    Load("500 keydown 1\n510 keyup 1\n");
    EXPECT_EQ(Host_GetKeyState(1), 0u);
    Host_SetFakeTime(1600);
    EXPECT_EQ(Host_GetKeyState(1), HOST_KEY_PRESSED); // pressed and let go again meanwhile
    EXPECT_EQ(Host_GetKeyState(1), 0u);
    EXPECT_EQ(Take(), Key(1) + " " + std::to_string(int(HostMsgType::KeyUp)) + ":1");
    EXPECT_EQ(Host_GetKeyState(1), 0u);
}

// Posting is safe from another thread, as a driver's helper thread may post.
TEST_F(HostScriptTest, MessagesMayBePostedFromAnotherThread)
{
    std::thread poster(
        []
        {
            for (int i = 0; i < 200; ++i)
            {
                HostMessage m{};
                m.type = HostMsgType::KeyDown;
                m.scanCode = 5;
                Host_PostMessage(m);
            }
        });
    int taken = 0;
    HostMessage m{};
    while (taken < 200)
        if (Host_PeekMessage(&m)) ++taken;
    poster.join();
    EXPECT_EQ(taken, 200);
    EXPECT_EQ(Host_GetKeyState(5), HOST_KEY_DOWN | HOST_KEY_PRESSED);
}
} // namespace

namespace
{
// The frame-stepped clock of headless runs moves with the game's frames, not with the real time,
// and a script's milliseconds after a frame are then frames too; a step out of range, or a run
// that is not headless, keeps the real clock.
class HostFrameClockTest : public HostScriptTest
{
  protected:
    void SetUp() override
    {
        HostScriptTest::SetUp();
        Host_UseFakeClock(false);
        Use("1", "25");
    }
    void TearDown() override
    {
        unsetenv("DUSTREL_FRAME_CLOCK");
        unsetenv("DUSTREL_HEADLESS");
        Host_ResetClock();
        HostScriptTest::TearDown();
    }
    static void Use(const char* headless, const char* step)
    {
        setenv("DUSTREL_HEADLESS", headless, 1);
        setenv("DUSTREL_FRAME_CLOCK", step, 1);
        Host_ResetClock();
    }
};

TEST_F(HostFrameClockTest, TheClockStepsWithTheFramesAndTheScriptWithIt)
{
    ASSERT_EQ(Host_FrameClockStep(), 25u);
    EXPECT_EQ(Host_GetTime(), 0u);
    for (int i = 0; i < 4; ++i) Host_StepFrameClock();
    EXPECT_EQ(Host_GetTime(), 100u);
    Load("frame 1 50 keydown 2\n");
    Host_NoteScriptFrame(); // the frame the wait counts from: 125 ms
    EXPECT_EQ(Host_GetTime(), 125u);
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), "");
    Host_NoteScriptFrame();
    EXPECT_EQ(Take(), Key(2));
    // A picture presented after a frame leaves the clock; pictures without frames step it.
    Host_NotePresent();
    EXPECT_EQ(Host_GetTime(), 175u);
    Host_NotePresent();
    Host_NotePresent();
    EXPECT_EQ(Host_GetTime(), 225u);
}

// The first frame after a load follows the load's pictures: its start holds the clock, so the
// picture that ends it does not step it and the frame lasts one step, like every other.
TEST_F(HostFrameClockTest, AFrameAfterPicturesLastsOneStep)
{
    Host_NotePresent();
    Host_NotePresent();
    EXPECT_EQ(Host_GetTime(), 50u);
    Host_NoteFrameStart();
    EXPECT_EQ(Host_GetTime(), 50u);
    Host_NotePresent();
    EXPECT_EQ(Host_GetTime(), 50u);
    Host_StepFrameClock();
    EXPECT_EQ(Host_GetTime(), 75u);
    Host_NoteFrameStart();
    Host_NotePresent();
    Host_StepFrameClock();
    EXPECT_EQ(Host_GetTime(), 100u);
}

// The software display's blit to the window is a picture like any other: it steps the clock
// where the game counts no frames (its menus and loads); a refused blit shows nothing and steps
// nothing.
TEST_F(HostFrameClockTest, AWindowBlitStepsTheClockLikeAnyPicture)
{
    HostGdiDC* dc = Host_GdiGetDC(nullptr);
    uint8_t pixels[4 * 2] = {};
    HostGdiBitmapInfo info{};
    info.size = 40;
    info.width = 4;
    info.height = -2;
    info.planes = 1;
    info.bitCount = 8;
    EXPECT_EQ(Host_GdiSetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, pixels, &info), 2);
    EXPECT_EQ(Host_GetTime(), 25u);
    info.bitCount = 4;
    EXPECT_EQ(Host_GdiSetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, pixels, &info), 0);
    EXPECT_EQ(Host_GetTime(), 25u);
    Host_NoteFrameStart();
    info.bitCount = 8;
    Host_GdiSetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, pixels, &info);
    Host_StepFrameClock();
    EXPECT_EQ(Host_GetTime(), 50u) << "a frame's own picture adds no step to the frame's";
    Host_GdiReleaseDC(nullptr, dc);
}

TEST_F(HostFrameClockTest, AStepOutOfRangeOrARunWithADisplayKeepsTheRealClock)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1", "0"}, {"1", "1001"}, {"1", "x"}, {"1", "25ms"}, {"1", ""}, {"0", "25"}, {"", "25"}};
    for (const auto& [headless, step] : cases)
    {
        Use(headless, step);
        EXPECT_EQ(Host_FrameClockStep(), 0u) << headless << " " << step;
    }
    Use("1", "1000");
    EXPECT_EQ(Host_FrameClockStep(), 1000u);
}
} // namespace
