// Recipe files: the header, the fields, the PATHS and STORY blocks, then the story stepped
// through to its end with a shell that only counts calls.
#include "fuzz_support.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/rcp.h"

namespace
{
int rcp_calls = 0;
// The entries are matched by position, so their order must follow the members of RcpShellCalls.
// The comma expression counts the call and then yields the value after it: the first entry answers
// 1, the others 0 or nothing.
const RcpShellCalls rcp_Shell = {
    [](int) { return ++rcp_calls, 1; },
    [](const char*, int) { return ++rcp_calls, 0; },
    []() { ++rcp_calls; },
    []() { ++rcp_calls; },
    [](const char* const*) { return ++rcp_calls, 0; },
    [](const char*, uint32_t) { return ++rcp_calls, 0; },
    [](const char*, uint32_t, const char*, uint32_t) { return ++rcp_calls, 0; },
    [](const char*, const char*) { ++rcp_calls; },
};
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("three", std::string("RCP 1.0\nNAME: Three\nSTORY:\nBEGIN\n LEVEL: a 1\n MOVIE: b\n"
                                   " LEVEL: c 2\nEND\n"));
    seeds.Add("full", std::string("# first a comment\n\nRCP 1.0\r\nMODES: ctksmd\nUNKNOWN: x\n"
                                  "NAME:   " +
                                  std::string(40, 'N') +
                                  "\nPATHS: 2\n PATH: one\\;two/\n PATH: three\\\n"
                                  "STORY:\n  BEGIN\n LEVEL: a 1\n MOVIE: b\n level: lower 3\n"
                                  " something else\n CREDITS: cr 300\n TEXT: t -1\nEND\n"
                                  "STORY:\nBEGIN\n LEVEL: c 2\nEND\n"));
    // A 600-letter level name is followed by a normal level, which shows whether reading gets back
    // in step; the block then ends without an END line.
    seeds.Add("long-line", "RCP 1.0\nSTORY:\nBEGIN\n LEVEL: " + std::string(600, 'w') +
                               " 4\n LEVEL: ok 1\nNOT BEGIN\n");
    seeds.Add("bad-paths",
              std::string("RCP 1.0\nSTORY:\nPATHS: 2\n PATH: one\\\n BOGUS\n PATH: two\\\n"));
    // A million paths are announced and one is given, so the count cannot be taken as the number
    // of lines present.
    seeds.Add("many-paths", std::string("RCP 1.0\nPATHS: 1000000\n PATH: p\\\n"));
    // 99999999999 does not fit 32 bits, and the path count is below zero.
    seeds.Add("negative", std::string("RCP 1.0\nPATHS: -5\nSTORY:\nBEGIN\n LEVEL: z 99999999999\n"
                                      "END\n"));
    seeds.Add("version", std::string("RCP 2.0\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(8192);
        ModuleDesc desc{};
        Rcp_SysInitialize(table, &desc);
        // The calls are set once, before any recipe is stepped, since stepping the story may go
        // through them.
        Rcp_SetShellCalls(&rcp_Shell);
        return table;
    }();
    std::string path = Fuzz_WriteFile("in.rcp", data, size);
    SysFile file = s->FileOpen(path.c_str(), "rt");
    if (!file) return 0;
    MHANDLE recipe = rcp_LoadRcpFile(file, "in.rcp");
    // Closed before the recipe is tested, so a refused file does not leave its handle open.
    s->FileClose(file);
    if (!recipe) return 0;
    // These globals keep their values between inputs; setting them here makes a run depend on its
    // own bytes alone.
    GameType = 1;
    ScenarioState = PrevScenarioState = 1;
    // Level "a" is in the seeds "three" and "full". A recipe without it is still stepped, as the
    // result is not checked.
    Rcp_JumpToLevel(recipe, "a");
    // The end flag may never come up for some recipes, so 50 steps is the limit that keeps one
    // input from running on.
    for (int step = 0; step < 50; ++step)
    {
        Rcp_StepStory(recipe);
        auto* record = static_cast<RecipeRecord*>(s->HandleLock(recipe));
        // The flag is copied while the handle is locked, because the record pointer must not be
        // used after the unlock.
        bool ended = record->flags & RCP_STORY_ENDED;
        s->HandleUnlock(recipe);
        if (ended) break;
    }
    Rcp_GetCurrentDisc();
    // The recipe is released through the resource handler's free operation, so that path is run as
    // well.
    ResRequest request{RES_OP_FREE, "in.rcp", RCP_RESOURCE_TYPE, ResHandle(recipe), 0};
    Rcp_ResourceHandler(&request);
    return 0;
}
