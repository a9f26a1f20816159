// Stand-ins of the level content's modules not written yet (see standins.h).
#include "win/src/content/standins.h"

#include "eng/src/cel.h"
#include "util/src/memory.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"

// No level names team colours yet: every player keeps the colours of its costume.
void Level_GetColorValues(uint32_t values[3])
{
    values[0] = values[1] = values[2] = 0;
}

DigiSound* Level_GetCueSound(uint32_t)
{
    return nullptr;
}

MODULE_STANDIN_DEFINE(Texture3D)

// No card copies are made while the module is missing: there is only the word to clear.
void Texture3D_FreeTexture(MHANDLE texture)
{
    static_cast<Texture*>(Memory_LockHandle(texture))->card = nullptr;
    Memory_UnlockHandle(texture);
}

void Texture3D_FreeCelTexture(MHANDLE cell)
{
    static_cast<WaxCell*>(Memory_LockHandle(cell))->texture3D = nullptr;
    Memory_UnlockHandle(cell);
}

// The card's colour tables are made with the card's textures.
void Texture3D_SetPalette(Level*) {}

// A cel draws with the plain texture, whole.
uint32_t Texture3D_GetCelTexture(WaxCell* cell)
{
    cell->textureU = 1.0f;
    cell->textureV = 1.0f;
    return 0;
}
