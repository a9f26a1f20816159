// The player's inventory: slots 1..25 of the player record holding InvItem handles (slot 0 is
// never used, and 0 means none everywhere), taking items by name with the level message a
// pickup can send, the start items, finding, counting, removing, selecting, browsing and
// dropping items back into the world.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct PlayerRecord;
struct Actor;
struct Sector;

constexpr int PLAYER_FIRST_FREE_SLOT = 11;
constexpr int PLAYER_LAST_SLOT = 25;

int Player_PickupItem(PlayerRecord* record, const char* name, int slot);
int Player_GiveStartItems(PlayerRecord* record);
int Player_FindItem(PlayerRecord* record, const char* name);
int Player_FindItemByUseId(PlayerRecord* record, int32_t useId);
int Player_FindItemSlot(PlayerRecord* record, MHANDLE item);
int Player_FindItemOfClass(PlayerRecord* record, uint32_t itemClass, int n);
int32_t Player_GetItemCount(PlayerRecord* record, int slot);
int Player_SetItemCount(PlayerRecord* record, int slot, int32_t count);
int Player_RemoveItemByName(PlayerRecord* record, const char* name);
int Player_RemoveItem(PlayerRecord* record, MHANDLE item);
int Player_RemoveItemsOfClass(PlayerRecord* record, uint32_t itemClass);
void Player_RemoveSlot(PlayerRecord* record, int slot);
CmmWord Player_CallItemLogic(PlayerRecord* record, MHANDLE item, int32_t message);
int Player_DropItem(PlayerRecord* record, MHANDLE item, int forced, int spread);
void Player_DropAllItems(PlayerRecord* record, int drop);
int Player_CountItems(PlayerRecord* record);
int Player_CountWeapons(PlayerRecord* record);
int Player_PrevItemSlot(PlayerRecord* record, int slot);
int Player_NextItemSlot(PlayerRecord* record, int slot);
int Player_NextWeaponSlot(PlayerRecord* record, int slot);
int Player_BrowseNext(PlayerRecord* record);
int Player_SelectItem(PlayerRecord* record, int slot);
int Player_DeselectItem(PlayerRecord* record);
int Player_SelectWeapon(PlayerRecord* record, int slot);
int Player_PutAwayWeapon(PlayerRecord* record);

// What elevators and triggers ask of the keys: the item's use and fail sounds, the count raised
// in a slot (capped at the item's maximum), and the current item's removal.
DigiSound* Player_GetItemUseSound(PlayerRecord* record, int slot);
DigiSound* Player_GetItemFailSound(PlayerRecord* record, int slot);
void Player_AddItemCount(PlayerRecord* record, int slot, int32_t amount);
void Player_RemoveCurrentItem(PlayerRecord* record);
// The same asked of the local player's keys by their use id: whether it holds one (1), the
// key's fail and use sounds (null when it holds none), and its current item's removal.
int Player_LocalHolds(int32_t useId);
DigiSound* Player_LocalItemFailSound(int32_t useId);
DigiSound* Player_LocalItemUseSound(int32_t useId);
void Player_LocalRemoveCurrentItem(void);

// An item's class ('WEAP', 'FUEL', ...), its hidden flag and its use id; 0 for no item.
uint32_t Player_ItemClass(MHANDLE item);
int Player_ItemNoShow(MHANDLE item);
int32_t Player_ItemUseId(MHANDLE item);
// One second of the lit lamp: a unit of the first oil item, the last unit removing it; 1 when
// there was none left (the lamp goes out).
int Player_BurnOil(PlayerRecord* record);
