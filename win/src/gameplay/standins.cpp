// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

#include <vector>

GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE)

// ---- AI nodes: the permanent list only, filled by Node_AddPermanent ----

namespace
{
// Nodes are reached by address, so each lives in its own allocation.
std::vector<AINode*> node_permanent;

void node_FreeAll()
{
    for (AINode* n : node_permanent) delete n;
    node_permanent.clear();
}
} // namespace

int Node_SysOpen(void)
{
    return 0;
}

int Node_SysClose(void)
{
    node_FreeAll();
    return 0;
}

void Node_LinkVisible(void) {}

AINode* Node_First(void)
{
    return node_permanent.empty() ? nullptr : node_permanent.front();
}

AINode* Node_Next(AINode* node)
{
    for (size_t i = 0; i + 1 < node_permanent.size(); ++i)
        if (node_permanent[i] == node) return node_permanent[i + 1];
    return nullptr;
}

uint32_t Node_GetRef(AINode* node)
{
    for (size_t i = 0; i < node_permanent.size(); ++i)
        if (node_permanent[i] == node) return static_cast<uint32_t>(i + 1);
    return 0;
}

AINode* Node_FromRef(uint32_t reference)
{
    // Only the permanent list's references name a node; anything else names none.
    if ((reference >> 16) != 0 || reference == 0 || reference > node_permanent.size())
        return nullptr;
    return node_permanent[reference - 1];
}

void Node_SetTime(AINode* node, uint32_t time)
{
    if (node) node->timeStamp = time;
}

AINode* Node_AddPermanent(Sector* sector, float x, float y, float z)
{
    auto* n = new AINode{0, sector, x, y, z, 0, nullptr, 0, 0, 0};
    node_permanent.push_back(n);
    return n;
}
