// The tokenizer's token form (binary records): every token read with its arguments.
#include <fstream>
#include <iterator>

#include "tokenize_fuzz_common.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The token forms of the text seeds, made by the tokenizer itself.
    FuzzSeeds texts;
    TokFuzz_TextSeeds(texts);
    for (const auto& [name, bytes] : texts.items)
    {
        std::string text = Fuzz_WriteFile("seed.txt", bytes.data(), bytes.size());
        std::string tokens = Fuzz_ScratchDir() + "seed.tok";
        if (TokFuzz_Tokenize(text, tokens) != 0) continue;
        std::ifstream in(tokens, std::ios::binary);
        FuzzBytes form((std::istreambuf_iterator<char>(in)), {});
        seeds.Add(name, form);
        if (form.size() > 12)
        {
            form.resize(form.size() - 3);
            seeds.Add(name + "-cut", form);
        }
    }
    FuzzBytes wrongParser;
    Fuzz_PutU32(wrongParser, 0);
    Fuzz_PutText(wrongParser, "XXXX");
    Fuzz_PutU32(wrongParser, 10);
    seeds.Add("wrong-parser", wrongParser);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TokFuzz_Services();
    TokFuzz_ReadAll(Fuzz_WriteFile("in.tok", data, size));
    return 0;
}
