// The tokenizer's text form: every token read from the text, then the text turned into its
// token form and that read back.
#include "tokenize_fuzz_common.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    TokFuzz_TextSeeds(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TokFuzz_Services();
    std::string text = Fuzz_WriteFile("in.txt", data, size);
    TokFuzz_ReadAll(text);
    std::string tokens = Fuzz_ScratchDir() + "in.tok";
    if (TokFuzz_Tokenize(text, tokens) == 0) TokFuzz_ReadAll(tokens);
    return 0;
}
