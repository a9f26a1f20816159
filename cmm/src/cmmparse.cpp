/*
 * Checks script statements by recursive descent over the lexer's current token. CmmParse_Statement
 * chooses a routine by that token, and the routines for blocks, loops and branches call it again
 * for their bodies, so one depth counter guards this recursion. A statement stops before its ';',
 * which the enclosing block, switch or do statement passes over. After each statement the lexer is
 * skipped to a token that can follow or start one, so that checking goes on behind an error.
 */
#include "cmm/src/cmmparse.h"

#include <cstring>

#include "cmm/src/cmmeng.h"
#include "cmm/src/cmmexpr.h"
#include "cmm/src/cmmlex.h"

namespace
{
// The sets are passed without a length and end in 0. This one must name the same tokens as the
// cases of CmmParse_Statement, or recovery would pass over a valid statement.
constexpr int cmmParse_starters[] = {'{',           CMMTOK_IDENT, CMMTOK_IF,
                                     CMMTOK_SWITCH, CMMTOK_WHILE, CMMTOK_FOR,
                                     CMMTOK_DO,     CMMTOK_SLEEP, 0};
// "else" is here so that the skip after an "if" body stops in front of it, where the "if" looks
// for it.
constexpr int cmmParse_followers[] = {'}', ';', CMMTOK_ELSE, CMMTOK_EOF, 0};
constexpr int cmmParse_branches[] = {CMMTOK_CASE, CMMTOK_DEFAULT, 0};
constexpr int cmmParse_blockEnd[] = {'}', 0};

int cmmParse_depth = 0;

int cmmParse_Token(void)
{
    return CmmLex_GetToken();
}

void cmmParse_SkipSemicolons(void)
{
    while (cmmParse_Token() == ';') CmmLex_NextToken();
}

void cmmParse_AssignStat(void)
{
    CmmLex_NextToken();
    if (cmmParse_Token() == '=')
        CmmLex_NextToken();
    else
        CmmEng_Error(0, "CmmParse_AssignStat: Missing '='.\n");
    CmmExpr_Expression();
}

// The body ends with its own ';' (a statement does not consume it), so that is passed over
// before the "while".
void cmmParse_DoStat(void)
{
    CmmLex_NextToken();
    CmmParse_Statement();
    cmmParse_SkipSemicolons();
    if (cmmParse_Token() == CMMTOK_WHILE)
        CmmLex_NextToken();
    else
        CmmEng_Error(0, "CmmParse_DoStat: Missing 'while'.\n");
    CmmExpr_Expression();
}

// A label: "case" [sign] constant ':' or "default" ':'. The keyword and the constant are
// consumed, and every label takes its ':'.
void cmmParse_SwitchBranch(void)
{
    if (cmmParse_Token() == CMMTOK_CASE)
    {
        CmmLex_NextToken();
        bool sign = false;
        if (cmmParse_Token() == '+' || cmmParse_Token() == '-')
        {
            sign = true;
            CmmLex_NextToken();
        }
        if (cmmParse_Token() == CMMTOK_NUMBER)
            CmmLex_NextToken();
        else if (cmmParse_Token() == CMMTOK_STRING)
        {
            if (sign) CmmEng_Error(0, "CmmParse_SwitchBranch: Invalid constant value.\n");
            // A string constant must hold exactly one character: "a" passes, while "" and "ab" are
            // reported. The token is consumed either way.
            if (strlen(CmmLex_GetStringValue()) != 1)
                CmmEng_Error(0, "CmmParse_SwitchBranch: Invalid constant value.\n");
            CmmLex_NextToken();
        }
        else
            CmmEng_Error(0, "CmmParse_SwitchBranch: Invalid constant value.\n");
    }
    else
        CmmLex_NextToken(); // default
    if (cmmParse_Token() == ':')
        CmmLex_NextToken();
    else
        CmmEng_Error(0, "CmmParse_SwitchBranch: expecting a ':'.\n");
}

void cmmParse_SwitchStat(void)
{
    CmmLex_NextToken();
    CmmExpr_Expression();
    if (cmmParse_Token() == '{')
        CmmLex_NextToken();
    else
        CmmEng_Error(0, "CmmParse_SwitchStat: Expecting '{'\n.");
    // Each label takes one statement, so several need braces: in "case 1: a = 1; b = 2" the loop
    // ends at b and the missing '}' is reported.
    while (CmmLex_TokenInSet(cmmParse_Token(), cmmParse_branches))
    {
        cmmParse_SwitchBranch();
        CmmParse_Statement();
        cmmParse_SkipSemicolons();
    }
    if (cmmParse_Token() == '}')
        CmmLex_NextToken();
    else
        CmmEng_Error(0, "CmmParse_SwitchStat: Expecting '}'\n.");
}

// Too deep to follow: reported, and the rest of the script is passed over.
void cmmParse_TooDeep(void)
{
    // Leaving the lexer at the end of the script gives the enclosing levels no further statement
    // to enter, so they unwind.
    CmmEng_Error(0, "CmmParse_Statement: Statement nested too deeply.\n");
    while (cmmParse_Token() != CMMTOK_EOF) CmmLex_NextToken();
}
} // namespace

