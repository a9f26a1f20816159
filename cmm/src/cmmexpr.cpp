/*
 * Checks expressions by recursive descent, one function per precedence level, without computing a
 * value. Each function starts on the current token and leaves the lexer on the first token it did
 * not use. Parentheses lead from a factor back to a whole expression, and a shared depth counter
 * bounds that recursion.
 */
#include "cmm/src/cmmexpr.h"

#include "cmm/src/cmmeng.h"
#include "cmm/src/cmmlex.h"

namespace
{
// The zero ends the set for CmmLex_TokenInSet. As && sits with * and || with +, both bind tighter
// than a comparison: a < b && c has b && c as its right side.
constexpr int cmmExpr_relational[] = {'>', '<', CMMTOK_EQ, CMMTOK_GE, CMMTOK_LE, CMMTOK_NE, 0};
constexpr int cmmExpr_adding[] = {'+', '-', CMMTOK_OROR, 0};
constexpr int cmmExpr_multiplying[] = {'*', '/', '%', CMMTOK_ANDAND, 0};

int cmmExpr_depth = 0;

void cmmExpr_Term(void)
{
    CmmExpr_Factor();
    while (!CmmEng_GetAbort() && CmmLex_TokenInSet(CmmLex_GetToken(), cmmExpr_multiplying))
    {
        CmmLex_NextToken();
        CmmExpr_Factor();
    }
}

void cmmExpr_SimpleExpression(void)
{
    int token = CmmLex_GetToken();
    // One sign, at the start: -a * b passes, but a * -b fails because '-' cannot begin a factor.
    if (token == '+' || token == '-') CmmLex_NextToken();
    cmmExpr_Term();
    while (!CmmEng_GetAbort() && CmmLex_TokenInSet(CmmLex_GetToken(), cmmExpr_adding))
    {
        CmmLex_NextToken();
        cmmExpr_Term();
    }
}
} // namespace

void CmmExpr_Expression(void)
{
    cmmExpr_SimpleExpression();
    // One comparison at most: a second relational operator is left to the caller.
    if (!CmmEng_GetAbort() && CmmLex_TokenInSet(CmmLex_GetToken(), cmmExpr_relational))
    {
        CmmLex_NextToken();
        cmmExpr_SimpleExpression();
    }
}

void CmmExpr_Factor(void)
{
    switch (CmmLex_GetToken())
    {
        case '!':
        case '(':
            // With the limit at 200, the 201st nested mark is refused, before it is consumed.
            if (cmmExpr_depth >= CMMEXPR_MAX_DEPTH)
            {
                CmmEng_Error(0, "CmmExpr_Factor: Expression nested too deeply.\n");
                return;
            }
            break;
        default:
            break;
    }
    switch (CmmLex_GetToken())
    {
        case '!':
            CmmLex_NextToken();
            ++cmmExpr_depth;
            CmmExpr_Factor();
            --cmmExpr_depth;
            break;
        case '(':
            CmmLex_NextToken();
            ++cmmExpr_depth;
            CmmExpr_Expression();
            --cmmExpr_depth;
            if (CmmLex_GetToken() == ')')
                CmmLex_NextToken();
            else
                CmmEng_Error(0, "CmmExpr_Factor: missing ')'.\n");
            break;
        case CMMTOK_NUMBER:
        case CMMTOK_IDENT:
        case CMMTOK_STRING:
            CmmLex_NextToken();
            break;
        default:
            // The bad token stays current, for the caller to skip.
            CmmEng_Error(0, "CmmExpr_Factor: Illegal expression.\n");
            break;
    }
}
