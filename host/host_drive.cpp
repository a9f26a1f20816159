// The drive root as a folder.
#include "host/host_drive.h"

#include <cstdlib>
#include <mutex>

namespace
{
// Guards drive_root and drive_set, since a test may change the folder while another thread builds
// a path.
std::mutex drive_lock;
std::string drive_root;
// Kept apart from drive_root so that an empty folder set by a test still overrides the environment
// variable.
bool drive_set = false;
} // namespace

std::string Host_DriveRootPath(const char* name)
{
    std::string root;
    {
        std::lock_guard<std::mutex> guard(drive_lock);
        if (drive_set)
            root = drive_root;
        else if (const char* env = std::getenv("DUSTREL_DRIVE_ROOT"); env && *env)
            root = env;
        else
            root = "/";
    }
    if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += '/';
    // Leading separators go so the join has just one: "/tmp/d" and "\VALUES.TXT" give
    // "/tmp/d/VALUES.TXT".
    std::string rest = name ? name : "";
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.erase(0, 1);
    return root + rest;
}

void Host_SetDriveRoot(const char* folder)
{
    std::lock_guard<std::mutex> guard(drive_lock);
    drive_set = folder != nullptr;
    drive_root = folder ? folder : "";
}
