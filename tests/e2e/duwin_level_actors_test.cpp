// The program itself, headless, on the demo level: its logic types are in the script registry by
// the time the object file is placed, so the crate and the enemy become actors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test_paths.h"

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DuwinLevelActors, EveryObjectOfTheDemoLevelIsPlaced)
{
    const fs::path root = TestFolder("e2e_actors");
    const fs::path dir = root / "run";
    fs::create_directories(dir);
    fs::create_symlink(fs::path(DUSTREL_BIN_DIR) / "duwin", dir / "duwin");
    fs::copy_file(fs::path(DUSTREL_BIN_DIR) / ".." / "demo" / "dustrel.vlt", dir / "dustrel.vlt");
    fs::copy_file(fs::path(DUSTREL_BIN_DIR) / ".." / "demo" / "files" / "keytable.lst",
                  dir / "keytable.lst");
    // It runs until it is told to end, however slow the machine is.
    std::ofstream(dir / "close.txt") << "600000 close\n";
    const pid_t pid = fork();
    if (pid == 0)
    {
        chdir(dir.c_str());
        setenv("DUSTREL_REGISTRY", (root / "registry.txt").c_str(), 1);
        setenv("DUSTREL_INPUT_SCRIPT", (dir / "close.txt").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("DUSTREL_HEADLESS", "1", 1);
        freopen((dir / "stdout.txt").c_str(), "w", stdout);
        freopen((dir / "stderr.txt").c_str(), "w", stderr);
        execl((dir / "duwin").c_str(), (dir / "duwin").c_str(), "-nosound", "-df", "-level",
              "demo.lvt", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The level is placed before the first frame's display mode is set.
    bool placed = false;
    for (int i = 0; i < 2400 && !placed; ++i)
    {
        placed = ReadAll(dir / "du.out").find("Display mode: ") != std::string::npos;
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(placed) << ReadAll(dir / "stderr.txt") << ReadAll(dir / "du.out");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(dir / "stderr.txt");
    const std::string log = ReadAll(dir / "du.out");
    const size_t objects = log.find("LOADING OBJECTS: demo.obt\n");
    ASSERT_NE(objects, std::string::npos);
    EXPECT_NE(log.find("item_LoadItemFile: Loading <crate.itm>", objects), std::string::npos);
    EXPECT_NE(log.find("item_LoadItemFile: Loading <bgy1.itm>", objects), std::string::npos);
    // Every object of the demo level is made: the pickups, the crate and the enemy.
    EXPECT_EQ(log.find("Actor Not Created"), std::string::npos);
    EXPECT_EQ(log.find("no logic type named"), std::string::npos);
    fs::remove_all(root);
}
} // namespace
