// The Control module: the player's actions and the keys bound to them, the key-name table
// "keytable.lst", the per-frame control record, the optional input driver libraries, and the
// nestable pause of input.
#pragma once
#include <cstdint>

#include "contracts/control_actions.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"
#include "win/src/gameplay/player.h"

constexpr int CONTROL_ACTIONS = CONTROL_ACTION_COUNT;
constexpr int CONTROL_CHANNELS = 30;
constexpr int CONTROL_KEY_NAMES = 200;           // entries of the key-name table
constexpr int CONTROL_KEY_NAME = 28;             // characters of a name, with its terminator
constexpr int CONTROL_COMBINATION = 10;          // keys of one combination
constexpr uint32_t CONTROL_NO_KEY = 0xFFFFFFFFu; // the code of an unknown key name

// Channel flags.
constexpr uint16_t CONTROL_ABSOLUTE = 0x02;
constexpr uint16_t CONTROL_STARTED = 0x08; // set this frame and not in the previous one
constexpr uint16_t CONTROL_STOPPED = 0x10; // set in the previous frame and not in this one
constexpr uint16_t CONTROL_BASE_SPEED = 0x20;

// The record handed to the player code and the input drivers: 128 bytes, little-endian.
struct ControlChannel
{
    int16_t value;
    uint16_t flags;
};
struct ControlRecord
{
    uint16_t channelCount; // 30
    uint16_t header2;      // 4
    uint32_t header3;      // 0
    ControlChannel channels[CONTROL_CHANNELS];
};
static_assert(sizeof(ControlRecord) == 128, "the control record is 128 bytes");

struct KeyBinding
{
    uint32_t action;
    uint32_t keys[CONTROL_COMBINATION]; // the last used one completes the combination
    uint32_t count;                     // 1 to 10
};

struct ControlKeyName
{
    char name[CONTROL_KEY_NAME];
    uint32_t code;
};

inline constexpr const char* const (&ControlActionNames)[CONTROL_ACTIONS] = CONTROL_ACTION_NAMES;
extern const char* const ControlDefaultKeys[CONTROL_ACTIONS];

int Control_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Control_SysTerminate(void);
int Control_SysStartup(void);
void Control_SysShutdown(void);
int Control_SysSave(SysWriteFunc write);
int Control_SysRestore(SysReadFunc read);
// The nestable input pause (also the module's Pause and Resume entries).
int Control_SysPause(void);
void Control_SysResume(void);
int Control_GetPauseCount(void);

void Control_InitRecord(ControlRecord* record);
ControlRecord* Control_GetStaticRecord(void); // a record prepared as by Control_InitRecord
void Control_ReadControls(ControlRecord* record);
// One frame's controls read into a fresh record and handed over in the player's form, channel
// for channel.
void Control_ReadPlayerControls(PlayerControl controls[PLAYER_CONTROLS]);

void Control_ResetBindings(void);
void Control_LoadKeyTable(void);
void Control_LoadBindings(void);
// Adds the bindings of one key string for `action` to `list` (item size of KeyBinding).
void Control_ParseBinding(ListId list, uint32_t action, const char* keys);
ListId Control_GetBindings(void);
// The code of a key name (case ignored), CONTROL_NO_KEY when the table has none.
uint32_t Control_FindKey(const char* name);
uint32_t Control_GetKeyNameCount(void);

// The input drivers in use: found at start-up; tests give records of their own. Records whose
// library is not loaded are skipped.
void Control_SetInputDrivers(ListId drivers);
ListId Control_GetInputDrivers(void);

// Key watches: `flags` gets bit 0 when one of the keys (a zero-terminated list of codes) has
// a non-zero press word; each such press word is then cleared.
struct ControlKeyWatch
{
    ControlKeyWatch* next;
    uint32_t* flags;
    const uint32_t* keys;
};
void Control_AddKeyWatch(ControlKeyWatch* watch);
void Control_RemoveKeyWatch(ControlKeyWatch* watch);
// `pressWords` has one word per key code 0..255.
void Control_PollKeyWatches(uint32_t* pressWords);
