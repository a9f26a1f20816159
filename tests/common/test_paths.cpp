/*
 * Builds per-process names for test folders and settings files.
 */
#include "test_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

std::filesystem::path TestFolder(const char* tag)
{
    // Works only inside a running test, because current_test_info() is null elsewhere.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (std::string("dustrel_") + tag + "_" + std::to_string(getpid()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ignored;
    // Clears leftovers from an earlier process that had the same id.
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string TestStorePath(const char* tag)
{
    return ::testing::TempDir() + tag + "_registry_" + std::to_string(getpid()) + ".txt";
}
