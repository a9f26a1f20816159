// Every test program runs headless, without waiting on a message box, with one processor
// identity, and with a settings store of its own process inside the build tree, whatever the
// environment of the machine that runs it: tests run in parallel processes, and none may see
// another's settings (or a user's).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
struct TestEnvironment
{
    std::filesystem::path folder;
    pid_t owner = getpid();
    TestEnvironment()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("DUSTREL_HEADLESS", "1", 0);
        // One processor identity for every test and every program a test starts: the flat
        // spans take the packed loop (the picture tests fix each identity in turn themselves).
        setenv("DUSTREL_CPU_VENDOR", "AuthenticAMD", 1);
        setenv("DUSTREL_CPU_MMX", "1", 1);
        folder = std::filesystem::path(DUSTREL_TEST_REGISTRY_DIR) / std::to_string(owner);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored); // left by an earlier process of this id
        setenv("DUSTREL_REGISTRY", (folder / "registry.txt").c_str(), 1);
    }
    ~TestEnvironment()
    {
        if (getpid() != owner) return; // a forked child leaves its parent's store alone
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
} test_environment;
} // namespace
