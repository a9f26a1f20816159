// Running the built game program headless from a test: a run folder laid out as `./build.sh run`
// lays it, the program started there with a settings store and an input script of the test's,
// and its files read back.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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
// the sound goes to that file through SDL's disk driver, else to none. With `frameClockMs` the
// game's clock moves on by that many milliseconds a frame (the host's frame-stepped clock of
// headless runs), so what the frames show is the same however loaded the machine is. Returns
// its process id.
inline pid_t StartDuwin(const fs::path& dir, const fs::path& registry, const fs::path& script,
                        const std::vector<std::string>& args, const fs::path* audioFile = nullptr,
                        int frameClockMs = 0)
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
        if (frameClockMs > 0)
            setenv("DUSTREL_FRAME_CLOCK", std::to_string(frameClockMs).c_str(), 1);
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

// The frame-stepped clock's step of the tests that use it: 40 frames a second.
constexpr int kFrameClockMs = 25;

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

// Waits until the card's picture `picture` (640 x 480 bare RGB) is written whole, then asks the
// program to end; a run that ends by itself first, or never gets there in `seconds`, ends the
// wait too. The program's raw wait status.
inline int WaitForCardPicture(pid_t pid, const fs::path& picture, int seconds)
{
    int status = 0;
    bool ended = false;
    for (int tenths = 0; tenths < seconds * 10 && !ended; ++tenths)
    {
        std::error_code e;
        if (fs::file_size(picture, e) == size_t(640 * 480 * 3)) break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(100000);
    }
    if (!ended)
    {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    return status;
}

// An 8-bit picture as the screenshot key writes it (a run-length PCX, its palette at the end).
struct Shot
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t palette[768] = {};
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline bool ReadPcx(const fs::path& path, Shot* out)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 128 + 769 || d[0] != 10 || d[3] != 8 || d[65] != 1) return false;
    auto u16 = [&](size_t at) { return int(d[at] | (d[at + 1] << 8)); };
    out->width = u16(8) - u16(4) + 1;
    out->height = u16(10) - u16(6) + 1;
    const int line = u16(66);
    if (out->width <= 0 || out->height <= 0 || line < out->width) return false;
    out->pixels.assign(size_t(out->width) * size_t(out->height), 0);
    size_t at = 128;
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < line && at < d.size();)
        {
            int count = 1;
            uint8_t value = d[at++];
            if ((value & 0xC0) == 0xC0 && at < d.size())
            {
                count = value & 0x3F;
                value = d[at++];
            }
            for (; count > 0 && x < line; --count, ++x)
                if (x < out->width) out->pixels[size_t(y) * size_t(out->width) + size_t(x)] = value;
        }
    memcpy(out->palette, d.data() + d.size() - 768, 768);
    return true;
}

// The pixels that differ between two pictures, over the part both cover.
inline int DifferingPixels(const Shot& a, const Shot& b)
{
    int n = 0;
    for (int y = 0; y < a.height && y < b.height; ++y)
        for (int x = 0; x < a.width && x < b.width; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

// The screenshots of a run in the order they were taken (the counter ends each name).
inline std::vector<fs::path> Screenshots(const fs::path& dir)
{
    std::vector<std::pair<int, fs::path>> found;
    const std::regex name("[A-Za-z0-9_]*?([0-9]+)\\.pcx");
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
    {
        std::smatch m;
        const std::string file = e.path().filename().string();
        if (std::regex_match(file, m, name)) found.emplace_back(std::stoi(m[1]), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}
} // namespace duwintest
