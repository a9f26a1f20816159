// The Tokenize module: reads line-oriented keyword files through registered grammars, one
// token at a time, from the text or from its binary token form, with a running checksum.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

enum GrammarKind : int32_t
{
    GRAMMAR_IGNORE = 0,
    GRAMMAR_ITEM = 1,
    GRAMMAR_KEYWORD = 2,
    GRAMMAR_JUMP = 3,
    GRAMMAR_ERROR = 4,
    GRAMMAR_END = 5,
};
constexpr int32_t GRAMMAR_SYNTAX_ERROR = -1;
constexpr int32_t GRAMMAR_NEXT = -2;
constexpr int32_t GRAMMAR_ALL = 1000; // a limit that needs every argument

struct GrammarEntry
{
    int32_t tokenId;
    int32_t kind;
    int32_t follow;     // -1 syntax error, -2 next row, else the token id of the row to go to
    int32_t limit;      // least arguments of a line that does not yield them all
    const char* format; // scanf format starting with the keyword; an error row's message
};

// What a stream met besides tokens: a syntax error of a text file, or a damaged token record.
enum TokenizeStatus : int32_t
{
    TOKENIZE_OK = 0,
    TOKENIZE_SYNTAX_ERROR = 1,
    TOKENIZE_BAD_RECORD = 2,
};

// Every string argument is at most 255 bytes: the variables that receive strings hold 256.
constexpr uint32_t TOKENIZE_STRING_MAX = 255;

struct TokenStream;

int Tokenize_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Tokenize_SysTerminate(void);

int Tokenize_RegisterParser(uint32_t id, const GrammarEntry* rows, uint32_t count);
int Tokenize_UnregisterParser(uint32_t id);
int Tokenize_TokenizeFile(uint32_t id, SysFile text, SysFile tokens);
TokenStream* Tokenize_BeginParsing(SysFile file, uint32_t id);
int Tokenize_EndParsing(TokenStream* stream, uint32_t* checksum);
int32_t Tokenize_PeekToken(TokenStream* stream);
// One pointer per argument of the token's grammar row follows the id (null: not wanted).
int Tokenize_GetToken(TokenStream* stream, int32_t id, ...);
int Tokenize_PeekTokenData(TokenStream* stream, int32_t id, ...);
void Tokenize_SkipToken(TokenStream* stream);
// TOKENIZE_OK while the stream has only met tokens and (after -1) a clean end.
int Tokenize_GetStatus(TokenStream* stream);
