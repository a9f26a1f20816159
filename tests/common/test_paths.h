// Places on disk for tests. Tests run in parallel processes, so every name is unique to the
// process (and to the test where it is a folder).
#pragma once
#include <filesystem>
#include <string>

// A fresh, empty folder for the running test.
std::filesystem::path TestFolder(const char* tag);

// A settings-store file name in the test temporary folder, unique to this process.
std::string TestStorePath(const char* tag);
