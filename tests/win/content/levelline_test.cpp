// The line reader: significant lines, comments, over-long lines and upper-casing; the keyword
// matcher.
#include <cstring>

#include "content_fixture.h"

namespace
{
using contenttest::ContentTest;

class LevelLineTest : public ContentTest
{
  protected:
    // Every line the reader delivers from `text` with a buffer of `size` bytes.
    std::vector<std::string> Lines(const std::string& text, int size = 128, int upper = 0)
    {
        Write("lines.txt", text);
        SysFile f = ts->FileOpen("lines.txt", "rb");
        // Not an ASSERT: gtest's fatal macros return without a value, which a function returning a
        // vector cannot do.
        EXPECT_NE(f, nullptr);
        std::vector<std::string> out;
        // The 'x' filling gives the check after the loop its meaning: an empty string in buffer[0]
        // must have been written by the reader, even when it delivered no line.
        std::vector<char> buffer(size_t(size), 'x');
        while (Level_ParseLine(f, buffer.data(), size, upper)) out.push_back(buffer.data());
        EXPECT_EQ(buffer[0], '\0');
        ts->FileClose(f);
        return out;
    }
};

TEST_F(LevelLineTest, CommentAndBlankLinesOnlyGiveNothing)
{
    EXPECT_TRUE(Lines("\n   \n\t\n# one\n  \t# two\n\r\n#last").empty());
}

TEST_F(LevelLineTest, DeliversSignificantLinesWithBlanksAndCarriageReturnKept)
{
    // A '#' starts a comment only as the first non-blank character, so the one behind NAME x
    // stays. The last line counts without a newline.
    const auto lines = Lines("   # comment\nNAME x # not a comment\n\tRATE 4\r\nlast");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "NAME x # not a comment");
    EXPECT_EQ(lines[1], "\tRATE 4\r");
    EXPECT_EQ(lines[2], "last");
}

TEST_F(LevelLineTest, OverLongLinesAreCutWithAWarning)
{
    const std::string fits(15, 'a');
    EXPECT_EQ(Lines(fits + "\nnext\n", 16), (std::vector<std::string>{fits, "next"}));
    EXPECT_TRUE(ts.Lines(LogChannel::Warning).empty());
    // With 16 bytes, 15 characters fit beside the terminator. The 601 left over must be skipped up
    // to the newline, or they would come back as further lines before "next".
    const std::string longer(16 + 600, 'b');
    EXPECT_EQ(Lines(longer + "\nnext\n", 16),
              (std::vector<std::string>{longer.substr(0, 15), "next"}));
    EXPECT_TRUE(Logged(LogChannel::Warning,
                       "Level_ParseLine: Line length exceeded 15 characters, extra ignored\n"));
}

TEST_F(LevelLineTest, UpperCasesTheWholeLineWhenAsked)
{
    EXPECT_EQ(Lines("texture swoff.pcx\n", 128, 1), std::vector<std::string>{"TEXTURE SWOFF.PCX"});
}

TEST_F(LevelLineTest, TinyBuffersAndNoFileGiveNothing)
{
    char one[1] = {'x'};
    EXPECT_EQ(Level_ParseLine(nullptr, one, 1, 0), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_TRUE(Lines("abc\n", 1).empty());
}

TEST(LevelMatchKeywordTest, MatchesAfterBlanksExactlyOverTheKeyword)
{
    struct Case
    {
        const char* line;
        const char* keyword;
        int expected;
    } cases[] = {{"\t  RATE 4", "RATE", 1},    {"rate 4", "RATE", 0}, {"RAT", "RATE", 0},
                 {"TEXTURES 3", "TEXTURE", 1}, {"  STOP", "STOP", 1}, {"", "STOP", 0}};
    // The match is a case-sensitive prefix test: TEXTURES 3 also matches TEXTURE, so code telling
    // the two apart has to try the longer keyword first.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Level_MatchKeyword(c.line, c.keyword), c.expected);
    }
}
} // namespace
