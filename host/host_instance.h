// The single-instance check: stands in for finding the program's window class from another
// process. An advisory lock on a file in the user's runtime folder ($XDG_RUNTIME_DIR, else
// $TMPDIR, else /tmp), held until released or until the process ends.
#pragma once

enum class HostInstanceResult
{
    Acquired,    // this process is the only instance
    Running,     // another process holds the lock
    Unavailable, // the lock file cannot be created; the caller decides whether to go on
};

// `name` picks the lock file ("<name>.lock"); characters other than letters, digits, '-', '_'
// and '.' are replaced, so a name never leaves the folder.
HostInstanceResult Host_AcquireInstanceLock(const char* name);
void Host_ReleaseInstanceLock();
