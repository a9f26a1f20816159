// One running game per settings store: stands in for looking up the game's window class and
// title among the desktop's windows. The first instance holds an advisory lock on a file beside
// the settings store; the lock goes with the process, however it ends.
#pragma once

// True when this process now holds the instance lock (or already held it); false when another
// process holds it. A lock file that cannot be made at all counts as no other instance.
bool Host_ClaimInstance();
void Host_ReleaseInstance();
