#include "util/src/list.h"

#include <cstdio>
#include <cstdlib>

#include "util/src/memory.h"
#include "util/src/module.h"

namespace
{
// Links are address words. "None" is the node address whose data address is 0, so the data of
// any link is link + header size, with no test; the arithmetic is done on integers.
struct ListNode
{
    uintptr_t next;
    uintptr_t prev;
};
constexpr uintptr_t LIST_NODE_SIZE = sizeof(ListNode);
constexpr uintptr_t LIST_NONE = uintptr_t(0) - LIST_NODE_SIZE;

struct List
{
    uintptr_t id;
    ItemPool* pool;
    uintptr_t head;
    uintptr_t tail;
    // A cursor is a node, none, or the record's own id: the position outside the list in the
    // cursor's direction (before the head for the forward cursor, after the tail for the
    // backward one). Removing the item under a cursor at an end moves it there, so a walk that
    // removes the head (or the tail) goes on with the new head (or tail).
    uintptr_t backward;
    uintptr_t forward;
    uint32_t cLock;
};

ModuleLife list_life = {"List", "List"};
ItemPool* list_records = nullptr;

// Use before initialisation stops the program even in release builds.
#define PHS (list_life.services)
#define LIST_ASSERT_PHS()                                                                          \
    do {                                                                                           \
        if (!(PHS != NULL))                                                                        \
        {                                                                                          \
            fprintf(stderr, "Assertion failed: PHS != NULL, file %s, line %d\n", __FILE__,         \
                    __LINE__);                                                                     \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

ListNode* list_Node(uintptr_t link)
{
    return reinterpret_cast<ListNode*>(link);
}
void* list_Data(uintptr_t link)
{
    return reinterpret_cast<void*>(link + LIST_NODE_SIZE);
}
uintptr_t list_Link(const void* data)
{
    return reinterpret_cast<uintptr_t>(data) - LIST_NODE_SIZE;
}

// The checks every operation but List_GetCursor makes; null when the list is null.
List* list_Check(ListId idList)
{
    LIST_ASSERT_PHS();
    if (!idList) return nullptr;
    List* pList = reinterpret_cast<List*>(idList);
    SYS_ASSERT(PHS, idList == pList->id);
    return pList;
}

List* list_CheckUnlocked(ListId idList)
{
    List* pList = list_Check(idList);
    if (pList) SYS_ASSERT(PHS, pList->cLock == 0);
    return pList;
}

void* list_MoveTo(List* pList, uintptr_t link)
{
    pList->forward = link;
    pList->backward = link;
    return list_Data(link);
}

// Exchanges the neighbours a and b (a directly before b); the cursors stay.
void list_Swap(List* pList, uintptr_t a, uintptr_t b)
{
    ListNode* na = list_Node(a);
    ListNode* nb = list_Node(b);
    uintptr_t before = na->prev;
    uintptr_t after = nb->next;
    if (before != LIST_NONE)
        list_Node(before)->next = b;
    else
        pList->head = b;
    if (after != LIST_NONE)
        list_Node(after)->prev = a;
    else
        pList->tail = a;
    nb->prev = before;
    nb->next = a;
    na->prev = b;
    na->next = after;
}
} // namespace

MODULE_LIFE_INITIALIZE(
    List, list_life, List_SysStartup, List_SysShutdown, List_Save, List_Restore, []() { return 0; },
    []() {})

void List_SysTerminate(void)
{
    ModuleLife_Terminate(list_life);
    // The shared record pool goes back to the heap once no list is left in it.
    if (list_records && Memory_GetPoolInUse(list_records) == 0)
    {
        Memory_DestroyPool(list_records);
        list_records = nullptr;
    }
}

MODULE_LIFE_PLAIN_STARTUP(List, list_life)

int List_Save(SysWriteFunc write)
{
    list_life.services->LogStatus("Saving: List System");
    ModuleLife_WriteEmptyBlock(write, "LstB");
    list_life.services->LogStatus("(Success)\n");
    return 0;
}

int List_Restore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(list_life, read, "LstB");
}

ListId List_Create(uint32_t itemSize, uint32_t growBy)
{
    LIST_ASSERT_PHS();
    if (!list_records) list_records = Memory_CreatePool(sizeof(List), 256, 256);
    if (!list_records) return 0;
    auto* pList = static_cast<List*>(Memory_AllocItem(list_records));
    if (!pList) return 0;
    pList->pool = Memory_CreatePool(itemSize + uint32_t(LIST_NODE_SIZE), growBy, growBy);
    if (!pList->pool)
    {
        Memory_FreeItem(pList);
        return 0;
    }
    pList->id = reinterpret_cast<ListId>(pList);
    pList->head = pList->tail = LIST_NONE;
    pList->backward = pList->forward = LIST_NONE;
    pList->cLock = 0;
    return pList->id;
}

void List_Destroy(ListId list)
{
    List* pList = list_CheckUnlocked(list);
    if (!pList) return;
    Memory_DestroyPool(pList->pool);
    pList->id = 0; // a stale id now fails the id check
    Memory_FreeItem(pList);
}

void* List_AddItem(ListId list)
{
    List* pList = list_Check(list);
    if (!pList) return nullptr;
    auto* node = static_cast<ListNode*>(Memory_AllocItem(pList->pool));
    if (!node) return nullptr;
    uintptr_t link = reinterpret_cast<uintptr_t>(node);
    node->next = LIST_NONE;
    node->prev = pList->tail;
    if (pList->tail != LIST_NONE)
        list_Node(pList->tail)->next = link;
    else
        pList->head = link;
    pList->tail = link;
    return list_Data(link);
}

void List_RemoveItem(ListId list, void* data)
{
    List* pList = list_Check(list);
    if (!pList || !data) return;
    uintptr_t link = list_Link(data);
    ListNode* node = list_Node(link);
    if (node->prev != LIST_NONE)
        list_Node(node->prev)->next = node->next;
    else
        pList->head = node->next;
    if (node->next != LIST_NONE)
        list_Node(node->next)->prev = node->prev;
    else
        pList->tail = node->prev;
    if (pList->forward == link) pList->forward = node->prev != LIST_NONE ? node->prev : pList->id;
    if (pList->backward == link) pList->backward = node->next != LIST_NONE ? node->next : pList->id;
    Memory_FreeItem(node);
}

void* List_First(ListId list)
{
    List* pList = list_CheckUnlocked(list);
    if (!pList) return nullptr;
    return list_MoveTo(pList, pList->head);
}

void* List_Last(ListId list)
{
    List* pList = list_CheckUnlocked(list);
    if (!pList) return nullptr;
    return list_MoveTo(pList, pList->tail);
}

void* List_Next(ListId list)
{
    List* pList = list_CheckUnlocked(list);
    if (!pList || pList->forward == LIST_NONE) return nullptr;
    uintptr_t next = pList->forward == pList->id ? pList->head : list_Node(pList->forward)->next;
    return list_MoveTo(pList, next);
}

void* List_Prev(ListId list)
{
    List* pList = list_CheckUnlocked(list);
    if (!pList || pList->backward == LIST_NONE) return nullptr;
    uintptr_t prev = pList->backward == pList->id ? pList->tail : list_Node(pList->backward)->prev;
    return list_MoveTo(pList, prev);
}

void* List_PeekLast(ListId list)
{
    List* pList = list_Check(list);
    if (!pList) return nullptr;
    return list_Data(pList->tail);
}

void* List_GetNth(ListId list, uint32_t n)
{
    void* data = List_First(list);
    for (uint32_t i = 0; i < n && data; ++i) data = List_Next(list);
    return data;
}

void List_Sort(ListId list, ListCompareFunc compare)
{
    List* pList = list_Check(list);
    if (!pList || pList->head == LIST_NONE || list_Node(pList->head)->next == LIST_NONE) return;
    // Bubble sort over the links: each pass carries the smallest item of the unsorted part to
    // its end; equal neighbours never swap, so the order of equal items holds.
    uintptr_t boundary = LIST_NONE;
    do {
        uintptr_t a = pList->head;
        uintptr_t b = list_Node(a)->next;
        while (b != boundary)
        {
            if (compare(list_Data(a), list_Data(b)) < 0)
            {
                list_Swap(pList, a, b);
                b = list_Node(a)->next;
            }
            else
            {
                a = b;
                b = list_Node(b)->next;
            }
        }
        boundary = a;
    } while (boundary != list_Node(pList->head)->next);
}

void List_SetCursor(ListId list, void* data)
{
    List* pList = list_Check(list);
    if (!pList) return;
    list_MoveTo(pList, list_Link(data));
}

void* List_GetCursor(ListId list)
{
    if (!list) return nullptr;
    List* pList = reinterpret_cast<List*>(list);
    if (pList->forward == pList->id) return nullptr; // before the head: no item
    return list_Data(pList->forward);
}
