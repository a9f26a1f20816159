/*
 * Checks the lexer token by token: keywords, operators, numbers, strings, comments, line tracking,
 * error recovery and its own life cycle. A test puts its text in a memory source, which the lexer
 * reads in lines through the fixture's FileGets, then steps with CmmLex_NextToken and looks at the
 * token's code, text and value. The lexer holds a single current token, so the getters describe
 * the last one read. The log is compared as well, because the end of the input and bad characters
 * are reported there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/cmmlex.h"
#include "cmm_fixture.h"

namespace
{
class CmmLexTest : public CmmFixture
{
  protected:
    void SetUp() override
    {
        CmmFixture::SetUp();
        // Initialising Cmm initialises the lexer with it. Only the lexer is then started, which is
        // enough here, as no symbols are needed.
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(CmmLex_SysStartup(), 0);
        ts.ClearLog();
    }

    void Open(const std::string& text)
    {
        // The source is a member because the lexer goes on reading through its address after this
        // returns; a local would be gone by the first refill.
        source = MemorySource{text, 0};
        CmmLex_Open(&source);
    }

    // Every token up to the end of the input (bounded, so a stalled lexer fails the test).
    std::vector<int> Tokens(const std::string& text)
    {
        Open(text);
        std::vector<int> codes;
        for (int i = 0; i < 100000; ++i)
        {
            int code = CmmLex_NextToken();
            // The end marker is not added to the list, so an empty text gives an empty vector.
            if (code == CMMTOK_EOF) return codes;
            codes.push_back(code);
        }
        ADD_FAILURE() << "no end of input";
        return codes;
    }

    MemorySource source;
};

using Codes = std::vector<int>;
} // namespace

TEST_F(CmmLexTest, EveryKeywordHasItsCodeAndOnlyInSmallLetters)
{
    struct Case
    {
        const char* text;
        int code;
    };
    // The last six entries must come out as plain identifiers (263): wrong case, a single letter,
    // words that merely begin with a keyword, and a name with a digit.
    const Case keywords[] = {
        {"do", 316},       {"if", 312},        {"for", 317},      {"int", 296},
        {"auto", 292},     {"case", 310},      {"char", 294},     {"long", 297},
        {"goto", 318},     {"void", 304},      {"else", 313},     {"enum", 307},
        {"const", 302},    {"break", 320},     {"float", 300},    {"short", 295},
        {"while", 315},    {"union", 306},     {"sleep", 322},    {"extern", 290},
        {"return", 321},   {"signed", 298},    {"sizeof", 266},   {"static", 291},
        {"struct", 305},   {"switch", 314},    {"double", 301},   {"default", 311},
        {"typedef", 289},  {"continue", 319},  {"register", 293}, {"unsigned", 299},
        {"volatile", 303}, {"Sleep", 263},     {"WHILE", 263},    {"i", 263},
        {"sleeper", 263},  {"continues", 263}, {"x2", 263},
    };
    for (const Case& c : keywords)
    {
        EXPECT_EQ(Tokens(c.text), Codes{c.code}) << c.text;
        // The identifier text is set for keywords too, not just for names.
        EXPECT_STREQ(CmmLex_GetIdentifier(), c.text);
    }
}

TEST_F(CmmLexTest, OperatorsTakeTheLongestForm)
{
    struct Case
    {
        const char* text;
        Codes codes;
    };
    // The tables put each operator beside its longer forms, so a match that stops early shows up
    // as an extra token. Without spaces, "a<<=b>>c" must still split into five tokens, and "+++"
    // is read as "++" followed by "+".
    const Case cases[] = {
        {"! != % %= & &= &&", {'!', 275, '%', 280, '&', 285, 276}},
        {"* *= + ++ += - -- -= ->", {'*', 278, '+', 268, 281, '-', 269, 282, 267}},
        {"/ /= < <= << <<= = ==", {'/', 279, '<', 272, 270, 283, '=', 274}},
        {"> >= >> >>= ^ ^= | |= ||", {'>', 273, 271, 284, '^', 286, '|', 287, 277}},
        {"( ) , . : ; ? [ ] { } ~", {'(', ')', ',', '.', ':', ';', '?', '[', ']', '{', '}', '~'}},
        {"a<<=b>>c", {263, 283, 263, 271, 263}},
        {"+++", {268, '+'}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.codes) << c.text;
    ts.ClearLog();
    Open("<<=");
    CmmLex_NextToken();
    EXPECT_STREQ(CmmLex_GetText(), "<<=");
    // One token is enough to log the end: with no newline after it, the lexer asks for another
    // line while looking past the operator.
    EXPECT_EQ(Errors(), "cmmLex_ReadBuffer: EOF, no buffer read\n");
}

TEST_F(CmmLexTest, NumbersAreIntegersUpTo32767OrFractions)
{
    // 32767 is the largest integer accepted. A point makes the number a fraction, and leading
    // zeros do not make it octal: 007 is 7.
    Open("32767 1.5 0.25 007");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_NUMBER);
    EXPECT_EQ(CmmLex_GetKind(), CMMKIND_INTEGER);
    EXPECT_EQ(CmmLex_GetIntValue(), 32767);
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_NUMBER);
    EXPECT_EQ(CmmLex_GetKind(), CMMKIND_FRACTION);
    EXPECT_FLOAT_EQ(CmmLex_GetFloatValue(), 1.5f);
    EXPECT_STREQ(CmmLex_GetText(), "1.5");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_NUMBER);
    EXPECT_FLOAT_EQ(CmmLex_GetFloatValue(), 0.25f);
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_NUMBER);
    EXPECT_EQ(CmmLex_GetKind(), CMMKIND_INTEGER);
    EXPECT_EQ(CmmLex_GetIntValue(), 7);
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_EOF);
}

TEST_F(CmmLexTest, BadNumbersGiveTheErrorToken)
{
    struct Case
    {
        const char* text;
        const char* log;
    };
    // 32768 is one too many, and a point must be followed by a digit. The digit limit is 20,
    // counted across the point: 11 + 10 digits are refused for their number, while 20 digits
    // without a point pass that check and fail on range.
    const Case cases[] = {
        {"32768", "cmmLex_ReadNumber: Integer out of range.\n"},
        {"1. ", "cmmLex_BuildValue: Character ' ' is not a digit.\n"},
        {"1.;", "cmmLex_BuildValue: Character ';' is not a digit.\n"},
        {"123456789012345678901", "cmmLex_ReadNumber:\tvalue's max digits exceeded.\n"},
        {"12345678901.1234567890", "cmmLex_ReadNumber:\tvalue's max digits exceeded.\n"},
        {"12345678901234567890", "cmmLex_ReadNumber: Integer out of range.\n"},
    };
    for (const Case& c : cases)
    {
        // The newline gives the lexer a character to stop at, so the report of the end of input
        // does not mix with the error under test.
        Open(std::string(c.text) + "\n");
        ts.ClearLog();
        EXPECT_EQ(CmmLex_NextToken(), CMMTOK_ERROR) << c.text;
        EXPECT_EQ(Errors(), c.log) << c.text;
    }
}

TEST_F(CmmLexTest, StringsKeepTheirQuotesInTheTextOnly)
{
    // A doubled quote inside a string stands for one quote. The value therefore reads say "hi",
    // while the token text keeps the quotes as written.
    Open("\"say \"\"hi\"\"\" x");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_STRING);
    EXPECT_EQ(CmmLex_GetKind(), CMMKIND_STRING);
    EXPECT_STREQ(CmmLex_GetStringValue(), "say \"hi\"");
    EXPECT_STREQ(CmmLex_GetText(), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);

    // A string that is never closed ends with the input and still counts as a string.
    Open("\"open to the end");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_STRING);
    EXPECT_STREQ(CmmLex_GetStringValue(), "open to the end");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_EOF);
}

TEST_F(CmmLexTest, CommentsNestAndReadAsOneSpace)
{
    struct Case
    {
        const char* text;
        Codes codes;
    };
    const Case cases[] = {
        {"/* outer /* inner */ still outer */ name", {263}},
        {"a/**/b", {263, 263}},
        {"a /* across\nlines /* and\n */ more\n */ b", {263, 263}},
        {"x = 1 /* never closed", {263, '=', 261}},
        {"a / b /= c", {263, '/', 263, 279, 263}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.codes) << c.text;
    Open("/* a */ name");
    CmmLex_NextToken();
    EXPECT_STREQ(CmmLex_GetIdentifier(), "name");
}

