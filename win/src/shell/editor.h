// The editor link: hands the running level to a level-editor library, answers its requests
// and applies the walls and sectors it changes, and follows the player every frame.
#pragma once
#include <cstdint>

#include "contracts/editor_abi.h"

// DebugFlags bit set while the link is open.
constexpr uint32_t EDITOR_LINK_OPEN = 0x100000;
constexpr uint32_t EDITOR_RING = 400;

// Loads and binds the library (only when the command line asked for the link, and only from
// the program's own directory), or brings the editor to the front when it is loaded already.
void Editor_Open(void);
// The request callback handed to the editor.
uintptr_t Editor_HandleRequest(uint32_t code, uintptr_t argument);
// Per drawn frame while the link is open: apply queued changes, forward keys, send the position.
void Editor_SendPosition(void);
void Editor_ApplyChanges(void);
void Editor_ForwardKeys(void);
// Whether a library is loaded (it stays loaded after the editor closes the link).
int Editor_IsLoaded(void);
