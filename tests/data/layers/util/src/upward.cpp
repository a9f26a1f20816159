// A utility module that reaches up into the shell.
#include "win/src/shell/main.h"