TEST_F(CmmLexTest, TheEndOfInputRepeatsAndIsLoggedOnce)
{
    Open("");
    // Asking again at the end gives the end again. Two sources are opened in this test and six
    // ends are read, but only two lines are logged, one for each source.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CmmLex_NextToken(), CMMTOK_EOF);
    Open("a\n");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CmmLex_NextToken(), CMMTOK_EOF);
    EXPECT_EQ(Errors(), "cmmLex_ReadBuffer: EOF, no buffer read\n"
                        "cmmLex_ReadBuffer: EOF, no buffer read\n");
}

TEST_F(CmmLexTest, LinesAreCountedAndKept)
{
    Open("one\n\ttwo\r\n\nfour five\n");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_EQ(CmmLex_GetLineCount(), 1);
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_STREQ(CmmLex_GetIdentifier(), "two");
    EXPECT_EQ(CmmLex_GetLineCount(), 2);
    EXPECT_STREQ(CmmLex_GetLineText(), "\ttwo\r\n");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_EQ(CmmLex_GetLineCount(), 4);
    EXPECT_STREQ(CmmLex_GetLineText(), "four five\n");
    EXPECT_EQ(Errors(), ""); // tabs and DOS line ends are white space
}

TEST_F(CmmLexTest, UnknownCharactersAreConsumedAsErrorTokens)
{
    // An underscore is not part of a name here: it splits the text into two names with an error
    // token between them.
    EXPECT_EQ(Tokens("a_b"), (Codes{263, CMMTOK_ERROR, 263}));
    EXPECT_EQ(Errors(), "cmmLex_BuildSpecial: Unrecognized character value 95\n"
                        "cmmLex_ReadBuffer: EOF, no buffer read\n");
    ts.ClearLog();
    // Seven unknown characters each give their own error token (324), and the name after them is
    // still read.
    EXPECT_EQ(Tokens("#@$`\\\x01\xff x"),
              (Codes(7, CMMTOK_ERROR) = Codes{324, 324, 324, 324, 324, 324, 324, 263}));
    // The seventh report is for the byte 0xff. It must read 255, not -1, so the character is
    // handled as unsigned.
    EXPECT_EQ(ts.Lines(LogChannel::Error)[6],
              "cmmLex_BuildSpecial: Unrecognized character value 255");

    // Error recovery moves past them instead of stalling.
    const int stop[] = {';', 0};
    // Each error token uses up its character; if it did not, the skip would never reach the
    // semicolon.
    Open("# @ # ; x");
    CmmLex_NextToken();
    CmmLex_SkipTo(stop, nullptr, nullptr);
    EXPECT_EQ(CmmLex_GetToken(), ';');
}

