// The program itself, headless, on the demo level: its logic types are in the script registry by
// the time the object file is placed, so the crate and the enemy become actors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    // It plays the level's first frame and closes, however slow the machine is; a run that
    // never gets there still ends.
    std::ofstream(dir / "close.txt") << "after \"LOADING OBJECTS: demo.obt\" frame 1 close\n"
                                        "120000 close\n";
    const int status = duwintest::WaitDuwin(duwintest::StartDuwin(
        dir, root / "registry.txt", dir / "close.txt", {"-nosound", "-df", "-level", "demo.lvt"}));
    EXPECT_EQ(status, 0) << ReadFile(dir / "stderr.txt");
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
