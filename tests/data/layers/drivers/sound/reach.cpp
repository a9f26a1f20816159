// A driver that reaches into the utility library.
#include "host/host_wave.h"
#include "util/src/sound.h"
