// Expressions of the script syntax checker: recognised, not evaluated. Errors go to
// CmmEng_Error; once it raises the abort flag the operator loops stop.
#pragma once

// expression = simple [relational simple]; simple = ['+'|'-'] term {adding term};
// term = factor {multiplying factor}.
void CmmExpr_Expression(void);
// factor = '!' factor | '(' expression ')' | number | identifier | string.
void CmmExpr_Factor(void);

// Nesting of parentheses and '!' beyond this is reported rather than followed, so that a
// hostile script cannot exhaust the stack.
constexpr int CMMEXPR_MAX_DEPTH = 200;
