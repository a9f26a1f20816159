/*
 * Compiles Cmm scripts held in memory and compares what the compiler logs with what each mistake
 * should produce. The fixture starts the Symbol and Cmm modules, Compile runs one script and hands
 * back its error log, and Err builds the entry expected in it. The error count and abort flag are
 * read through CmmEng and describe the latest compile, so they are checked before the next one.
 * One test skips Cmm_Compile and drives the lexer and the expression parser directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/cmmexpr.h"
#include "cmm/src/cmmlex.h"
#include "cmm/src/cmmparse.h"
#include "cmm/src/symbol.h"
#include "cmm_fixture.h"

namespace
{
// Must match the logged line exactly, newline included, because Compile cuts it out of the log as
// a whole.
constexpr const char* kEof = "cmmLex_ReadBuffer: EOF, no buffer read\n";

class CmmParseTest : public CmmFixture
{
  protected:
    // The base fixture comes first, then both modules are initialised before Cmm is started. The
    // log is cleared last so start-up messages cannot show up in a test's comparison.
    void SetUp() override
    {
        CmmFixture::SetUp();
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysStartup(), 0);
        ts.ClearLog();
    }

    // Compiles `text` and returns the error log without the lexer's end-of-input lines.
    std::string Compile(const std::string& text)
    {
        source = MemorySource{text, 0};
        ts.ClearLog();
        Cmm_Compile(&source);
        std::string log = Errors();
        // Each pass erases one occurrence and searches again from the front, until find answers
        // npos. The log may hold the line several times or not at all.
        for (size_t at; (at = log.find(kEof)) != std::string::npos;) log.erase(at, strlen(kEof));
        return log;
    }

    // A member rather than a local, so the pointer given to Cmm_Compile or CmmLex_Open stays valid
    // for the whole test.
    MemorySource source;
};

// One compile error as CmmEng_Error logs it.
std::string Err(const std::string& text, int line, const std::string& lineText)
{
    // `text` brings its own newline, which therefore lands inside the quotes. `lineText` must also
    // include the newline when the script line has one.
    return "CmmEng_Error: Type 0 occured: '" + text + "'.\n\t line: " + std::to_string(line) +
           " - '" + lineText + "'\n";
}
} // namespace

TEST_F(CmmParseTest, StatementsReportTheirOwnErrors)
{
    struct Case
    {
        const char* script;
        std::vector<std::string> errors; // compile errors, all reported on line 1
    };
    const Case cases[] = {
        {"sleep", {}},
        {"a = 1 + 2 * (b - 3) >= !c", {}},
        {"if a < b c = 1 else d = \"x\"", {}},
        {"while n > 0 n = n - 1", {}},
        {"do n = n + 1; while n < 10", {}},
        {"do { n = n + 1; }; while n < 10", {}}, // a block is a statement too
        {"do n = n + 1 while n < 10", {"CmmParse_Statement: Missing ';'.\n"}},
        {"for i i = i + 1", {}},
        {"a 1 + 2", {"CmmParse_AssignStat: Missing '='.\n"}},
        {"a = while",
         {"CmmExpr_Factor: Illegal expression.\n", "CmmParse_Statement: Missing ';'.\n"}},
        {"a = (b + c", {"CmmExpr_Factor: missing ')'.\n"}},
        {"a = b < c < d", {"CmmParse_Statement: Missing ';'.\n"}},
        {"do sleep x",
         {"CmmParse_Statement: Missing ';'.\n", "CmmParse_DoStat: Missing 'while'.\n"}},
        {"{ a = 1 b = 2 }", {"CmmParse_Statement: Missing ';'.\n"}},
        {"{ a = 1; b = 2; }", {}},
        {"{ a = 1;", {"Unexpected end of file,\n", "CmmParse_CompoundStat: Expecting a '}'\n"}},
        {"switch x { case 1: a = 1; case -2: sleep; default: b = 2 }", {}},
        {"switch x { case \"a\": sleep; }", {}},
        {"switch x { case \"ab\": sleep }", {"CmmParse_SwitchBranch: Invalid constant value.\n"}},
        {"switch x { case -\"ab\": sleep }",
         {"CmmParse_SwitchBranch: Invalid constant value.\n",
          "CmmParse_SwitchBranch: Invalid constant value.\n"}},
        {"switch x { case 1 sleep }", {"CmmParse_SwitchBranch: expecting a ':'.\n"}},
        {"switch x case 1: sleep",
         {"CmmParse_SwitchStat: Expecting '{'\n.", "CmmParse_SwitchStat: Expecting '}'\n."}},
    };
    // The expected log is joined in order, so a missing, extra or reordered error fails the case.
    // Each script is a single line, which is why the whole script serves as the quoted line text.
    for (const Case& c : cases)
    {
        std::string expected;
        for (const std::string& e : c.errors) expected += Err(e, 1, c.script);
        EXPECT_EQ(Compile(c.script), expected) << c.script;
        EXPECT_EQ(CmmEng_GetErrorCount(), static_cast<int>(c.errors.size())) << c.script;
    }
}

TEST_F(CmmParseTest, AnUnknownStatementIsLoggedButNotCounted)
{
    // This message is logged bare, without the type and line wrapping that Err adds, and the count
    // stays at 0.
    EXPECT_EQ(Compile("123"), "CmmParse_Statement: Unrecognized statement <261>.\n");
    EXPECT_EQ(CmmEng_GetErrorCount(), 0);
    // Recovery then stops at the identifier, a statement starter without its ';'.
    EXPECT_EQ(Compile("return x"), "CmmParse_Statement: Unrecognized statement <321>.\n" +
                                       Err("CmmParse_Statement: Missing ';'.\n", 1, "return x"));
}

TEST_F(CmmParseTest, AScriptWithSeveralErrorsReportsEachWithItsLine)
{
    const char* lines[] = {
        "{\n",
        "    health = 100;\n",
        "    armour 10;\n",
        "    if health > 50 sleep;\n",
        "    y = (3 * 4;\n",
        "    z = 5 w = 6;\n",
        "}\n",
    };
    std::string script;
    for (const char* l : lines) script += l;
    EXPECT_EQ(Compile(script), Err("CmmParse_AssignStat: Missing '='.\n", 3, lines[2]) +
                                   Err("CmmExpr_Factor: missing ')'.\n", 5, lines[4]) +
                                   Err("CmmParse_Statement: Missing ';'.\n", 6, lines[5]));
    EXPECT_EQ(ts.Log(LogChannel::Debug), "Cmm_Compile: compiling...\ndone!\n");
}

TEST_F(CmmParseTest, ASecondComparisonIsLeftToTheCaller)
{
    source = MemorySource{"b < c < d", 0};
    CmmLex_Open(&source);
    CmmLex_NextToken();
    // Takes `b < c` and stops at the second '<'. In a full statement that leftover token is what
    // gives "Missing ';'" for `a = b < c < d`.
    CmmExpr_Expression();
    EXPECT_EQ(CmmLex_GetToken(), '<');

    source = MemorySource{"while", 0};
    CmmLex_Open(&source);
    CmmLex_NextToken();
    // Calling the parser directly bypasses Cmm_Compile, so the count is reset here to make the 1
    // below belong to this call.
    CmmEng_ResetErrors();
    CmmExpr_Factor();
    EXPECT_EQ(CmmLex_GetToken(), CMMTOK_WHILE); // not consumed
    EXPECT_EQ(CmmEng_GetErrorCount(), 1);
}

// Thirty faulty assignments in one block are far more than the limit allows. The count must pass
// CMMENG_MAX_ERRORS yet stay under 15, which shows that the block gave up early instead of parsing
// all thirty.
TEST_F(CmmParseTest, TooManyErrorsAbortTheCompile)
{
    std::string script = "{\n";
    for (int i = 0; i < 30; ++i) script += "a = );\n";
    script += "}\n";
    std::string log = Compile(script);
    EXPECT_EQ(CmmEng_GetAbort(), 1);
    EXPECT_NE(log.find("CmmEng_Error: Max error count exceeded... Compile Aborted.\n"),
              std::string::npos);
    EXPECT_GT(CmmEng_GetErrorCount(), CMMENG_MAX_ERRORS);
    EXPECT_LT(CmmEng_GetErrorCount(), 15); // the block stops at the abort
    // The next compile starts afresh.
    EXPECT_EQ(Compile("sleep"), "");
    EXPECT_EQ(CmmEng_GetAbort(), 0);
}

TEST_F(CmmParseTest, HostileScriptsEndWithAReport)
{
    struct Case
    {
        // An owned string, since the long scripts are built at run time. A null `report` means no
        // particular message is required, only that the compile returns.
        std::string script;
        const char* report;
    };
    const Case cases[] = {
        {"a = " + std::string(5000, '('), "CmmExpr_Factor: Expression nested too deeply.\n"},
        {"a = " + std::string(5000, '!') + "b", "CmmExpr_Factor: Expression nested too deeply.\n"},
        {std::string(5000, '{'), "CmmParse_Statement: Statement nested too deeply.\n"},
        {std::string(3000, 'i') + " " + std::string(2000, 'f'), nullptr},
        {"{ a = 1 # b = 2; @ _ }", nullptr},
        {"if " + std::string(2000, '#') + " sleep", nullptr},
    };
    for (const Case& c : cases)
    {
        std::string log = Compile(c.script); // returning at all is the main check
        if (c.report)
        {
            // Only the presence of the report is checked, as other errors may surround it. The
            // script is cut to 20 characters to keep a failure message readable.
            EXPECT_NE(log.find(c.report), std::string::npos) << c.script.substr(0, 20);
        }
    }
}
