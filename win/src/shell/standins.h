// Stand-ins of the front end's modules, which are not written yet,
// under the names those modules will have, grouped by owner; the stand-ins of lower layers'
// modules are in those layers' folders (included here for the shell). Each is small and honest:
// it does what the game needs while the owner is missing (the front end's screens beyond the
// main menu and its popups show nothing; sessions cannot be set up; movies play through the
// movie driver without subtitles, keys or credits). When an owner is written, its group is
// deleted here; a group left behind clashes with the owner at link time. The front end's group
// stays in the shell's folder while it still leans on the shell's loop (the menu's frame of
// service, the movie's message pump).
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "contracts/driver_abi.h"
#include "db/src/sector.h"
#include "util/src/sysserv.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/standins.h"
#include "win/src/frontend/map.h"
#include "win/src/frontend/movieplay.h"
#include "win/src/content/standins.h"

// Modules of the module tables and the per-level lists that exist only by name: their lifecycle
// entries log the usual lines and do nothing else; their per-level open and close succeed.
// clang-format off
#define STANDIN_MODULES(X)
#define STANDIN_LEVEL_ENTRIES(X)
// clang-format on
STANDIN_MODULES(MODULE_STANDIN_DECLARE)
STANDIN_LEVEL_ENTRIES(MODULE_STANDIN_DECLARE_LEVEL)
