// The Info module over the demo archive: the message table (the demo's, and tables with bad
// lines refused one by one), typed message arguments, the ten lines with their expiry and
// scrolling, the drawing and the saved block.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "test_paths.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/text.h"
#include "win/src/frontend/info.h"

namespace
{
// Runs the message module against a fake services object, with the demo archive supplying the real
// message table. Tests push typed arguments, post a message number and read the result back from
// the line list; a post uses up the whole argument queue, so no argument reaches a later message.
// Lines leave the list by scrolling when a post finds it full, or by expiry during a draw, and the
// clock moves only when a test advances it. The last test works without the fixture because it
// needs a module that has not been initialised.
class InfoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4096);
        ts.SetTime(1000);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        // A fatal failure inside a helper only returns from that helper, so the wrapper is needed
        // to stop SetUp here as well.
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Graph), TEST_MODULE(Text)}));
        ModuleDesc desc{};
        ASSERT_EQ(Info_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Info_SysStartup(), 0) << ts.AllLog();
    }
    void TearDown() override
    {
        Info_SysShutdown();
        Info_SysTerminate();
    }
    // A table file of the given lines, read in place of the demo's.
    int ReadOnly(const std::vector<std::string>& lines)
    {
        const std::string path = (TestFolder("info") / "table.msg").string();
        std::ofstream out(path);
        for (const std::string& l : lines) out << l << "\r\n";
        // Closing flushes the stream; otherwise the table reader could find the file empty or cut
        // short.
        out.close();
        // The first entry of a number wins, so the demo's own texts would hide those of the file
        // if they stayed in the table.
        Info_ClearTable();
        return Info_ReadTable(path.c_str());
    }
    std::string Line(int i) { return Info_GetLines()[i].text; }
    TestServices ts;
};

