// The driver modules as a test needs them: a settings store of the test's own (tests run in
// parallel processes), message boxes that never wait, and the List, DLL and Drivers modules
// started over the test's services.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "test_paths.h"
#include "util/src/sysserv.h"

// Loads a fixture driver library by path and returns its probe (null when it does not load);
// `library` keeps the library until the test frees it with DLL_Free.
struct FixtureProbe;
FixtureProbe* LoadFixtureProbe(const std::string& path, uintptr_t* library);

// A fresh folder of driver files for the running test: copies of `files`, each under its own
// name. Returns the folder's path ending in '/', as the "Drivers Directory" setting takes it.
struct DriverFile
{
    std::string source;
    const char* name;
};
std::string DriverFolder(const char* tag, std::initializer_list<DriverFile> files);

class DriverModulesEnv
{
  public:
    DriverModulesEnv() = default;
    DriverModulesEnv(const DriverModulesEnv&) = delete;
    DriverModulesEnv& operator=(const DriverModulesEnv&) = delete;
    // Points the settings store at `storePath` (emptied first) and starts the modules; false
    // when the Drivers module does not initialise.
    bool Start(SystemServices* services, const std::string& storePath);
    // Gives the store back and removes its file.
    ~DriverModulesEnv();

  private:
    std::string store_;
};
