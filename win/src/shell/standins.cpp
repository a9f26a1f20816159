// Stand-ins for the modules not written yet (see standins.h), grouped by owner.
#include "win/src/shell/standins.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "eng/src/cel.h"
#include "eng/src/eview.h"
#include "win/src/frontend/map.h"
#include "win/src/gameplay/player.h"
#include "util/src/display.h"
#include "util/src/module.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

#include "win/src/shell/main_options.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/screenweapon.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

// ---- modules that exist only by name ----

STANDIN_MODULES(MODULE_STANDIN_DEFINE)
STANDIN_LEVEL_ENTRIES(MODULE_STANDIN_DEFINE_LEVEL)

// clang-format on
