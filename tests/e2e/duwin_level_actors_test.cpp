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

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
using duwintest::ReadFile;

TEST(DuwinLevelActors, EveryObjectOfTheDemoLevelIsPlaced)
{
    const fs::path root = TestFolder("e2e_actors");
    const fs::path dir = root / "run";
    duwintest::MakeRunFolder(dir, {});
    // It runs until it is told to end, however slow the machine is.
    std::ofstream(dir / "close.txt") << "600000 close\n";
    const pid_t pid = duwintest::StartDuwin(dir, root / "registry.txt", dir / "close.txt",
                                            {"-nosound", "-df", "-level", "demo.lvt"});
    // The level is placed before the first frame's display mode is set.
    bool placed = false;
    for (int i = 0; i < 2400 && !placed; ++i)
    {
        placed = ReadFile(dir / "du.out").find("Display mode: ") != std::string::npos;
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(placed) << ReadFile(dir / "stderr.txt") << ReadFile(dir / "du.out");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir / "stderr.txt");
    const std::string log = ReadFile(dir / "du.out");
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