TEST_F(CmmLexTest, OverlongTokensAreCutToTheirBuffers)
{
    // Both long tokens are cut to 255 characters but consumed whole: the token after the 600
    // letters is "next", not the remaining 345 letters. Each cut is logged once.
    const std::string name(600, 'q'); // longer than a line buffer, too
    Open(name + " next \"" + std::string(1000, 's') + "\" last");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_EQ(std::string(CmmLex_GetIdentifier()), name.substr(0, CMMLEX_TOKEN_SIZE - 1));
    EXPECT_EQ(std::string(CmmLex_GetText()).size(), size_t(CMMLEX_TOKEN_SIZE - 1));
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_STREQ(CmmLex_GetIdentifier(), "next");
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_STRING);
    EXPECT_EQ(std::string(CmmLex_GetStringValue()), std::string(CMMLEX_TOKEN_SIZE - 1, 's'));
    EXPECT_EQ(CmmLex_NextToken(), CMMTOK_IDENT);
    EXPECT_STREQ(CmmLex_GetIdentifier(), "last");
    EXPECT_EQ(
        ts.Lines(LogChannel::Error),
        (std::vector<std::string>{"CmmLex_NextToken: Token longer than 255 characters cut short.",
                                  "CmmLex_NextToken: Token longer than 255 characters cut short.",
                                  "cmmLex_ReadBuffer: EOF, no buffer read"}));
}

