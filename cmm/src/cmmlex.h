// The CmmLex module: turns script text, read a line at a time through the services, into
// tokens for the syntax checker. One source at a time.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// Token codes beyond the single characters, which stand for themselves.
constexpr int CMMTOK_NUMBERING = 260; // only while a number is being read
constexpr int CMMTOK_NUMBER = 261;
constexpr int CMMTOK_IDENT = 263;
constexpr int CMMTOK_STRING = 265;
constexpr int CMMTOK_SIZEOF = 266;
constexpr int CMMTOK_ARROW = 267;
constexpr int CMMTOK_INC = 268;
constexpr int CMMTOK_DEC = 269;
constexpr int CMMTOK_SHL = 270;
constexpr int CMMTOK_SHR = 271;
constexpr int CMMTOK_LE = 272;
constexpr int CMMTOK_GE = 273;
constexpr int CMMTOK_EQ = 274;
constexpr int CMMTOK_NE = 275;
constexpr int CMMTOK_ANDAND = 276;
constexpr int CMMTOK_OROR = 277;
constexpr int CMMTOK_MULEQ = 278;
constexpr int CMMTOK_DIVEQ = 279;
constexpr int CMMTOK_MODEQ = 280;
constexpr int CMMTOK_ADDEQ = 281;
constexpr int CMMTOK_SUBEQ = 282;
constexpr int CMMTOK_SHLEQ = 283;
constexpr int CMMTOK_SHREQ = 284;
constexpr int CMMTOK_ANDEQ = 285;
constexpr int CMMTOK_XOREQ = 286;
constexpr int CMMTOK_OREQ = 287;
constexpr int CMMTOK_TYPEDEF = 289;
constexpr int CMMTOK_EXTERN = 290;
constexpr int CMMTOK_STATIC = 291;
constexpr int CMMTOK_AUTO = 292;
constexpr int CMMTOK_REGISTER = 293;
constexpr int CMMTOK_CHAR = 294;
constexpr int CMMTOK_SHORT = 295;
constexpr int CMMTOK_INT = 296;
constexpr int CMMTOK_LONG = 297;
constexpr int CMMTOK_SIGNED = 298;
constexpr int CMMTOK_UNSIGNED = 299;
constexpr int CMMTOK_FLOAT = 300;
constexpr int CMMTOK_DOUBLE = 301;
constexpr int CMMTOK_CONST = 302;
constexpr int CMMTOK_VOLATILE = 303;
constexpr int CMMTOK_VOID = 304;
constexpr int CMMTOK_STRUCT = 305;
constexpr int CMMTOK_UNION = 306;
constexpr int CMMTOK_ENUM = 307;
constexpr int CMMTOK_CASE = 310;
constexpr int CMMTOK_DEFAULT = 311;
constexpr int CMMTOK_IF = 312;
constexpr int CMMTOK_ELSE = 313;
constexpr int CMMTOK_SWITCH = 314;
constexpr int CMMTOK_WHILE = 315;
constexpr int CMMTOK_DO = 316;
constexpr int CMMTOK_FOR = 317;
constexpr int CMMTOK_GOTO = 318;
constexpr int CMMTOK_CONTINUE = 319;
constexpr int CMMTOK_BREAK = 320;
constexpr int CMMTOK_RETURN = 321;
constexpr int CMMTOK_SLEEP = 322;
constexpr int CMMTOK_EOF = 323;
constexpr int CMMTOK_ERROR = 324;

// Token kinds of a number or string token.
constexpr int CMMKIND_INTEGER = 0;
constexpr int CMMKIND_FRACTION = 1;
constexpr int CMMKIND_STRING = 2;

// The line buffer, and the most characters kept of one token's text, string value or
// identifier (longer ones are read to their end and kept cut short).
constexpr int CMMLEX_LINE_SIZE = 256;
constexpr int CMMLEX_TOKEN_SIZE = 256;

int CmmLex_SysInitialize(SystemServices* services, ModuleDesc* desc);
void CmmLex_SysTerminate(void);
int CmmLex_SysStartup(void);
void CmmLex_SysShutdown(void);
int CmmLex_Save(SysWriteFunc write);
int CmmLex_Restore(SysReadFunc read);
int CmmLex_Pause(void);
void CmmLex_Resume(void);

// Makes `source` (owned by the caller) the source and takes its first character; 0.
int CmmLex_Open(SysFile source);
// Reads the next token and returns its code.
int CmmLex_NextToken(void);
// 1 when `code` is in the zero-terminated `set`; 0 otherwise and for a null or empty set.
int CmmLex_TokenInSet(int code, const int* set);
// Error recovery: unless the current token is in one of the sets (any may be null), reads
// tokens until one is, or the input ends.
void CmmLex_SkipTo(const int* a, const int* b, const int* c);

// The current token.
int CmmLex_GetToken(void);
int CmmLex_GetKind(void);
int32_t CmmLex_GetIntValue(void);
float CmmLex_GetFloatValue(void);
const char* CmmLex_GetStringValue(void);
const char* CmmLex_GetText(void);
const char* CmmLex_GetIdentifier(void);
// Lines read so far, and the current line as read.
int CmmLex_GetLineCount(void);
const char* CmmLex_GetLineText(void);
