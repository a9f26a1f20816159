// What the script targets share: the script read from memory through the services' line slot
// (as the lexer reads a file), and the modules started once.
#pragma once
#include <string>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmlex.h"
#include "cmm/src/symbol.h"
#include "fuzz_support.h"

// Lets the script modules read a script from memory instead of a file. A target passes a
// CmmFuzzSource where a file is expected, and CmmFuzz_Gets, put in the services' FileGets slot,
// casts it back and moves its position on. CmmFuzz_Start must run before the lexer or compiler is
// used.
struct CmmFuzzSource
{
    const uint8_t* data;
    size_t size;
    size_t pos;
};

inline char* CmmFuzz_Gets(SysFile file, char* buffer, int size)
{
    auto* source = static_cast<CmmFuzzSource*>(file);
    // A buffer of one byte has room only for the terminator; returning null avoids handing out
    // empty lines without moving on.
    if (source->pos >= source->size || size < 2) return nullptr;
    size_t n = 0;
    // Stops after a newline, at size - 1 bytes or at the end of the data. With size 3, "ab\ncd"
    // comes back as "ab", "\n" and "cd". Zero bytes are copied like others, so a line may hold one
    // in its middle.
    while (n < size_t(size - 1) && source->pos < source->size)
    {
        char c = char(source->data[source->pos++]);
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return buffer;
}

inline void CmmFuzz_Start()
{
    static bool started = []
    {
        // A copy, so the replaced slot does not change the table other code gets from
        // Fuzz_Services. It is static because the modules are handed its address and run long
        // after this call.
        static SystemServices table = *Fuzz_Services();
        table.FileGets = CmmFuzz_Gets;
        Symbol_SysInitialize(&table, nullptr);
        Cmm_SysInitialize(&table, nullptr);
        Cmm_SysStartup();
        return true;
    }();
    (void)started;
}

inline void CmmFuzz_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("block", std::string("{\n  int i; i = 0;\n  while (i < 10) { i += 2; if (i == 4) "
                                   "continue; else break; }\n  sleep;\n}\n"));
    seeds.Add("expressions",
              std::string("{ x = a->b[3] + sizeof(int) * (c << 2) >> 1; y = !z && w || q;\n"
                          "  s = \"text \\\"quoted\\\" \\n\"; f = 1.5e3 + 0x1F + 017 - 'c';\n"
                          "  x <<= 1; x >>= 2; x &= 3; x |= 4; x ^= 5; x %= 6; x /= 7; x *= 8;\n"
                          "  x++; --y; p = q ? r : t; }\n"));
    seeds.Add("statements", std::string("{ switch (k) { case 1: f(1, 2); break; default: ; }\n"
                                        "  for (i = 0; i < 3; i++) do g(); while (0);\n"
                                        "  goto end; end: return i; }\n"));
    seeds.Add("declarations", std::string("{ static unsigned long int a; const char *s; struct p "
                                          "{ int x; } q; enum e { A, B }; typedef int t; }\n"));
    seeds.Add("errors", std::string("{ if ( { ) ] x = ; 12abc \"open\n } } }"));
    // 300 nested blocks test how deep the parser can recurse.
    seeds.Add("deep", std::string(300, '{') + std::string(300, '}'));
    seeds.Add("deep-parens",
              "{ x = " + std::string(400, '(') + "1" + std::string(400, ')') + "; }");
    seeds.Add("long-token", "{ " + std::string(600, 'a') + " = \"" + std::string(600, 's') +
                                "\"; " + std::string(400, '9') + "; }");
    seeds.Add("comments", std::string("/* a comment\n over lines */ { // line\n x = 1; } /* open"));
    seeds.Add("empty", std::string());
}
