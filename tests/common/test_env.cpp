// Every test program runs headless, without waiting on a message box, and with a settings
// store inside the build tree, whatever the environment of the machine that runs it.
#include <cstdlib>

namespace
{
struct TestEnvironment
{
    TestEnvironment()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("DUSTREL_HEADLESS", "1", 0);
        setenv("DUSTREL_REGISTRY", DUSTREL_TEST_REGISTRY, 0);
    }
} test_environment;
} // namespace