TEST_F(InfoTest, TheDemoTableHasTheFrontEndsTexts)
{
    char text[64] = "default";
    ASSERT_NE(Info_GetText(6030, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "Quit Dustrel?");
    EXPECT_EQ(Info_GetText(4321, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "Quit Dustrel?"); // an unknown number leaves the buffer
    // Nothing in the demo's own table is refused.
    EXPECT_EQ(ts.Log(LogChannel::Error).find("refused"), std::string::npos)
        << ts.Log(LogChannel::Error);
}

// Each bad line is refused on its own, with its number in the log; the others are kept.
TEST_F(InfoTest, BadLinesAreRefusedLineByLineAndTheRestKept)
{
    struct Case
    {
        std::string line;
        int result;
        int32_t id;
    };
    // The number decides which conversions a line may hold: 673 takes two numbers, so a %s or a
    // third %d is refused, while %% counts as no conversion. 810 takes one text, where a width of
    // -12 passes but * and 9999 do not.
    const std::vector<Case> cases = {
        {"6030 0: \"Quit?\"", INFO_LINE_KEPT, 6030},
        {"4242 0: \"no such message\"", INFO_LINE_UNKNOWN, 4242},
        {"673 0: \"Secrets %s of %d\"", INFO_LINE_CONVERSION, 673},
        {"673 0: \"Secrets %d of %d of %d\"", INFO_LINE_CONVERSION, 673},
        {"6031 0: \"Yes %n\"", INFO_LINE_CONVERSION, 6031},
        {"6031 0: \"Yes %f\"", INFO_LINE_CONVERSION, 6031},
        {"810 0: \"%*s is it\"", INFO_LINE_CONVERSION, 810},
        {"810 0: \"%9999s is it\"", INFO_LINE_CONVERSION, 810},
        {"6032 0: \"" + std::string(300, 'x') + "\"", INFO_LINE_TOO_LONG, 6032},
        {"673 0: \"Secrets: %d of %d (100%%)\"", INFO_LINE_KEPT, 673},
        {"810 0: \"%-12s is it\"", INFO_LINE_KEPT, 810},
        {"# a comment", INFO_LINE_SKIPPED, 0},
        {"", INFO_LINE_SKIPPED, 0},
        {"6040: \"one number\"", INFO_LINE_SKIPPED, 0},
        {"6040 0: \"no closing quote", INFO_LINE_SKIPPED, 0},
        {"6041 0: \"first\" \"second\"", INFO_LINE_KEPT, 6041},
        {"6041 0: \"later\"", INFO_LINE_KEPT, 6041},
    };
    // The conversions are still checked with the table empty, so the rules for a number do not
    // come from its demo text.
    Info_ClearTable();
    for (const Case& c : cases)
    {
        // Each case must see only its own errors, since a skipped or kept line is expected to log
        // nothing.
        ts.ClearLog();
        EXPECT_EQ(Info_AddTableLine(c.line.c_str()), c.result) << c.line;
        // Relies on the order of the result codes: kept and skipped lie below INFO_LINE_UNKNOWN,
        // the refusals at or above it.
        if (c.result >= INFO_LINE_UNKNOWN)
            EXPECT_NE(ts.Log(LogChannel::Error).find(std::to_string(c.id)), std::string::npos)
                << c.line;
        else
            EXPECT_EQ(ts.Log(LogChannel::Error), "") << c.line;
    }
    // The same lines as a file: the kept ones are read, the first of a number wins, and the
    // text ends at its closing quote.
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.line);
    // The result counts kept lines, not distinct numbers: 6030, 673, 810 and both lines of 6041
    // make 5.
    EXPECT_EQ(ReadOnly(lines), 5);
    char text[300];
    EXPECT_STREQ(Info_GetText(6030, text, sizeof(text)), "Quit?");
    EXPECT_STREQ(Info_GetText(673, text, sizeof(text)), "Secrets: %d of %d (100%%)");
    EXPECT_STREQ(Info_GetText(6041, text, sizeof(text)), "first");
    EXPECT_EQ(Info_GetText(6031, text, sizeof(text)), nullptr);
    EXPECT_EQ(Info_GetText(6032, text, sizeof(text)), nullptr);
    EXPECT_EQ(Info_GetText(4242, text, sizeof(text)), nullptr);
}

TEST_F(InfoTest, GetTextCutsToTheBuffer)
{
    // Six bytes hold five characters and the terminator, so the space after "Quit" is the last one
    // to fit.
    char text[6] = "?????";
    EXPECT_STREQ(Info_GetText(6030, text, sizeof(text)), "Quit ");
}

// Arguments keep their kind: a number is never read as a text nor a text as a number, and a
// missing one gives an empty text or 0.
TEST_F(InfoTest, ArgumentsAreTypedAndMissingOnesAreEmpty)
{
    struct Case
    {
        std::vector<std::string> texts; // pushed as texts
        std::vector<int32_t> numbers;   // then these as numbers
        int32_t id;
        const char* shown;
    };
    const Case cases[] = {
        {{}, {3, 7}, 673, "Secrets: 3 of 7"},
        {{"Ann"}, {}, 810, "Ann is it!"},
        {{}, {5}, 810, " is it!"},                // a number where a name is taken
        {{"a", "b"}, {}, 673, "Secrets: 0 of 0"}, // texts where numbers are taken
        {{}, {}, 673, "Secrets: 0 of 0"},
        {{}, {1, 2, 3, 4, 5, 6}, 673, "Secrets: 1 of 2"},
        {{"Bo", "Cy"}, {}, 801, "Bo Cy"},
    };
    // Seven posts fit in the ten lines and nothing is drawn, so case i stays on line i. The case
    // with six numbers is followed by another, which would show any leftovers.
    for (const Case& c : cases)
    {
        for (const std::string& t : c.texts) Info_PushArgText(t.c_str());
        for (int32_t n : c.numbers) Info_PushArg(n);
        Info_PostMessage(c.id);
    }
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Line(int(i)), cases[i].shown) << i;
}

