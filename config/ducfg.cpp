// The drivers-configuration program's entry: its arguments become the one command line the
// program reads.
#include <string>

#include "config/cfg.h"

int main(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    // The dialog ends the program; its result is the process's success.
    return Cfg_WinMain(line.c_str()) == 1 ? 0 : 1;
}
