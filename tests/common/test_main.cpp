// The test programs' main. Every module keeps its state in statics that a test leaves behind,
// so each test needs a fresh process: CTest starts one per test. A run by hand that selects
// more than one test is refused with the reason, instead of failing in confusing ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
class OneTestPerProcess : public ::testing::EmptyTestEventListener
{
  public:
    explicit OneTestPerProcess(const char* program) : program_(program) {}
    void OnTestProgramStart(const ::testing::UnitTest& unit) override
    {
        if (unit.test_to_run_count() <= 1) return;
        fprintf(stderr,
                "%s: %d tests selected, but this program runs one test per process (the "
                "modules' static state would carry from one test into the next).\n"
                "Run them through CTest (ctest --test-dir <build folder> -R <pattern>), or "
                "choose one with --gtest_filter=<Suite.Test>; --gtest_list_tests lists them.\n",
                program_, unit.test_to_run_count());
        fflush(stderr);
        std::exit(2);
    }

  private:
    const char* program_;
};
// Every file a test writes under the temporary folder lands in one folder of this process's
// own, removed when the process ends, so runs leave nothing behind on the machine's disk.
// Child processes the tests start inherit it; only the process that made it removes it.
std::string g_scratch;
pid_t g_scratch_owner = 0;

void RemoveScratch()
{
    if (g_scratch.empty() || getpid() != g_scratch_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
}

void MakeScratch()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dustrel-test-XXXXXX";
    if (!mkdtemp(pattern.data())) return; // tests then use the temporary folder itself
    g_scratch = pattern;
    g_scratch_owner = getpid();
    setenv("TMPDIR", g_scratch.c_str(), 1);
    setenv("TEST_TMPDIR", g_scratch.c_str(), 1);
    std::atexit(RemoveScratch);
}
} // namespace

int main(int argc, char** argv)
{
    MakeScratch();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new OneTestPerProcess(argc > 0 ? argv[0] : "test"));
    return RUN_ALL_TESTS();
}