TEST_F(InfoTest, SixArgumentsDropTheSixthAndFormatsStaySafe)
{
    const InfoArgKind kinds[5] = {InfoArgKind::Number, InfoArgKind::Number, InfoArgKind::Number,
                                  InfoArgKind::Number, InfoArgKind::Number};
    const int32_t numbers[5] = {1, 2, 3, 4, 5};
    const char* texts[5] = {};
    char out[64];
    Info_Format("%d %d %d %d %d %d", kinds, numbers, texts, 5, out, sizeof(out));
    EXPECT_STREQ(out, "1 2 3 4 5 0");
    // The arguments go in order: 1 to %x, 2 to %5d, 3 to %-3d and 4 to %c, which gives the
    // character \x04. %p and the lone % at the end are copied as they stand.
    Info_Format("%x|%5d|%-3d|%c|%p|%", kinds, numbers, texts, 5, out, sizeof(out));
    EXPECT_STREQ(out, "1|    2|3  |\x04|%p|%");
    // The first argument is a number, so %s gives an empty text instead of using the null pointer
    // in texts.
    Info_Format("%s", kinds, numbers, texts, 5, out, 4);
    EXPECT_STREQ(out, "");
    Info_Format("abcdefgh", kinds, numbers, texts, 5, out, 4);
    EXPECT_STREQ(out, "abc");
}

TEST_F(InfoTest, AnUnknownPostEmptiesTheQueue)
{
    Info_PushArg(1);
    Info_PushArg(2);
    Info_PushArg(3);
    Info_PostMessage(4321);
    EXPECT_EQ(Line(0), "");
    Info_PostMessage(673);
    EXPECT_EQ(Line(0), "Secrets: 0 of 0");
}

TEST_F(InfoTest, APickupsCountReachesItsLineOnlyWhenItHasOne)
{
    // The last argument tells whether the count is pushed at all: with 1 the 5 fills the first %d,
    // with 0 both fall back to 0.
    Info_PostMessageArg(673, 5, 1);
    EXPECT_EQ(Line(0), "Secrets: 5 of 0");
    Info_PostMessageArg(673, 5, 0);
    EXPECT_EQ(Line(1), "Secrets: 0 of 0");
}

TEST_F(InfoTest, ReadyTextIsShownAsItStands)
{
    Info_PushArg(9);
    Info_PostText("100%s %d done", 3);
    Info_PostText(nullptr, 3);
    Info_PostMessage(673);
    EXPECT_EQ(Line(0), "100%s %d done");
    EXPECT_EQ(Info_GetLines()[0].tag, 3);
    EXPECT_EQ(Line(1), "Secrets: 0 of 0"); // the null post emptied the queue too
    Info_PostTextStyled(std::string(400, 'w').c_str(), 1, 14);
    // A line holds at most 255 characters; the rest of the 400 is cut.
    EXPECT_EQ(Line(2).size(), 255u);
    EXPECT_EQ(Info_GetLines()[2].colour, 14u);
}

TEST_F(InfoTest, ElevenPostsScrollTheFirstOut)
{
    GraphBitmap frame{};
    ASSERT_EQ(Graph_CreateBitmap(640, 200, &frame), 0);
    const GraphRect screen{0, 0, 640, 200}, view{0, 0, 640, 200};
    Info_DrawMessages(&frame, &screen, &view);
    Info_DrawMessages(&frame, &screen, &view);
    EXPECT_EQ(Info_GetRepaintCount(), 0);
    for (int i = 0; i < 11; ++i)
    {
        Info_PushArg(i);
        Info_PushArg(0);
        Info_PostMessage(673);
    }
    // The posts count from 0 to 10, so with ten lines the one showing 0 is gone and 1 has moved to
    // the top.
    EXPECT_EQ(Line(0), "Secrets: 1 of 0");
    EXPECT_EQ(Line(9), "Secrets: 10 of 0");
    // The repaint count stands at 2 however many messages came in; it does not grow by 2 with each
    // post.
    EXPECT_EQ(Info_GetRepaintCount(), 2);
    Graph_FreeBitmap(&frame);
}

