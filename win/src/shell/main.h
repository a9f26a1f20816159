// The shell's shared declarations, one header per topic. Include the topic's own header where
// one is enough; this one gathers them.
#pragma once

#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