TEST_F(CmmLexTest, TokenSetsAreZeroTerminated)
{
    const int set[] = {'{', CMMTOK_IDENT, CMMTOK_SLEEP, 0};
    const int empty[] = {0};
    EXPECT_EQ(CmmLex_TokenInSet(CMMTOK_SLEEP, set), 1);
    EXPECT_EQ(CmmLex_TokenInSet('{', set), 1);
    EXPECT_EQ(CmmLex_TokenInSet('}', set), 0);
    // Zero is the terminator, so it can never be a member, and a null set has no members.
    EXPECT_EQ(CmmLex_TokenInSet(0, empty), 0);
    EXPECT_EQ(CmmLex_TokenInSet(CMMTOK_IDENT, nullptr), 0);
}

TEST_F(CmmLexTest, SkipToStopsAtAMemberOrTheEnd)
{
    const int a[] = {';', 0};
    const int b[] = {CMMTOK_SLEEP, 0};
    Open("x y sleep z");
    CmmLex_NextToken();
    // Passes "x" and "y" and stops at a member of the second set; a null pointer takes the place
    // of a set that is not needed.
    CmmLex_SkipTo(a, b, nullptr);
    EXPECT_EQ(CmmLex_GetToken(), CMMTOK_SLEEP);
    CmmLex_SkipTo(a, b, nullptr); // already at a member: stays
    EXPECT_EQ(CmmLex_GetToken(), CMMTOK_SLEEP);
    CmmLex_NextToken();
    // Reaching the end during the skip is quiet. The report comes only when a skip starts there,
    // as the next one does.
    CmmLex_SkipTo(a, nullptr, nullptr); // runs to the end without a report
    EXPECT_EQ(CmmLex_GetToken(), CMMTOK_EOF);
    EXPECT_EQ(CmmEng_GetErrorCount(), 0);

    ts.ClearLog();
    CmmLex_SkipTo(a, nullptr, nullptr); // at the end: reported
    EXPECT_EQ(CmmEng_GetErrorCount(), 1);
    // The last line read is still held after the end, so the report can quote it.
    EXPECT_EQ(Errors(), "CmmEng_Error: Type 0 occured: 'Unexpected end of file,\n'.\n"
                        "\t line: 1 - 'x y sleep z'\n");
}

// Runs the lexer alone, without Cmm or the fixture, and makes each misuse once among the proper
// calls.
TEST(CmmLexLifecycle, LogsTheModuleTexts)
{
    TestServices ts;
    ModuleDesc desc{};
    EXPECT_EQ(CmmLex_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, CmmLex_SysInitialize);
    EXPECT_EQ(desc.Save, CmmLex_Save);
    // Refused, but without harm to the first initialisation: the startup that follows succeeds.
    EXPECT_EQ(CmmLex_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(CmmLex_SysStartup(), 0);
    EXPECT_EQ(CmmLex_SysStartup(), 1);
    EXPECT_EQ(desc.Save(nullptr), 0);
    EXPECT_EQ(desc.Restore(nullptr), 0);
    EXPECT_EQ(desc.Pause(), 0);
    CmmLex_SysShutdown();
    // A repeated shutdown or terminate writes its status line again and adds an error line.
    CmmLex_SysShutdown();
    CmmLex_SysTerminate();
    CmmLex_SysTerminate();
    // Terminating leaves the lexer uninitialised, so a start is refused, yet the refusal still
    // reaches the log.
    EXPECT_EQ(CmmLex_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: CmmLex System (Success)\n"
                                          "Initialize: CmmLex System (Fail)\n"
                                          "Startup: CmmLex System (Success)\n"
                                          "Startup: CmmLex System (Fail)\n"
                                          "Saving: CmmLex System (Success)\n"
                                          "Restoring: CmmLex System (Success)\n"
                                          "Shutdown: CmmLex System.\n"
                                          "Shutdown: CmmLex System.\n"
                                          "Terminate: CmmLex System.\n"
                                          "Terminate: CmmLex System.\n"
                                          "Startup: CmmLex System (Fail)\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "CmmLex_SysInitialize: Attempt to reinitialize CmmLex system\n"
              "CmmLex_SysStartup: Attempt to restart CmmLex system\n"
              "CmmLex_SysShutdown: Attempt to shutdown stopped CmmLex module\n"
              "CmmLex_SysTerminate: Attempt to terminate non-initialized CmmLex module\n"
              "CmmLex_SysStartup: Attempt to Start uninitialized CmmLex system\n");
}
