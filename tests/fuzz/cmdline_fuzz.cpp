// The command line: split into words as the program entry does, every option and bare word
// read, and the line masked for the log. A word "@..." names a file the address list is read
// from; the target points every such word at a scratch file holding the rest of the word, so
// no input makes it read a file of the machine.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win/src/shell/cmdline.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("options", std::string("-df -level deck1 -vm 3 -diff 2 -volume 80 -team red "
                                     "-join Bob 10.0.0.1:5310 -netdriver zavwsock -heartbeat 30"));
    seeds.Add("bare-words", std::string("C:\\games\\deck2.LVT intro.knx game.sav notes.txt x"));
    seeds.Add("password", std::string("/host Ann -pass secret -password   \"two words\" -p"));
    seeds.Add("hbaddr-file", std::string("-hbaddr @10.0.0.1:1,10.0.0.2:2\n -hbaddr a:1 -hb"));
    seeds.Add("missing-argument", std::string("-level"));
    seeds.Add("long-words", "-user " + std::string(400, 'u') + " -location " +
                                std::string(300, 'l') + " " + std::string(500, 'w') + ".lvt");
    std::string many;
    for (int i = 0; i < 300; ++i) many += "-w ";
    seeds.Add("many-words", many);
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_Services();
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\0'));

    std::string masked(line.size() + 64, '\0');
    main_MaskCommandLine(line.c_str(), masked.data(), uint32_t(masked.size()));
    char small[12];
    main_MaskCommandLine(line.c_str(), small, sizeof(small));

    std::vector<char> storage(line.size() + 600);
    static char* argv[256];
    int argc = Main_SplitCommandLine("/fuzz/duwin", line.c_str(), storage.data(),
                                     uint32_t(storage.size()), argv, 256);
    std::vector<std::string> redirected;
    redirected.reserve(size_t(argc));
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] != '@') continue;
        std::string name = "hb" + std::to_string(i) + ".txt";
        Fuzz_WriteFile(name.c_str(), reinterpret_cast<const uint8_t*>(argv[i] + 1),
                       strlen(argv[i] + 1));
        redirected.push_back("@" + Fuzz_ScratchDir() + name);
        argv[i] = redirected.back().data();
    }
    Main_ResetGameGlobals();
    main_ProcessCommandLine(argc, argv, nullptr);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' || argv[i][0] == '/') main_FindOption(argv[i] + 1);
    return 0;
}
