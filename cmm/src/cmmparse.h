// Statements of the script syntax checker: a recursive-descent recogniser that builds nothing
// and reports errors through CmmEng_Error as it meets them.
#pragma once

// Recognises one statement at the current token and leaves the token after it.
void CmmParse_Statement(void);
// '{' statement {';'} ... '}'.
void CmmParse_CompoundStat(void);

// Statements nested deeper than this end the parse, so that a hostile script cannot exhaust
// the stack.
constexpr int CMMPARSE_MAX_DEPTH = 200;