void CmmParse_CompoundStat(void)
{
    CmmLex_NextToken();
    for (;;)
    {
        // Tested before a statement as well, so that "{}" and a '}' reached by skipping close the
        // block.
        if (cmmParse_Token() == '}')
        {
            CmmLex_NextToken();
            return;
        }
        CmmParse_Statement();
        cmmParse_SkipSemicolons();
        if (cmmParse_Token() == '}')
        {
            CmmLex_NextToken();
            return;
        }
        if (CmmEng_GetAbort()) return;
        CmmLex_SkipTo(cmmParse_starters, cmmParse_blockEnd, nullptr);
        if (cmmParse_Token() == '}') continue;
        if (!CmmLex_TokenInSet(cmmParse_Token(), cmmParse_starters))
        {
            CmmEng_Error(0, "CmmParse_CompoundStat: Expecting a '}'\n");
            return;
        }
    }
}

void CmmParse_Statement(void)
{
    // The test comes before the increment, so this early return leaves the counter balanced.
    if (cmmParse_depth >= CMMPARSE_MAX_DEPTH)
    {
        cmmParse_TooDeep();
        return;
    }
    ++cmmParse_depth;
    switch (cmmParse_Token())
    {
        case CMMTOK_IDENT:
            cmmParse_AssignStat();
            break;
        case CMMTOK_IF:
            CmmLex_NextToken();
            CmmExpr_Expression();
            CmmParse_Statement();
            // The innermost open "if" takes the "else", because the nested call looks for one
            // before it returns.
            if (cmmParse_Token() == CMMTOK_ELSE)
            {
                CmmLex_NextToken();
                CmmParse_Statement();
            }
            break;
        case CMMTOK_SWITCH:
            cmmParse_SwitchStat();
            break;
        case CMMTOK_WHILE:
        case CMMTOK_FOR:
            CmmLex_NextToken();
            CmmExpr_Expression();
            CmmParse_Statement();
            break;
        case CMMTOK_DO:
            cmmParse_DoStat();
            break;
        case CMMTOK_SLEEP:
            CmmLex_NextToken();
            break;
        case '{':
            CmmParse_CompoundStat();
            break;
        default:
            if (SystemServices* s = CmmEng_GetServices())
                s->LogError("CmmParse_Statement: Unrecognized statement <%d>.\n", cmmParse_Token());
            break;
    }
    --cmmParse_depth;
    CmmLex_SkipTo(cmmParse_followers, cmmParse_starters, nullptr);
    // A statement's first token here means that no terminator came in between: "a = 1 b = 2" is
    // reported at b.
    if (CmmLex_TokenInSet(cmmParse_Token(), cmmParse_starters))
        CmmEng_Error(0, "CmmParse_Statement: Missing ';'.\n");
}
