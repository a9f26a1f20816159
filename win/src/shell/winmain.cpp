// The game program. The shell's entry takes the command line as one string, as it was typed.
#include <string>

#include "host/host_file.h"
#include "win/src/shell/main_startup.h"

int main(int argc, char** argv)
{
    // Argument 0 as started (a link keeps its own folder), made absolute; the running file when
    // the program was found on the search path.
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    if (program.find('/') == std::string::npos)
        program = Host_ProgramPath();
    else if (program[0] != '/')
        program = Host_GetWorkingDirectory() + "/" + program;
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return Main_WinMain(program.c_str(), line.c_str());
}
