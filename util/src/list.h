// The List module: doubly linked lists of fixed-size items kept in a pool of their own.
// Callers see only data pointers; each list walks with its own forward and backward cursor.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

typedef uintptr_t ListId; // the list record's own address; 0 is no list

int List_SysInitialize(SystemServices* services, ModuleDesc* desc);
void List_SysTerminate(void);
int List_SysStartup(void);
void List_SysShutdown(void);
int List_Save(SysWriteFunc write);
int List_Restore(SysReadFunc read);

ListId List_Create(uint32_t itemSize, uint32_t growBy);
void List_Destroy(ListId list);
void* List_AddItem(ListId list);
void List_RemoveItem(ListId list, void* data);
void* List_First(ListId list);
void* List_Last(ListId list);
void* List_Next(ListId list);
void* List_Prev(ListId list);
void* List_PeekLast(ListId list);
void* List_GetNth(ListId list, uint32_t n);
typedef int (*ListCompareFunc)(const void* a, const void* b);
void List_Sort(ListId list, ListCompareFunc compare);
void List_SetCursor(ListId list, void* data);
void* List_GetCursor(ListId list);
