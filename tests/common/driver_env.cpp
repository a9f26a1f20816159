/*
 * Sets up the driver modules over a private settings store and supplies driver libraries and
 * folders to tests. Start must come before anything that loads a library, and the destructor
 * undoes only the store.
 */
#include "driver_env.h"

#include <filesystem>

#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/list.h"

bool DriverModulesEnv::Start(SystemServices* services, const std::string& storePath)
{
    store_ = storePath;
    std::error_code ignored;
    std::filesystem::remove(store_, ignored);
    Host_RegSetStorePath(store_.c_str());
    Host_SetBoxHeadless(1);
    // One descriptor serves all three modules in turn, as its contents are not needed afterwards.
    ModuleDesc desc{};
    List_SysInitialize(services, &desc);
    List_SysStartup();
    DLL_SysInitialize(services, &desc);
    return Drivers_SysInitialize(services, &desc) == 0;
}

DriverModulesEnv::~DriverModulesEnv()
{
    // An empty path means Start never ran, so there is no store to give back.
    if (store_.empty()) return;
    Host_RegSetStorePath(nullptr);
    std::error_code ignored;
    std::filesystem::remove(store_, ignored);
}

FixtureProbe* LoadFixtureProbe(const std::string& path, uintptr_t* library)
{
    typedef FixtureProbe* (*ProbeFunc)(void);
    *library = DLL_Load(path.c_str());
    if (!*library) return nullptr;
    auto probe = reinterpret_cast<ProbeFunc>(DLL_GetProc(*library, "TestProbe"));
    // A library without the entry point also gives null, but it stays loaded and the caller still
    // has to free it.
    return probe ? probe() : nullptr;
}

std::string DriverFolder(const char* tag, std::initializer_list<DriverFile> files)
{
    const std::filesystem::path dir = TestFolder(tag);
    for (const DriverFile& f : files) std::filesystem::copy_file(f.source, dir / f.name);
    return dir.string() + "/";
}
