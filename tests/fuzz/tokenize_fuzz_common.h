// What the two tokenizer targets share: a grammar using every kind of row and conversion, a
// reader that takes every token with its arguments, and the text seeds.
#pragma once
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "contracts/bytes.h"
#include "util/src/tokenize.h"

// Registers one grammar with the tokenizer and gives the fuzz targets the calls they need around
// it. TokFuzz_Services does the set-up on its first call and returns the same service table
// afterwards; the reader and the converter both go through it, so neither depends on being called
// second. TokFuzz_ReadAll takes a file path, which may name text or the token form that
// TokFuzz_Tokenize writes. The parser code below ties the registration, the reading and the
// converting to the same grammar.
constexpr uint32_t TOKFUZZ_PARSER = FourCC_Code("FZTG");

inline SystemServices* TokFuzz_Services()
{
    // The format strings fix how many pointers, and of which types, each case in TokFuzz_ReadAll
    // has to pass. Row 23, "TEXT %20s %u %ld", takes text, &u and &a in that order. A changed
    // conversion here needs the matching case changed too.
    static const GrammarEntry grammar[] = {
        {10, GRAMMAR_KEYWORD, GRAMMAR_SYNTAX_ERROR, GRAMMAR_ALL, "LEVEL %s %d"},
        {11, GRAMMAR_KEYWORD, GRAMMAR_NEXT, GRAMMAR_ALL, "  TITLE %s"},
        {0, GRAMMAR_JUMP, 20, 0, ""},
        {0, GRAMMAR_IGNORE, 0, 0, ""},
        {20, GRAMMAR_ITEM, 20, GRAMMAR_ALL, "NAME: %s ID: %x X: %f"},
        {21, GRAMMAR_ITEM, 20, 2, "POS %d %d %d"},
        {22, GRAMMAR_ITEM, 20, GRAMMAR_ALL, "SCALE %lf FLAG %c COUNT %hd"},
        {23, GRAMMAR_ITEM, 20, 1, "TEXT %20s %u %ld"},
        {30, GRAMMAR_KEYWORD, 99, GRAMMAR_ALL, "END"},
        {99, GRAMMAR_ERROR, 0, 0, "Unexpected line"},
        {100, GRAMMAR_END, 0, 0, ""},
    };
    // The lambda runs once, when the first call reaches this line, so the parser is registered a
    // single time per process however many inputs follow.
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_Services();
        ModuleDesc d{};
        Tokenize_SysInitialize(table, &d);
        Tokenize_RegisterParser(TOKFUZZ_PARSER, grammar, uint32_t(std::size(grammar)));
        return table;
    }();
    return s;
}

// Reads every token of the file at `path`, each with all its arguments.
inline void TokFuzz_ReadAll(const std::string& path)
{
    SystemServices* s = TokFuzz_Services();
    SysFile file = s->FileOpen(path.c_str(), "rb");
    if (!file) return;
    TokenStream* stream = Tokenize_BeginParsing(file, TOKFUZZ_PARSER);
    if (stream)
    {
        char text[TOKENIZE_STRING_MAX + 1];
        int32_t a = 0, b = 0, c = 0;
        uint32_t u = 0;
        float f = 0;
        double d = 0;
        char ch = 0;
        int16_t h = 0;
        int32_t id;
        int peeked = 0;
        // Each case must consume the token it saw, by getting or skipping it. A peek alone leaves
        // the stream where it was, and the loop would see the same id for ever.
        while ((id = Tokenize_PeekToken(stream)) != -1)
        {
            switch (id)
            {
                case 10:
                    Tokenize_GetToken(stream, 10, text, &a);
                    break;
                case 11:
                    Tokenize_GetToken(stream, 11, text);
                    break;
                case 20:
                    // The first, third, fifth and so on of these tokens has its data peeked before
                    // it is taken, the others are taken directly, so both ways into the same row
                    // are run.
                    if (peeked++ % 2 == 0) Tokenize_PeekTokenData(stream, 20, text, &a, &f);
                    Tokenize_GetToken(stream, 20, text, &a, &f);
                    break;
                case 21:
                    Tokenize_GetToken(stream, 21, &a, &b, &c);
                    break;
                case 22:
                    Tokenize_GetToken(stream, 22, &d, &ch, &h);
                    break;
                case 23:
                    Tokenize_GetToken(stream, 23, text, &u, &a);
                    break;
                case 30:
                    Tokenize_GetToken(stream, 30);
                    break;
                default:
                    Tokenize_SkipToken(stream);
            }
        }
        Tokenize_GetStatus(stream);
        uint32_t checksum = 0;
        Tokenize_EndParsing(stream, &checksum);
    }
    s->FileClose(file);
}

// Writes the token form of the text file at `text` to `tokens`; the tokenizer's result.
inline int TokFuzz_Tokenize(const std::string& text, const std::string& tokens)
{
    SystemServices* s = TokFuzz_Services();
    SysFile in = s->FileOpen(text.c_str(), "r");
    SysFile out = s->FileOpen(tokens.c_str(), "wb");
    // Without both files nothing is converted and the result is -1. The files are closed one by
    // one below because one may be open when the other is not.
    int result = in && out ? Tokenize_TokenizeFile(TOKFUZZ_PARSER, in, out) : -1;
    if (in) s->FileClose(in);
    if (out) s->FileClose(out);
    return result;
}

inline void TokFuzz_TextSeeds(FuzzSeeds& seeds)
{
    // Besides well-formed rows this holds awkward ones: "POS 4 5" has two of its three numbers,
    // the TEXT string has 26 letters against a width of 20, and 4000000000 fits an unsigned 32-bit
    // value but not a signed one.
    seeds.Add("level", std::string("# a test level\n"
                                   "LEVEL demo 3\n"
                                   "  ; a comment\n"
                                   "\n"
                                   "TITLE First_Hall\n"
                                   "NAME: door ID: 1f X: 2.5\n"
                                   "POS 1 2 3\n"
                                   "  #  skipped\n"
                                   "POS 4 5\n"
                                   "SCALE 1.25 FLAG y COUNT -7\n"
                                   "TEXT abcdefghijklmnopqrstuvwxyz 4000000000 -12\n"
                                   "NAME: lamp ID: ff X: -0.25   \n"
                                   "END\n"));
    seeds.Add("syntax-error", std::string("LEVEL demo 3\nTITLE x\nBOGUS line\nEND\n"));
    seeds.Add("long-string", "LEVEL " + std::string(600, 'x') + " 1\nTITLE t\nEND\n");
    // CR LF line ends, and a last line that stops at the end of the file with one of its three
    // numbers.
    seeds.Add("no-newline", std::string("LEVEL a 1\r\nTITLE b\r\nPOS 1"));
    seeds.Add("empty", std::string());
}
