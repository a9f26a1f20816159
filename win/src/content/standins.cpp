// Stand-ins of the level content's modules not written yet (see standins.h).
#include "win/src/content/standins.h"

// No level names team colours yet: every player keeps the colours of its costume.
void Level_GetColorValues(uint32_t values[3])
{
    values[0] = values[1] = values[2] = 0;
}

DigiSound* Level_GetCueSound(uint32_t)
{
    return nullptr;
}
