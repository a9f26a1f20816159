// The test programs' main. Every module keeps its state in statics that a test leaves behind,
// so each test needs a fresh process: CTest starts one per test. A run by hand that selects
// more than one test is refused with the reason, instead of failing in confusing ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new OneTestPerProcess(argc > 0 ? argv[0] : "test"));
    return RUN_ALL_TESTS();
}
