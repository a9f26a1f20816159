// Stand-ins of the front end's pieces that are not written yet (see standins.h), by owner.
#include "win/src/frontend/standins.h"

namespace
{
uint32_t frontend_gameSwitches = 0;
} // namespace

uint32_t IFace_GetGameSwitches(void)
{
    return frontend_gameSwitches;
}

void IFace_SetGameSwitches(uint32_t bits)
{
    frontend_gameSwitches = bits;
}
