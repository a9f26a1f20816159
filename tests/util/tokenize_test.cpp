/*
 * Checks that a text file and the token file made from it yield the same records, checksum and end
 * status under one grammar. The fixture writes an input into a temporary directory, Tokenize
 * converts it, and Read opens either form through the same stream calls and flattens it into
 * strings that compare easily. On a stream, the next id is peeked, then that token is fetched or
 * skipped, and the status is taken before the stream is ended. Log texts are compared too, so the
 * tests rely on the log being emptied at known points.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/tokenize.h"

namespace fs = std::filesystem;

namespace
{
// This code seeds the checksum and stands in the header of a token file, where opening compares it
// with the parser asked for.
constexpr uint32_t PARSER = FourCC_Code("TSTG");

// The ids are written into token files and added into the checksum, so changing a number also
// changes the expected bytes and the sums below. Rows refer to each other by them as well.
enum Tok
{
    T_LEVEL = 10,
    T_TITLE = 11,
    T_NAME = 20,
    T_POS = 21,
    T_SCALE = 22,
    T_END = 30,
    T_ERROR = 99,
    T_STOP = 100,
};

// LEVEL must come first, since a mismatch there is a syntax error, while a missing TITLE only
// moves on to the next row. The jump then enters the item rows, passing over the IGNORE row. A
// matched item goes back to T_NAME, so NAME, POS and SCALE lines may come in any order and number.
// A line that fits none of them falls through to END, and from there to the error row. The fourth
// field is the fewest values a line must give: POS accepts two of its three, GRAMMAR_ALL demands
// all.
const GrammarEntry kGrammar[] = {
    {T_LEVEL, GRAMMAR_KEYWORD, GRAMMAR_SYNTAX_ERROR, GRAMMAR_ALL, "LEVEL %s %d"},
    {T_TITLE, GRAMMAR_KEYWORD, GRAMMAR_NEXT, GRAMMAR_ALL, "  TITLE %s"},
    {0, GRAMMAR_JUMP, T_NAME, 0, ""},
    {0, GRAMMAR_IGNORE, 0, 0, ""},
    {T_NAME, GRAMMAR_ITEM, T_NAME, GRAMMAR_ALL, "NAME: %s ID: %x X: %f"},
    {T_POS, GRAMMAR_ITEM, T_NAME, 2, "POS %d %d %d"},
    {T_SCALE, GRAMMAR_ITEM, T_NAME, GRAMMAR_ALL, "SCALE %lf FLAG %c COUNT %hd"},
    {T_END, GRAMMAR_KEYWORD, T_ERROR, GRAMMAR_ALL, "END"},
    {T_ERROR, GRAMMAR_ERROR, 0, 0, "Unexpected line"},
    {T_STOP, GRAMMAR_END, 0, 0, ""},
};

std::string DataFile(const char* name)
{
    return std::string(DUSTREL_TEST_DATA) + "/tokenize/" + name;
}

class TokenizeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X letters, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/toktestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp = pattern;
        ModuleDesc d{};
        ASSERT_EQ(Tokenize_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Tokenize_RegisterParser(PARSER, kGrammar, std::size(kGrammar)), 0);
        // Setup messages are dropped here so that a test can compare a whole log channel.
        ts.ClearLog();
    }
    void TearDown() override { fs::remove_all(tmp); }

    std::string Write(const char* name, const std::string& bytes)
    {
        std::string path = (tmp / name).string();
        // The temporary stream dies at the end of this statement, which flushes and closes the
        // file before its path is returned. Binary mode and the explicit length keep NUL bytes and
        // line ends as given.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    // Returns the input path with ".tok" added, even when the conversion fails. A test that cares
    // passes result, which receives 0 for success and 1 for a syntax error.
    std::string Tokenize(const std::string& textPath, int* result = nullptr)
    {
        std::string out = textPath + ".tok";
        SysFile in = ts->FileOpen(textPath.c_str(), "r");
        SysFile tok = ts->FileOpen(out.c_str(), "wb");
        int r = Tokenize_TokenizeFile(PARSER, in, tok);
        if (result) *result = r;
        ts->FileClose(in);
        ts->FileClose(tok);
        return out;
    }

    // If the stream does not open, opened stays false and status stays -1.
    struct Reading
    {
        std::vector<std::string> tokens;
        uint32_t checksum = 0;
        int status = -1;
        bool opened = false;
    };
    // Reads every token, describing each with its decoded values.
    Reading Read(const std::string& path)
    {
        Reading out;
        SysFile f = ts->FileOpen(path.c_str(), "rb");
        TokenStream* s = Tokenize_BeginParsing(f, PARSER);
        // A refused stream leaves the file with the caller, so it is closed on this path too.
        if (!s)
        {
            ts->FileClose(f);
            return out;
        }
        out.opened = true;
        char text[256];
        char buf[512];
        int32_t id;
        // Peeking does not consume, so each branch has to fetch or skip the token, or the loop
        // would see the same id again. The id is -1 both at the end of input and after an error;
        // only the status tells them apart.
        while ((id = Tokenize_PeekToken(s)) != -1)
        {
            int n = -1;
            switch (id)
            {
                case T_LEVEL:
                {
                    int32_t d = -1;
                    // The targets follow the row's conversions in order and size: a char buffer
                    // for %s, int32_t for %d and %x, float for %f, double for %lf, int16_t for
                    // %hd. The result is the number of values stored.
                    n = Tokenize_GetToken(s, T_LEVEL, text, &d);
                    snprintf(buf, sizeof(buf), "LEVEL %d %s %d", n, text, d);
                    break;
                }
                case T_TITLE:
                    n = Tokenize_GetToken(s, T_TITLE, text);
                    // The whole length is printed but only 20 characters of text, so a long title
                    // shows where it was cut while the expected string stays short.
                    snprintf(buf, sizeof(buf), "TITLE %d %zu %.20s", n, strlen(text), text);
                    break;
                case T_NAME:
                {
                    int32_t x = 0;
                    float f = 0;
                    n = Tokenize_GetToken(s, T_NAME, text, &x, &f);
                    snprintf(buf, sizeof(buf), "NAME %d %s %x %g", n, text, x, f);
                    break;
                }
                case T_POS:
                {
                    // A value the line did not give keeps its -1, so a POS line with only 4 and 5
                    // reads back as "POS 2 4 5 -1".
                    int32_t p[3] = {-1, -1, -1};
                    n = Tokenize_GetToken(s, T_POS, &p[0], &p[1], &p[2]);
                    snprintf(buf, sizeof(buf), "POS %d %d %d %d", n, p[0], p[1], p[2]);
                    break;
                }
                case T_SCALE:
                {
                    double d = 0;
                    char c = 0;
                    int16_t h = 0;
                    n = Tokenize_GetToken(s, T_SCALE, &d, &c, &h);
                    snprintf(buf, sizeof(buf), "SCALE %d %g %c %d", n, d, c, h);
                    break;
                }
                case T_END:
                    n = Tokenize_GetToken(s, T_END);
                    snprintf(buf, sizeof(buf), "END %d", n);
                    break;
                default:
                    snprintf(buf, sizeof(buf), "?%d", id);
                    Tokenize_SkipToken(s);
            }
            out.tokens.push_back(buf);
        }
        // The status is taken while the stream still exists; ending it then hands out the
        // checksum.
        out.status = Tokenize_GetStatus(s);
        Tokenize_EndParsing(s, &out.checksum);
        ts->FileClose(f);
        return out;
    }

    TestServices ts;
    fs::path tmp;
};
} // namespace

TEST_F(TokenizeTest, TextAndTokenFormGiveTheSameRecordsAndChecksum)
{
    int result = -1;
    std::string tok = Tokenize(DataFile("level.txt"), &result);
    EXPECT_EQ(result, 0);
    Reading text = Read(DataFile("level.txt"));
    Reading bin = Read(tok);
    // The number after each name is the count of values fetched, hence 0 for END and 2 for the
    // short POS line.
    const std::vector<std::string> want = {
        "LEVEL 2 demo 3", "TITLE 1 10 First_Hall", "NAME 3 door 1f 2.5",   "POS 3 1 2 3",
        "POS 2 4 5 -1",   "SCALE 3 1.25 y -7",     "NAME 3 lamp ff -0.25", "END 0"};
    EXPECT_EQ(text.tokens, want);
    EXPECT_EQ(bin.tokens, want);
    EXPECT_EQ(text.status, TOKENIZE_OK);
    EXPECT_EQ(bin.status, TOKENIZE_OK);
    EXPECT_EQ(text.checksum, bin.checksum);

    // The checksum by hand: the id, then each token id and argument term.
    uint32_t sum = PARSER;
    // Strings add character by character and integers add their value, so this line adds 10 + 421
    // + 3 = 434.
    sum += 10 + ('d' + 'e' + 'm' + 'o') + 3;
    sum += 11 + ('F' + 'i' + 'r' + 's' + 't' + '_' + 'H' + 'a' + 'l' + 'l');
    sum += 20 + ('d' + 'o' + 'o' + 'r') + 0x1f + 250;
    sum += 21 + 1 + 2 + 3;
    // The absent third value adds nothing, not even the -1 seen in the record.
    sum += 21 + 4 + 5;
    // Fractions count in hundredths, 1.25 giving 125. Negative terms wrap in 32 bits: adding
    // uint32_t(-7) is the same as subtracting 7.
    sum += 22 + 125 + 'y' + uint32_t(-7);
    // The term for -0.25 is -24, not -25. Adding one half to -25 and cutting toward zero gives
    // -24; the same steps take 250.5 to 250 for the 2.5 above.
    sum += 20 + ('l' + 'a' + 'm' + 'p') + 0xff + uint32_t(-24);
    sum += 30;
    EXPECT_EQ(text.checksum, sum);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Tokenize_EndParsing: Checksum = "),
              std::string::npos);
}

TEST_F(TokenizeTest, TokenFileBytes)
{
    std::string tok = Tokenize(Write("two.txt", "LEVEL a 1\nEND\n"));
    std::ifstream in(tok, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four zero bytes and the parser's letters form the header. Each record is a 4-byte id with
    // the low byte first, a one-byte value count, then the values: "a" with its NUL, and 1 as four
    // bytes. END has a count of 0 and nothing after it.
    const unsigned char want[] = {0, 0,   0, 0, 'T', 'S', 'T', 'G', 10, 0, 0, 0,
                                  2, 'a', 0, 1, 0,   0,   0,   30,  0,  0, 0, 0};
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(want), sizeof(want)));
}

TEST_F(TokenizeTest, LineMatchingRules)
{
    // A long word is cut to the string bound; a line with too few POS values still counts.
    std::string longWord(400, 'w');
    // Of the 400 letters 255 come back, which with the terminator exactly fills the 256-byte
    // buffer in Read.
    Reading r = Read(Write("a.txt", "LEVEL x 1\nTITLE " + longWord + "\nPOS 7 8\nEND\n"));
    EXPECT_EQ(r.tokens, (std::vector<std::string>{"LEVEL 2 x 1", "TITLE 1 255 wwwwwwwwwwwwwwwwwwww",
                                                  "POS 2 7 8 -1", "END 0"}));
    // Below the limit of POS: no row takes it, and END's follow reports it.
    r = Read(Write("b.txt", "LEVEL x 1\nPOS 7\nEND\n"));
    EXPECT_EQ(r.tokens, (std::vector<std::string>{"LEVEL 2 x 1"}));
    EXPECT_EQ(r.status, TOKENIZE_SYNTAX_ERROR);
    // The report names END as expected because that was the last row tried. The whole channel is
    // compared, so this also shows that the first reading logged no error.
    EXPECT_EQ(ts.Log(LogChannel::Error), "Tokenize_TokenizeFile: Unexpected line\n"
                                         "     Offening line: POS 7\n"
                                         "     Was expecting: END\n");
}

TEST_F(TokenizeTest, SyntaxErrorIsAnErrorNotAnEnd)
{
    std::string path = Write("bad.txt", "TITLE nothing_first\nLEVEL x 1\n");
    Reading r = Read(path);
    // The valid LEVEL line after the bad one is not reached: reading stops at the first error.
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_EQ(r.status, TOKENIZE_SYNTAX_ERROR);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Tokenize_TokenizeFile: Syntax error\n"
                                         "     Offening line: TITLE nothing_first\n"
                                         "     Was expecting: LEVEL %s %d\n");
    int result = 0;
    Tokenize(path, &result);
    EXPECT_EQ(result, 1);
}

TEST_F(TokenizeTest, KeywordOnlyLinesAndSuppressedConversions)
{
    // A limit of 0 lets the bare word NAME match without its string. In the second row %*d reads a
    // number without storing or counting it, so "5 6" yields the single value 6.
    const GrammarEntry g0[] = {{1, GRAMMAR_KEYWORD, GRAMMAR_SYNTAX_ERROR, 0, "NAME %s"},
                               {2, GRAMMAR_ITEM, 2, GRAMMAR_ALL, "%*d %d"}};
    // The same NAME row, but with every value demanded, so the bare word is a syntax error.
    const GrammarEntry g1[] = {{1, GRAMMAR_KEYWORD, GRAMMAR_SYNTAX_ERROR, GRAMMAR_ALL, "NAME %s"}};
    ASSERT_EQ(Tokenize_RegisterParser(FourCC_Code("KW00"), g0, 2), 0);
    ASSERT_EQ(Tokenize_RegisterParser(FourCC_Code("KW01"), g1, 1), 0);
    std::string path = Write("kw.txt", "NAME\n5 6\n");
    SysFile f = ts->FileOpen(path.c_str(), "rb");
    TokenStream* s = Tokenize_BeginParsing(f, FourCC_Code("KW00"));
    char text[256] = "unset";
    EXPECT_EQ(Tokenize_PeekToken(s), 1);
    EXPECT_EQ(Tokenize_GetToken(s, 2, nullptr), 0); // another id: not consumed
    EXPECT_EQ(Tokenize_PeekToken(s), 1);
    // With no value on the line the count is 0 and the buffer is left untouched.
    EXPECT_EQ(Tokenize_GetToken(s, 1, text), 0);
    EXPECT_STREQ(text, "unset");
    int32_t v = 0;
    // Peeking at the data returns the values but leaves the token in place, so the fetch below
    // gets it again.
    EXPECT_EQ(Tokenize_PeekTokenData(s, 2, &v), 1);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(Tokenize_GetToken(s, 2, &v), 1);
    EXPECT_EQ(Tokenize_PeekToken(s), -1);
    Tokenize_EndParsing(s, nullptr);
    ts->FileClose(f);

    f = ts->FileOpen(path.c_str(), "rb");
    s = Tokenize_BeginParsing(f, FourCC_Code("KW01"));
    EXPECT_EQ(Tokenize_PeekToken(s), -1);
    EXPECT_EQ(Tokenize_GetStatus(s), TOKENIZE_SYNTAX_ERROR);
    Tokenize_EndParsing(s, nullptr);
    ts->FileClose(f);
    EXPECT_EQ(Tokenize_UnregisterParser(FourCC_Code("KW01")), 0);
    EXPECT_EQ(Tokenize_UnregisterParser(FourCC_Code("KW01")), 1);
}

TEST_F(TokenizeTest, StreamOpeningChecks)
{
    std::string tok = Tokenize(Write("two.txt", "LEVEL a 1\nEND\n"));
    SysFile f = ts->FileOpen(tok.c_str(), "rb");
    // Refusing a token file of another parser puts the position back to 0, so the caller can still
    // use the file from its start.
    EXPECT_EQ(Tokenize_BeginParsing(f, FourCC_Code("OTHR")), nullptr);
    EXPECT_EQ(ts->FileTell(f), 0);
    ts->FileClose(f);
    // The length is passed because the literal begins with NULs, at which a plain conversion would
    // stop. Six bytes end inside the 8-byte header.
    f = ts->FileOpen(Write("short.tok", std::string("\0\0\0\0TS", 6)).c_str(), "rb");
    EXPECT_EQ(Tokenize_BeginParsing(f, PARSER), nullptr);
    ts->FileClose(f);
    f = ts->FileOpen(Write("e.txt", "").c_str(), "rb");
    EXPECT_EQ(Tokenize_BeginParsing(f, PARSER), nullptr);
    ts->FileClose(f);
    f = ts->FileOpen(Write("t.txt", "LEVEL a 1\n").c_str(), "rb");
    EXPECT_EQ(Tokenize_BeginParsing(f, FourCC_Code("NONE")), nullptr);
    ts->FileClose(f);
    // One warning for each refused opening, in order: wrong parser, short header, empty file,
    // unregistered parser. 4E4F4E45 is "NONE" in hexadecimal character codes.
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Tokenize_BeginParsing: Token file is the wrong format!\n"
              "Tokenize_BeginParsing: Premature EOF\n"
              "Tokenize_BeginParsing: Premature EOF\n"
              "Tokenize_BeginParsing: No parser registered for 4E4F4E45!\n");
    EXPECT_EQ(Tokenize_TokenizeFile(FourCC_Code("NONE"), nullptr, nullptr), 1);
}

TEST_F(TokenizeTest, DamagedTokenFilesAreRefused)
{
    const std::string head("\0\0\0\0TSTG", 8);
    // The literal is split because "a" is a hexadecimal digit and would otherwise join the \x02
    // escape.
    const std::string level = std::string("\x0A\0\0\0\x02"
                                          "a\0\x01\0\0\0",
                                          12);
    struct Case
    {
        const char* what;
        std::string records;
        // The number of intact records ahead of the damage, which must still be delivered.
        size_t tokensBefore;
    };
    // Damage in the first record leaves no token at all: a LEVEL with two of its integer's four
    // bytes, with a count of 5 for two conversions, or with a count of 1 where the row demands
    // both.
    const Case cases[] = {
        {"truncated last record", level + std::string("\x1E\0\0", 3), 1},
        {"truncated integer",
         std::string("\x0A\0\0\0\x02"
                     "a\0\x01\0",
                     9),
         0},
        {"more arguments than the row",
         std::string("\x0A\0\0\0\x05"
                     "a\0\x01\0\0\0",
                     12),
         0},
        {"fewer than the limit",
         std::string("\x0A\0\0\0\x01"
                     "a\0",
                     7),
         0},
        {"string without end",
         level + std::string("\x0B\0\0\0\x01"
                             "abc",
                             8),
         1},
        {"string too long",
         level + std::string("\x0B\0\0\0\x01", 5) + std::string(300, 'z') + std::string(1, '\0'),
         1},
        {"unknown token", level + std::string("\x07\0\0\0\x00", 5), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ts.ClearLog();
        Reading r = Read(Write("bad.tok", head + c.records));
        // The header is valid in these cases, so opening must succeed and the damage must show
        // only while reading.
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.tokens.size(), c.tokensBefore);
        EXPECT_EQ(r.status, TOKENIZE_BAD_RECORD);
        EXPECT_FALSE(ts.Log(LogChannel::Error).empty());
    }
    // Only the header: a clean, empty end.
    Reading r = Read(Write("empty.tok", head));
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_EQ(r.status, TOKENIZE_OK);
}

TEST_F(TokenizeTest, LargeTokenFilesReadAcrossBufferFills)
{
    std::string text;
    text = "LEVEL big 9\n";
    // About 16,000 bytes of text; the growing item numbers vary the record length. With LEVEL and
    // END this makes 602 records.
    for (int i = 0; i < 600; ++i) text += "NAME: item" + std::to_string(i) + " ID: 1 X: 1.5\n";
    text += "END\n";
    std::string path = Write("big.txt", text);
    Reading a = Read(path);
    Reading b = Read(Tokenize(path));
    EXPECT_EQ(a.tokens.size(), 602u);
    EXPECT_EQ(a.tokens, b.tokens);
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_EQ(b.status, TOKENIZE_OK);
}

TEST_F(TokenizeTest, ReadsThroughArchiveMembers)
{
    ModuleDesc d{};
    ASSERT_EQ(Res_SysInitialize(ts, &d), 0);
    ASSERT_EQ(Res_SysStartup(), 0);
    // From here FileOpen also finds members of opened archives, which lets Read take bare member
    // names below.
    Res_InstallFileServices(ts);
    fs::create_directory(tmp / "in");
    fs::copy_file(DataFile("level.txt"), tmp / "in" / "LEVEL.TXT");
    std::string tok = Tokenize((tmp / "in" / "LEVEL.TXT").string());
    // Tokenize leaves LEVEL.TXT.tok; the rename gives the member the name it is read by. Members
    // are stored in upper case and asked for in lower case, so the lookup must ignore case.
    fs::rename(tok, tmp / "in" / "LEVEL.TOK");
    std::string archive = (tmp / "lev.vlt").string();
    ASSERT_EQ(std::system((std::string(DUSTREL_BIN_DIR) + "/vltpack -o " + archive + " " +
                           (tmp / "in").string() + " >/dev/null")
                              .c_str()),
              0);
    ASSERT_NE(res_FileOpen(archive.c_str()), nullptr);
    Reading text = Read("level.txt");
    Reading bin = Read("level.tok");
    // A fixed count keeps two empty readings from passing as equal.
    EXPECT_EQ(text.tokens.size(), 8u);
    EXPECT_EQ(text.tokens, bin.tokens);
    EXPECT_EQ(text.checksum, bin.checksum);
}

// Does without the fixture, whose setup would already have initialized the module.
TEST(TokenizeLifecycleTest, Texts)
{
    TestServices ts;
    ModuleDesc d{};
    EXPECT_EQ(Tokenize_SysInitialize(ts, &d), 0);
    EXPECT_EQ(d.Terminate, Tokenize_SysTerminate);
    EXPECT_EQ(d.Startup, nullptr);
    EXPECT_EQ(Tokenize_SysInitialize(ts, &d), 1);
    Tokenize_SysTerminate();
    // A second termination still writes its status line, but adds an error as well.
    Tokenize_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Tokenize System (Success)\nInitialize: Tokenize System (Fail)\n"
              "Terminate: Tokenize System.\nTerminate: Tokenize System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Tokenize_SysInitialize: Attempt to reinitialize Tokenize system\n"
              "Tokenize_SysTerminate: Attempt to terminate non-initialized Tokenize module\n");
}
