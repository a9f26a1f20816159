// Music cue scripts: the header, the cue blocks and their commands, then the script started
// (without a music driver every piece is refused, so jumps are followed to their end) and freed.
#include "fuzz_support.h"
#include "util/src/res.h"
#include "win/src/frontend/muscript.h"

// Each input is parsed into a script handle, which is started, processed once, stopped and finally
// freed through the module's own resource handler. A script the parser refuses ends the input
// early. The seeds cover good scripts, broken block structure, numbers out of range and jumps that
// form loops.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const std::string head = "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\nCUES: 2\n";
    seeds.Add("two-cues", head + " CUE 1\nBEGIN\n CD_TRACK theme 2\n CD_TRACK theme 3 x y\nEND\n"
                                 " CUE 2\nbegin\n GOTO_CUE 1\nend\n");
    // Mixes a cue number above the declared two, a missing BEGIN, a track with too few arguments,
    // an unknown command, and a 40-character name whose number does not fit 32 bits.
    seeds.Add("faults", head +
                            " CUE 9\nBEGIN\n CUE 1\nNOBEGIN\n CUE 2\nBEGIN\n CD_TRACK lone\n"
                            " PLAY x\n CD_TRACK " +
                            std::string(40, 'n') + " 999999999999\n");
    // Cue 1 appears twice, first jumping to itself and then to cue 2, which jumps back.
    seeds.Add("self-jump", head + " CUE 1\nBEGIN\n GOTO_CUE 1\nEND\n CUE 1\nBEGIN\n GOTO_CUE 2\n"
                                  "END\n CUE 2\nBEGIN\n GOTO_CUE 1\nEND\n");
    seeds.Add("goto-zero", head + " CUE 1\nBEGIN\n GOTO_CUE 0\n GOTO_CUE -300\nEND\n");
    seeds.Add("huge-cues", std::string("MSC 1.0\nFLAGS: 4294967295\nSTART_CUE: -1\nCUES: "
                                       "2147483647\n"));
    seeds.Add("negative", std::string("MSC 1.0\r\nFLAGS: 1\r\nSTART_CUE: 1\r\nCUES: -1\r\n"));
    seeds.Add("long-line", head + " CUE 1\nBEGIN\n CD_TRACK " + std::string(600, 'w') + " 1\n");
    seeds.Add("version", std::string("MSC 1.1\nFLAGS: 0\n"));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(4096);
        ModuleDesc desc{};
        MuScript_SysInitialize(table, &desc);
        return table;
    }();
    std::string path = Fuzz_WriteFile("in.msc", data, size);
    SysFile file = s->FileOpen(path.c_str(), "rt");
    if (!file) return 0;
    MHANDLE script = muScript_LoadMuScriptFile(file);
    // Closed before the result is tested, so a refused script does not leave the file open.
    s->FileClose(file);
    if (!script) return 0;
    const ResHandle handle = reinterpret_cast<ResHandle>(script);
    MuScript_Start(handle);
    Music_SysProcess(handle);
    // Stopped while the handle is still valid; the free request below ends its life.
    MuScript_Stop(handle);
    ResRequest request{RES_OP_FREE, "in.msc", MUSCRIPT_TYPE, handle, 0};
    MuScript_LoadResource(&request);
    return 0;
}
