// Stand-ins of the gameplay modules that are not written yet (the AI nodes),
// under their owners' names, so that the modules below and beside them call them plainly and the
// wiring can point a slot at them. Each is small and honest. When an owner is written its group
// goes from here; a group left behind clashes with the owner at link time.
#pragma once
#include <cstdint>

#include "eng/src/math/emath.h"
#include "util/src/module.h"
#include "util/src/sysserv.h"

struct Sector;

// clang-format off
#define GAMEPLAY_STANDIN_MODULES(X) X(Node)
// clang-format on
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE)
int Node_SysOpen(void);
int Node_SysClose(void);

// ---- Node: the AI nodes. Until the module lands, the permanent list holds the nodes made by
// Node_AddPermanent (none come from level objects), emptied at level close; there are no
// temporary nodes, and a node's visible list stays empty. ----
struct AINode
{
    uint32_t type; // 0 none, 2 HIDE, 3 NAV
    Sector* sector;
    float x, y, z;
    uint32_t expiry;
    void* visible;
    uint32_t refCount;
    uint32_t listIndex;
    uint32_t timeStamp; // a logic-clock time kept for the enemies
};
void Node_LinkVisible(void);
AINode* Node_First(void);
AINode* Node_Next(AINode* node);
uint32_t Node_GetRef(AINode* node);
AINode* Node_FromRef(uint32_t reference);
void Node_SetTime(AINode* node, uint32_t time);
AINode* Node_AddPermanent(Sector* sector, float x, float y, float z);
