// The script lexer: every token of a script read with its kind, value and text.
#include <cstring>

#include "cmm_fuzz_common.h"

// Runs the lexer over the input token by token, asking for each token's kind, values and texts so
// that stale or unterminated text is read too.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    CmmFuzz_Seeds(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CmmFuzz_Start();
    CmmFuzzSource source{data, size, 0};
    CmmLex_Open(&source);
    static const int stops[] = {';', '}', 0};
    // The bound ends the run even if the lexer never reports the end.
    for (int i = 0; i < 100000; ++i)
    {
        int token = CmmLex_NextToken();
        if (token == CMMTOK_EOF) break;
        CmmLex_GetKind();
        CmmLex_GetIntValue();
        CmmLex_GetFloatValue();
        volatile size_t used = strlen(CmmLex_GetText()) + strlen(CmmLex_GetIdentifier());
        if (token == CMMTOK_STRING) used = used + strlen(CmmLex_GetStringValue());
        CmmLex_GetLineCount();
        used = used + strlen(CmmLex_GetLineText());
        // After an error the lexer is sent on towards a ';' or '}'.
        if (token == CMMTOK_ERROR) CmmLex_SkipTo(stops, nullptr, nullptr);
        CmmLex_TokenInSet(token, stops);
    }
    return 0;
}
