// Running the built game program headless from a test: a run folder laid out as `./build.sh run`
// lays it, the program started there with a settings store and an input script of the test's,
// and its files read back.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace duwintest
{
namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program is a link, so its folder is this one while it is found beside the build; drivers
// are looked for in the working folder, so the ones a run needs are linked there too.
inline void MakeRunFolder(const fs::path& dir, std::initializer_list<const char*> drivers)
{
    const fs::path bin(DUSTREL_BIN_DIR);
    fs::create_directories(dir);
    fs::create_symlink(bin / "duwin", dir / "duwin");
    for (const char* file : drivers) fs::create_symlink(bin / file, dir / file);
    fs::copy_file(bin / ".." / "demo" / "dustrel.vlt", dir / "dustrel.vlt");
    fs::copy_file(bin / ".." / "demo" / "files" / "keytable.lst", dir / "keytable.lst");
}

// Starts the program in `dir`, its output in stdout.txt and stderr.txt there; with `audioFile`
// the sound goes to that file through SDL's disk driver, else to none. Returns its process id.
inline pid_t StartDuwin(const fs::path& dir, const fs::path& registry, const fs::path& script,
                        const std::vector<std::string>& args, const fs::path* audioFile = nullptr)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        chdir(dir.c_str());
        setenv("DUSTREL_REGISTRY", registry.c_str(), 1);
        setenv("DUSTREL_INPUT_SCRIPT", script.c_str(), 1);
        // A test may name another video driver (SDL's offscreen one gives the 3D card's OpenGL
        // backend a context).
        const char* video = getenv("DUWINTEST_VIDEODRIVER");
        setenv("SDL_VIDEODRIVER", video && *video ? video : "dummy", 1);
        setenv("SDL_AUDIODRIVER", audioFile ? "disk" : "dummy", 1);
        if (audioFile) setenv("SDL_DISKAUDIOFILE", audioFile->c_str(), 1);
        setenv("DUSTREL_HEADLESS", "1", 1);
        freopen((dir / "stdout.txt").c_str(), "w", stdout);
        freopen((dir / "stderr.txt").c_str(), "w", stderr);
        std::vector<std::string> copy = args;
        std::string program = (dir / "duwin").string();
        std::vector<char*> argv{program.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or 128 and the signal for a program killed by one. A run that has not
// ended after `seconds` is killed and said so, so that a failing run ends by itself.
inline int WaitDuwin(pid_t pid, int seconds = 240)
{
    int status = 0;
    for (int tenths = 0; waitpid(pid, &status, WNOHANG) != pid; ++tenths)
    {
        if (tenths >= seconds * 10)
        {
            fprintf(stderr, "duwin (process %d) did not end within %d s: killed\n", int(pid),
                    seconds);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(100000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace duwintest
