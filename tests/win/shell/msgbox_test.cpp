/*
 * Checks the shell's message boxes without opening any: the host runs headless, records each box
 * and answers it from a script or with a default. The fixture installs hooks that each add a
 * letter to one shared string, so a test can see which hooks ran around a box and in what order. A
 * small string loader supplies the resource texts, and a store file belonging to this process
 * holds the registry values that can override them. The last two tests work without the fixture,
 * as one ends its process and the other changes the environment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "test_services.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"

namespace
{
// A notice leaves "RT" here and a question "PRTU"; SetUp empties it, so a test sees only its own
// boxes.
std::string calls;
void Release()
{
    calls += "R";
}
void Retake()
{
    calls += "T";
}
void PauseInput()
{
    calls += "P";
}
void ResumeInput()
{
    calls += "U";
}
void CloseDisplay()
{
    calls += "C";
}

// Returns the length of the text, so an unknown id gives 0 and an empty buffer. Id 0 has a text of
// its own to show what a text id without digits turns into.
int Strings(uint32_t id, char* buffer, int size)
{
    const char* text = id == 1000   ? "Dustrel"
                       : id == 6110 ? "Resource text"
                       : id == 0    ? "Zero"
                                    : "";
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return static_cast<int>(strlen(buffer));
}

class MessageBoxTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's store.
        store = std::filesystem::temp_directory_path() /
                ("dustrel_box_" + std::to_string(getpid()) + ".txt");
        Host_RegSetStorePath(store.c_str());
        Host_SetBoxHeadless(1);
        Host_BoxHistoryClear();
        Host_BoxScriptClear();
        Platform_SetStringLoader(Strings);
        // Static, so the pointer handed over stays good after SetUp returns.
        static const PlatformBoxHooks hooks{Release, Retake, PauseInput, ResumeInput, CloseDisplay};
        Platform_SetBoxHooks(&hooks);
        calls.clear();
    }
    void TearDown() override
    {
        Platform_SetBoxHooks(nullptr);
        Platform_SetStringLoader(nullptr);
        Host_RegSetStorePath(nullptr);
        std::filesystem::remove(store);
        std::filesystem::remove(store.string() + ".lock");
    }
    // Call it only after a box has been shown: back() on an empty history is undefined.
    const HostBoxRecord& Last() { return Host_BoxHistory().back(); }
    TestServices ts;
    std::filesystem::path store;
};
} // namespace

TEST_F(MessageBoxTest, NoticeIsTitledLoggedAndAnsweredWithoutWaiting)
{
    Platform_MessageBox("Unable to open %s!", "keytable.lst");
    ASSERT_EQ(Host_BoxHistory().size(), 1u);
    EXPECT_EQ(Last().title, "Dustrel");
    EXPECT_EQ(Last().text, "Unable to open keytable.lst!");
    EXPECT_EQ(Last().buttons, HostBoxButtons::Ok);
    EXPECT_EQ(ts.Log(LogChannel::Warning), "MessageBox: Unable to open keytable.lst!\n");
    EXPECT_EQ(calls, "RT");
}

TEST_F(MessageBoxTest, ConfirmAnswersFromScriptAndBracketsInputOnce)
{
    // Cancel is answered with 1; OK, which is also the default, with 0.
    Host_BoxScriptPush(HostBoxAnswer::Cancel);
    Host_BoxScriptPush(HostBoxAnswer::Yes); // cannot be an OK/Cancel answer: the default
    EXPECT_EQ(Platform_ConfirmBox("Quit %d?", 1), 1);
    // Input is paused outside the release of the screen and resumed after the retake, each once.
    EXPECT_EQ(calls, "PRTU");
    EXPECT_EQ(Platform_ConfirmBox("Again?"), 0);
    EXPECT_EQ(Platform_ConfirmBox("Default?"), 0);
    EXPECT_EQ(Host_BoxHistory()[0].buttons, HostBoxButtons::OkCancel);
    EXPECT_EQ(Host_BoxHistory()[0].text, "Quit 1?");
}

TEST_F(MessageBoxTest, TextIdsUseResourceUnlessLocalCodeOverrides)
{
    struct Case
    {
        const char* format;
        const char* localCode; // value stored as "Local Code #<id>", or null
        const char* shown;
    };
    // An id counts only when the ampersand opens the text, so the last case is shown unchanged.
    const Case cases[] = {
        {"&6110", nullptr, "Resource text"},
        {"&6110", "Texte local", "Texte local"},
        {"&abc", nullptr, "Zero"},   // non-digits are id 0
        {"&7777", nullptr, "&7777"}, // neither resource nor override: the id text stays
        {"plain &6110", nullptr, "plain &6110"},
    };
    for (const Case& c : cases)
    {
        Platform_SetRegValue(PLATFORM_REG_V11, "Translation Codes", nullptr, nullptr);
        if (c.localCode)
        {
            ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_V11, "Translation Codes",
                                           "Local Code #6110", c.localCode),
                      0);
        }
        Platform_ConfirmBox(c.format);
        EXPECT_EQ(Last().text, c.shown) << c.format;
    }
    // The log carries the text as shown, not the id that was passed in.
    EXPECT_NE(ts.Log(LogChannel::Warning).find("MessageBox: Texte local\n"), std::string::npos);
}

TEST_F(MessageBoxTest, SafeModeQuestionIsYesNo)
{
    // With nothing in the script the answer is 0; a scripted No gives 1.
    EXPECT_EQ(Platform_AskSafeMode(), 0);
    EXPECT_EQ(Last().buttons, HostBoxButtons::YesNo);
    EXPECT_EQ(Last().text, "Dustrel has detected that the last execution didn't exit cleanly.\n\n"
                           "Do you wish to start Dustrel in 'safe' mode?");
    Host_BoxScriptPush(HostBoxAnswer::No);
    EXPECT_EQ(Platform_AskSafeMode(), 1);
}

TEST_F(MessageBoxTest, LongTextIsCutToTheBoxBuffer)
{
    std::string longText(400, 'x');
    Platform_MessageBox("%s", longText.c_str());
    // 299 characters and the ending zero make 300 bytes.
    EXPECT_EQ(Last().text, std::string(299, 'x'));
}

TEST(MessageBoxDeathTest, FatalExitShowsTextAndEndsWithFailureStatus)
{
    Host_SetBoxHeadless(1);
    // The exit happens in a child process that the death test starts, and the message is looked
    // for in that child's error output.
    EXPECT_EXIT(Platform_FatalExit("Out of %s", "memory"),
                ::testing::ExitedWithCode(PLATFORM_FATAL_EXIT_STATUS), "Out of memory");
}

TEST(MessageBoxHostTest, HeadlessChoiceFollowsEnvironment)
{
    // Each step builds on the environment the last one left. A setting of "0" does not force a
    // window: the dummy driver or a missing display still means headless. A setting of "1" wins
    // even with a display present.
    Host_SetBoxHeadless(-1);
    setenv("DUSTREL_HEADLESS", "0", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_TRUE(Host_BoxHeadless());
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(Host_BoxHeadless());
    setenv("DISPLAY", ":0", 1);
    EXPECT_FALSE(Host_BoxHeadless());
    setenv("DUSTREL_HEADLESS", "1", 1);
    EXPECT_TRUE(Host_BoxHeadless());
}