TEST_F(InfoTest, LinesExpireInOrderOnlyWhenDrawn)
{
    GraphBitmap frame{};
    ASSERT_EQ(Graph_CreateBitmap(640, 200, &frame), 0);
    const GraphRect screen{0, 0, 640, 200}, view{0, 0, 640, 200};
    Info_PostMessage(6030);
    ts.AdvanceTime(1);
    Info_PostMessage(6031);
    ts.AdvanceTime(5000); // the first is due, but nothing was drawn
    EXPECT_EQ(Line(0), "Quit Dustrel?");
    Info_DrawMessages(&frame, &screen, &view); // 5001 after the first, 5000 after the second
    EXPECT_EQ(Line(0), "Yes, quit");
    EXPECT_EQ(Line(1), "");
    ts.AdvanceTime(1);
    // One tick later the second line is at 5001 too, and the 3D variant of the draw expires it in
    // the same way.
    Info_DrawMessages3D(&frame, &screen, &view);
    EXPECT_EQ(Line(0), "");
    Graph_FreeBitmap(&frame);
}

// The line is drawn in its colour at the top left, four pixels in.
TEST_F(InfoTest, ALineIsDrawnInItsColour)
{
    GraphBitmap frame{};
    ASSERT_EQ(Graph_CreateBitmap(640, 200, &frame), 0);
    // With the background at 0, each nonzero pixel found below was put there by the draw.
    Graph_ClearBitmap(&frame, nullptr, 0);
    const GraphRect screen{0, 0, 640, 200}, view{0, 0, 640, 200};
    Info_PostMessage(303);
    Info_DrawMessages(&frame, &screen, &view);
    const auto* px = static_cast<const uint8_t*>(frame.pixels);
    int ink = 0, other = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 640; ++x)
        {
            // The index assumes one byte a pixel and rows that follow each other without padding.
            const uint8_t p = px[y * frame.width + x];
            if (p == INFO_COLOUR)
            {
                ++ink;
                EXPECT_GE(x, 4);
            }
            if (p != 0 && p != INFO_COLOUR) ++other;
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(other, 0);
    Graph_FreeBitmap(&frame);
}

TEST_F(InfoTest, RestoreClearsTheLinesAndRefusesAnotherBlock)
{
    // The stream is shared by its static functions, so bytes left by another test would spoil the
    // size check.
    TestSaveStream::Clear();
    ASSERT_EQ(Info_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), "IfoB", 4), 0);
    Info_PostMessage(6030);
    TestSaveStream::Rewind();
    ASSERT_EQ(Info_SysRestore(TestSaveStream::Read), 0);
    // The message was posted after the save, and the restore removes it.
    EXPECT_EQ(Line(0), "");
    Info_PostMessage(6030);
    // Spoils the first byte of the block's "IfoB" mark; the restore must then return 1 and leave
    // the posted line alone.
    TestSaveStream::Bytes()[0] = 'X';
    TestSaveStream::Rewind();
    EXPECT_EQ(Info_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(Line(0), "Quit Dustrel?");
}

TEST(InfoLifecycle, MisuseIsReported)
{
    TestServices ts;
    ModuleDesc desc{};
    ASSERT_EQ(Info_SysStartup(), 1); // no services yet
    ASSERT_EQ(Info_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(Info_SysInitialize(ts, &desc), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Attempt to reinitialize Info system"),
              std::string::npos);
    // The module is initialised but was never started, so the shutdown has nothing to stop and
    // logs an error.
    Info_SysShutdown();
    EXPECT_NE(ts.Log(LogChannel::Error).find("Attempt to shutdown stopped Info module"),
              std::string::npos);
    Info_SysTerminate();
    // The first call ends the module; the second finds it no longer initialised, yet its error
    // still reaches the log of ts.
    Info_SysTerminate();
    EXPECT_NE(ts.Log(LogChannel::Error).find("Attempt to terminate non-initialized Info module"),
              std::string::npos);
}
} // namespace
