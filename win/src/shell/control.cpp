/*
 * Turns key press and release times into per-channel control values for one frame. Startup loads a
 * table of key names, then parses each action's stored or default key text into a sorted list of
 * key combinations. A read measures how long each key was down since the last read, fires the
 * combinations whose keys were all down, and lets the bound input drivers add to the record last.
 * The time of the last read and the set of channels it touched are kept between reads, so one read
 * per frame is expected. Key watches are served during the same read, from the new presses.
 */
#include "win/src/shell/control.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_file.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"

// "Fire (Other)" has "J", the free key beside "H": with both on "H" the earlier binding took
// the key every frame and "Hud Toggle" could never fire.
const char* const ControlDefaultKeys[CONTROL_ACTIONS] = {"Up;W",
                                                         "Down;S",
                                                         "Left",
                                                         "Right",
                                                         "Comma;A;Alt-Left",
                                                         "Period;D;Alt-Right",
                                                         "x;E",
                                                         "Caps Lock",
                                                         "Shift",
                                                         "",
                                                         "C",
                                                         "V-Left;F-Left",
                                                         "V-Right;F-Right",
                                                         "Page Up;F-Up",
                                                         "Page Down;F-Down",
                                                         "Center",
                                                         "End",
                                                         "Tab",
                                                         "Shift-Tab",
                                                         "Left Bracket",
                                                         "Right Bracket",
                                                         "Control",
                                                         "Z;Q",
                                                         "J",
                                                         "R",
                                                         "0",
                                                         "1",
                                                         "2",
                                                         "3",
                                                         "4",
                                                         "5",
                                                         "6",
                                                         "7",
                                                         "8",
                                                         "9",
                                                         "Alt",
                                                         "F",
                                                         "Space",
                                                         "L",
                                                         "H",
                                                         "T",
                                                         "Alt-Q",
                                                         "G",
                                                         "K",
                                                         "Enter",
                                                         "Alt-Y",
                                                         "Alt-L",
                                                         "Shift-F1",
                                                         "Shift-F2",
                                                         "Shift-F3",
                                                         "Shift-F4",
                                                         "Shift-F5",
                                                         "Shift-F6",
                                                         "Shift-F7",
                                                         "Shift-F8",
                                                         "Shift-F9",
                                                         "Shift-F10",
                                                         "F1",
                                                         "F2",
                                                         "F3",
                                                         "F4",
                                                         "F5",
                                                         "F6",
                                                         "F7",
                                                         "F8",
                                                         "F9",
                                                         "F10"};

namespace
{
// The values index ControlDefaultKeys and ControlActionNames, so the order here must match both
// tables. An action added in the middle shifts every later one and needs its entry at the same
// place in each.
enum ControlAction
{
    ACT_FORWARD,
    ACT_BACKWARD,
    ACT_LEFT,
    ACT_RIGHT,
    ACT_STRAFE_LEFT,
    ACT_STRAFE_RIGHT,
    ACT_JUMP,
    ACT_SLOW,
    ACT_FAST,
    ACT_VERY_FAST,
    ACT_CROUCH,
    ACT_LOOK_LEFT,
    ACT_LOOK_RIGHT,
    ACT_LOOK_UP,
    ACT_LOOK_DOWN,
    ACT_LOOK_FORWARD,
    ACT_LOOK_BACK,
    ACT_MAP,
    ACT_SUPER_MAP,
    ACT_SMALLER_WEAPON,
    ACT_BIGGER_WEAPON,
    ACT_FIRE_SMALL,
    ACT_FIRE_BIG,
    ACT_FIRE_OTHER,
    ACT_RELOAD,
    ACT_DISARM,
    ACT_WEAPON_1,
    // Only the ends of the weapon run are named; the numbers between them are handled as a range
    // in control_Apply. The two taunt runs work the same way.
    ACT_WEAPON_9 = ACT_WEAPON_1 + 8,
    ACT_STRAFE_ON,
    ACT_FREE_LOOK,
    ACT_NUDGE,
    ACT_LAMP,
    ACT_HUD,
    ACT_FRAG_TABLE,
    ACT_EXIT,
    ACT_DROP,
    ACT_KICK,
    ACT_USE,
    ACT_CHAT,
    ACT_LOBBY,
    ACT_TAUNT_1,
    ACT_QUICK_TAUNT_1 = ACT_TAUNT_1 + 10,
};
// Catches an action added to the enum without the tables growing by one, or the other way round.
static_assert(ACT_QUICK_TAUNT_1 + 10 == CONTROL_ACTIONS);

// The scale factor that stands for 1.0 in control_Write: 512 is a quarter of the value, 2048 all
// of it.
constexpr int CONTROL_FULL_SCALE = 2048;
constexpr int CONTROL_VALUE_BUFFER = 200;
constexpr int CONTROL_NAME_BUFFER = 80; // a key name is read into this many characters
// Size of the per-frame key arrays, and the bound Control_PollKeyWatches puts on a watched code.
constexpr int CONTROL_WORK = 256;

ModuleLife control_life = {"Control", "Control"};
// A handle, not a pointer: the table is reached only between control_LockNames and
// control_UnlockNames.
MHANDLE control_names = nullptr;
uint32_t control_nameCount = 0;
ListId control_bindings = 0;
int control_pauseCount = 0;
ListId control_drivers = 0;
// How long a turn key must be down before it turns at full rate. Control_LoadBindings replaces
// both values with the user's, and 0 means no ramp.
uint32_t control_yawAccel = 200;
uint32_t control_pitchAccel = 200;
// Clock value of the last read; 0 means there has been none since startup.
uint32_t control_previousTime = 0;
// Channels touched in this read and in the one before. Comparing the two yields the started and
// stopped flags, so they are kept even for channels the caller's record is too short to hold.
bool control_setNow[CONTROL_CHANNELS];
bool control_setBefore[CONTROL_CHANNELS];
// Cleared by the first unknown key and not set again, so a key table that failed to load brings up
// one message box instead of one per binding.
bool control_reportUnknown = true;
ControlKeyWatch* control_watches = nullptr;
ControlRecord control_static;

SystemServices* control_Services()
{
    return control_life.services;
}

// The loop ends at the shorter string, and the last comparison holds only if both ended there.
// "F1" and "F10" therefore differ: the end of one meets the "0" of the other. The casts keep
// characters above 127 valid for tolower.
bool control_EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Null when there is no table or no services, which callers take as an empty table. The pointer is
// good until control_UnlockNames.
ControlKeyName* control_LockNames()
{
    SystemServices* s = control_Services();
    if (!control_names || !s || !s->HandleLock) return nullptr;
    return static_cast<ControlKeyName*>(s->HandleLock(control_names));
}

void control_UnlockNames()
{
    SystemServices* s = control_Services();
    if (control_names && s && s->HandleUnlock) s->HandleUnlock(control_names);
}

// The program's directory with its separator.
std::string control_ProgramDirectory()
{
    if (ProgramDirectory[0]) return ProgramDirectory;
    std::string program = ProgramPath[0] ? std::string(ProgramPath) : Host_ProgramPath();
    // "C:\dir\prog.exe" gives "C:\dir\". With no separator find_last_of returns npos, npos + 1
    // wraps to 0 and the result is empty, so file names become relative to the working directory.
    return program.substr(0, program.find_last_of("/\\") + 1);
}

// One record of "keytable.lst": "<name>, <code>", the name running up to the comma. False
// when the line does not give both fields, or gives a name longer than the read buffer.
bool control_ParseKeyLine(const char* line, char* name, uint32_t* code)
{
    while (*line == ' ' || *line == '\t') ++line;
    const char* comma = strchr(line, ',');
    // A line without a comma, or with nothing before it, is no record.
    if (!comma || comma == line) return false;
    size_t length = static_cast<size_t>(comma - line);
    if (length >= CONTROL_NAME_BUFFER) return false;
    // Blanks before the comma stay part of the name. `name` must have room for CONTROL_NAME_BUFFER
    // characters.
    memcpy(name, line, length);
    name[length] = 0;
    const char* p = comma + 1;
    while (*p == ' ' || *p == '\t') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
    {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so the value is below 2^32 before every multiplication and
        // cannot overflow 64 bits. 4294967295 passes and 4294967296 is refused.
        if (value > 0xFFFFFFFFu) return false;
    }
    *code = static_cast<uint32_t>(value);
    // Whatever follows the digits is ignored.
    return true;
}

// Puts v, scaled by s, into channel c. When two bindings write the same channel in one frame, the
// later one replaces the earlier; nothing is summed. A negative s comes from control_Ramp for a
// key pressed on the very tick of the read, and gives 0.
void control_Write(ControlRecord* r, int c, bool absolute, int32_t v, int32_t s)
{
    if (s < 0)
        v = 0;
    else if (s < CONTROL_FULL_SCALE)
        v = static_cast<int32_t>(static_cast<int64_t>(v) * s / CONTROL_FULL_SCALE);
    // Noted before the length check, so started and stopped tracking does not depend on how many
    // channels this record has.
    control_setNow[c] = true;
    if (c >= r->channelCount) return;
    ControlChannel& ch = r->channels[c];
    if (absolute)
        ch.flags |= CONTROL_ABSOLUTE;
    else
        ch.flags &= static_cast<uint16_t>(~CONTROL_ABSOLUTE);
    ch.value = static_cast<int16_t>(v);
    if (!control_setBefore[c])
        ch.flags |= CONTROL_STARTED;
    else
        ch.flags &= static_cast<uint16_t>(~CONTROL_STARTED);
}

// Merges instead of replacing, so two held actions can share a channel: bits 1 and 2 together read
// 3. The channel's flags are left alone.
void control_OrBits(ControlRecord* r, int c, int16_t bits)
{
    control_setNow[c] = true;
    if (c < r->channelCount)
        r->channels[c].value = static_cast<int16_t>(r->channels[c].value | bits);
}

// Grows in a straight line from 0 to full scale over `accel`. With accel 200, an age of 50 gives
// 50 * 2048 / 200 = 512, a quarter. The test for 0 also keeps the division valid.
int32_t control_Ramp(int64_t age, uint32_t accel)
{
    if (accel == 0 || age >= accel) return CONTROL_FULL_SCALE;
    return static_cast<int32_t>(age * CONTROL_FULL_SCALE / accel);
}

// Carries out one action: d is how long its keys were down in a frame of length T, and age how
// long they had been down by then, which feeds the ramp. T must be above 0; Control_ReadControls
// skips bindings otherwise.
void control_Apply(ControlRecord* r, uint32_t action, int64_t d, int64_t T, int64_t age)
{
    // Movement is in proportion to the part of the frame the key was down: 8 of 16 ticks give 5120
    // * 8 / 16 = 2560.
    const int32_t move = static_cast<int32_t>(5120 * d / T);
    const int32_t look = static_cast<int32_t>(8192 * d / T);
    const int32_t full = CONTROL_FULL_SCALE;
    // Speeds multiply the value already in channel 23, which Control_ReadControls sets to 100
    // first. Slow and fast together give 100 * 66 / 100 = 66, then 66 * 150 / 100 = 99.
    auto speed = [&](int32_t percent)
    {
        int32_t current = r->channelCount > 23 ? r->channels[23].value : 100;
        control_Write(r, 23, true, current * percent / 100, full);
    };
    switch (action)
    {
        case ACT_FORWARD:
            control_Write(r, 0, true, move, full);
            break;
        case ACT_BACKWARD:
            control_Write(r, 0, true, -move, full);
            break;
        // The turn goes to channels 2 and 5 alike, as a relative value. A right key down for the
        // whole frame at age 50 with accel 200 gives 5120 * 512 / 2048 = 1280.
        case ACT_LEFT:
        case ACT_RIGHT:
        {
            int32_t v = action == ACT_LEFT ? -move : move;
            int32_t s = control_Ramp(age, control_yawAccel);
            control_Write(r, 2, false, v, s);
            control_Write(r, 5, false, v, s);
            break;
        }
        case ACT_STRAFE_LEFT:
            control_Write(r, 1, true, -move, full);
            break;
        case ACT_STRAFE_RIGHT:
            control_Write(r, 1, true, move, full);
            break;
        case ACT_JUMP:
            control_Write(r, 10, true, 5120, full);
            break;
        case ACT_SLOW:
            speed(66);
            break;
        case ACT_FAST:
            speed(150);
            break;
        case ACT_VERY_FAST:
            speed(300);
            break;
        case ACT_CROUCH:
            control_Write(r, 11, true, 5120, full);
            break;
        case ACT_LOOK_LEFT:
            control_Write(r, 7, true, -16384, full);
            break;
        case ACT_LOOK_RIGHT:
            control_Write(r, 7, true, 16384, full);
            break;
        case ACT_LOOK_BACK:
            control_Write(r, 7, true, -32768, full);
            break;
        case ACT_LOOK_UP:
        case ACT_LOOK_DOWN:
        {
            int32_t v = action == ACT_LOOK_DOWN ? -look : look;
            int32_t s = control_Ramp(age, control_pitchAccel);
            control_Write(r, 3, false, v, s);
            control_Write(r, 6, false, v, s);
            break;
        }
        // Zeros written as absolute values, where the look up and look down actions write relative
        // ones to channels 3 and 6.
        case ACT_LOOK_FORWARD:
            control_Write(r, 7, true, 0, full);
            control_Write(r, 8, true, 0, full);
            control_Write(r, 3, true, 0, full);
            control_Write(r, 6, true, 0, full);
            break;
        case ACT_MAP:
            control_Write(r, 14, false, 1, full);
            break;
        case ACT_SUPER_MAP:
            control_Write(r, 14, false, 2, full);
            break;
        // Channel 12 carries two meanings, told apart by CONTROL_ABSOLUTE: a relative -1 or 1
        // steps through the weapons, an absolute number picks one, and an absolute 0 disarms.
        case ACT_SMALLER_WEAPON:
            control_Write(r, 12, false, -1, full);
            break;
        case ACT_BIGGER_WEAPON:
            control_Write(r, 12, false, 1, full);
            break;
        case ACT_DISARM:
            control_Write(r, 12, true, 0, full);
            break;
        case ACT_FIRE_SMALL:
            control_Write(r, 13, true, 1, full);
            break;
        case ACT_FIRE_BIG:
            control_Write(r, 16, true, 1, full);
            break;
        case ACT_FIRE_OTHER:
            control_Write(r, 17, true, 1, full);
            break;
        case ACT_RELOAD:
            control_Write(r, 18, true, 1, full);
            break;
        case ACT_STRAFE_ON:
            control_OrBits(r, 15, 1);
            break;
        case ACT_FREE_LOOK:
            control_OrBits(r, 15, 2);
            break;
        case ACT_NUDGE:
            control_Write(r, 19, true, 1, full);
            break;
        case ACT_LAMP:
            control_Write(r, 20, true, 1, full);
            break;
        case ACT_HUD:
            control_Write(r, 21, true, 1, full);
            break;
        case ACT_FRAG_TABLE:
            control_Write(r, 22, true, 1, full);
            break;
        case ACT_EXIT:
            control_Write(r, 24, true, 1, full);
            break;
        case ACT_DROP:
            control_Write(r, 25, true, 1, full);
            break;
        case ACT_KICK:
            control_Write(r, 26, true, 1, full);
            break;
        case ACT_USE:
            control_Write(r, 27, true, 1, full);
            break;
        // The value is 0, so in a cleared record only the flags show that this action fired. The
        // taunts use the same channel with values other than 0.
        case ACT_CHAT:
            control_Write(r, 28, true, 0, full);
            break;
        case ACT_LOBBY:
            control_Write(r, 29, true, 1, full);
            break;
        // Ranges become numbers counted from 1: the third weapon action gives 3 on channel 12, the
        // third taunt 3 on channel 28, and the third quick taunt -3 there. An action outside all
        // ranges does nothing.
        default:
            if (action >= ACT_WEAPON_1 && action <= ACT_WEAPON_9)
                control_Write(r, 12, true, static_cast<int32_t>(action - ACT_WEAPON_1 + 1), full);
            else if (action >= ACT_TAUNT_1 && action < ACT_QUICK_TAUNT_1)
                control_Write(r, 28, true, static_cast<int32_t>(action - ACT_TAUNT_1 + 1), full);
            else if (action >= ACT_QUICK_TAUNT_1 && action < CONTROL_ACTIONS)
                control_Write(r, 28, true, -static_cast<int32_t>(action - ACT_QUICK_TAUNT_1 + 1),
                              full);
            break;
    }
}

// Compares by number of keys. Counts are at most CONTROL_COMBINATION, so the difference cannot
// overflow.
int control_CompareCount(const void* a, const void* b)
{
    return static_cast<int>(static_cast<const KeyBinding*>(a)->count) -
           static_cast<int>(static_cast<const KeyBinding*>(b)->count);
}

// Writes the value back after reading it, so the setting is there for the user to edit. Text that
// does not start with a number converts to 0, which control_Ramp takes as full rate at once.
void control_ReadAccel(const char* name, uint32_t* out)
{
    char buffer[CONTROL_VALUE_BUFFER] = "200";
    uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    Platform_GetRegValue(user, "Keys", name, buffer, sizeof(buffer));
    Platform_SetRegValue(user, "Keys", name, buffer);
    *out = static_cast<uint32_t>(strtoul(buffer, nullptr, 10));
}

// Each bound driver is shut down before the list that holds its record is freed. Clearing the
// handle makes later walks and a second call do nothing.
void control_FreeDrivers()
{
    if (!control_drivers) return;
    for (void* item = List_First(control_drivers); item; item = List_Next(control_drivers))
    {
        auto* record = static_cast<DriverRecord*>(item);
        auto shutdown = reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN]);
        if (record->module && shutdown) shutdown();
    }
    Drivers_FreeList(control_drivers);
    control_drivers = 0;
}

void control_FindDrivers()
{
    control_drivers = Drivers_Find(DRIVER_CLASS_INPUT, DriverRecord_Size(DRIVER_INPUT_SLOTS));
    if (!control_drivers) return;
    for (void* item = List_First(control_drivers); item; item = List_Next(control_drivers))
    {
        auto* record = static_cast<DriverRecord*>(item);
        // A driver that fails to bind stays in the list but is not started.
        if (Drivers_Bind(record, InputDriverNames) != 0) continue;
        auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
        if (startup) startup(nullptr);
    }
}

// Calls f for each record with a module. The list is given no position by its caller, so f must
// not walk control_drivers itself.
template <typename F> void control_EachDriver(F f)
{
    if (!control_drivers) return;
    for (void* item = List_First(control_drivers); item; item = List_Next(control_drivers))
    {
        auto* record = static_cast<DriverRecord*>(item);
        if (record->module) f(record);
    }
}
} // namespace

MODULE_LIFE_INIT_TERM(Control, control_life, Control_SysStartup, Control_SysShutdown,
                      Control_SysSave, Control_SysRestore, Control_SysPause, Control_SysResume)

int Control_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(control_life)) return 1;
    SystemServices* s = control_Services();
    control_pauseCount = 0;
    // The order from here on matters: the key table is read into this block, and the bindings look
    // their key names up in that table.
    control_names =
        s->HandleAlloc ? s->HandleAlloc(CONTROL_KEY_NAMES * sizeof(ControlKeyName)) : nullptr;
    if (!control_names) return ModuleLife_EndStartup(control_life, false);
    Control_LoadKeyTable();
    Control_LoadBindings();
    // Channels left over from an earlier run would otherwise be reported as stopped by the first
    // read.
    memset(control_setBefore, 0, sizeof(control_setBefore));
    control_previousTime = 0;
    if (!CommandLineFlags[MAIN_OPT_DISEXT]) control_FindDrivers();
    return ModuleLife_EndStartup(control_life, true);
}

void Control_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(control_life)) return;
    // Key watches are not touched here; they belong to their callers and stay linked until
    // removed.
    if (control_bindings) List_Destroy(control_bindings);
    control_bindings = 0;
    control_FreeDrivers();
    SystemServices* s = control_Services();
    if (control_names && s->HandleFree) s->HandleFree(control_names);
    control_names = nullptr;
    control_nameCount = 0;
}

int Control_SysSave(SysWriteFunc write)
{
    // Only the tag is handed over, no bindings or channel state. Control_SysRestore passes the
    // same tag, so the two must change together.
    return ModuleLife_SaveEmpty(control_life, write, "CtrB");
}
int Control_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(control_life, read, "CtrB");
}

// Pauses nest: only the first one reaches the drivers, and only the resume that matches it wakes
// them. After two pauses and one resume they are still paused. Control_ReadControls does not look
// at the count, so key bindings go on working.
int Control_SysPause(void)
{
    if (control_pauseCount == 0)
        control_EachDriver(
            [](DriverRecord* r)
            {
                auto pause = reinterpret_cast<DriverPauseFunc>(r->common[DRIVER_PAUSE]);
                if (pause) pause();
            });
    ++control_pauseCount;
    return 0;
}

void Control_SysResume(void)
{
    // A resume without a pause is ignored, which keeps the count from going below 0.
    if (control_pauseCount == 0) return;
    if (--control_pauseCount != 0) return;
    control_EachDriver(
        [](DriverRecord* r)
        {
            auto resume = reinterpret_cast<DriverResumeFunc>(r->common[DRIVER_RESUME]);
            if (resume) resume();
        });
}

int Control_GetPauseCount(void)
{
    return control_pauseCount;
}

void Control_InitRecord(ControlRecord* record)
{
    if (!record) return;
    memset(record, 0, sizeof(*record));
    // Must be set before any read: with a count of 0 control_Write drops every value.
    record->channelCount = CONTROL_CHANNELS;
    record->header2 = 4;
}

// Every call clears and returns the same record, so values read through an earlier pointer are
// lost.
ControlRecord* Control_GetStaticRecord(void)
{
    Control_InitRecord(&control_static);
    return &control_static;
}

// Reads both tables again. Bindings stored for the user are kept; defaults fill in only where a
// value is missing or does not fit.
void Control_ResetBindings(void)
{
    control_nameCount = 0;
    Control_LoadKeyTable();
    Control_LoadBindings();
}

void Control_LoadKeyTable(void)
{
    SystemServices* s = control_Services();
    control_nameCount = 0;
    if (!s) return;
    std::string path = control_ProgramDirectory() + "keytable.lst";
    SysFile file = s->FileOpen(path.c_str(), "r");
    if (!file)
    {
        Platform_MessageBox("Unable to open keytable.lst!");
        return;
    }
    ControlKeyName* table = control_LockNames();
    char line[CONTROL_NAME_BUFFER + 32];
    char name[CONTROL_NAME_BUFFER];
    while (table && s->FileGets(file, line, sizeof(line)))
    {
        size_t length = strlen(line);
        // A name that does not fit the name buffer is as much too long as a line that does
        // not fit the line buffer.
        const char* field = line + strspn(line, " \t");
        const char* comma = strchr(field, ',');
        bool longName = comma && static_cast<size_t>(comma - field) >= CONTROL_NAME_BUFFER;
        // The line buffer holds 112 characters, so 111 read without a newline before the end of
        // the file means the line goes on.
        if (longName ||
            (length + 1 == sizeof(line) && line[length - 1] != '\n' && !s->FileEof(file)))
        {
            // Longer than any record can be: the table ends here.
            s->LogWarning("Control_LoadKeyTable: line %u of keytable.lst is too long\n",
                          control_nameCount + 1);
            break;
        }
        if (strspn(line, " \t\r\n") == length) continue; // blank lines are whitespace to the scan
        uint32_t code = 0;
        // A malformed record ends the table as well; the keys read before it remain usable.
        if (!control_ParseKeyLine(line, name, &code)) break;
        if (control_nameCount == CONTROL_KEY_NAMES)
        {
            s->LogWarning("Control_LoadKeyTable: keytable.lst has more than %d keys\n",
                          CONTROL_KEY_NAMES);
            break;
        }
        ControlKeyName& entry = table[control_nameCount++];
        snprintf(entry.name, sizeof(entry.name), "%.*s", CONTROL_KEY_NAME - 1, name);
        entry.code = code;
    }
    control_UnlockNames();
    s->FileClose(file);
}

// Looks the name up in table order, ignoring case, so the first of two equal names wins. A null or
// unknown name gives CONTROL_NO_KEY.
uint32_t Control_FindKey(const char* name)
{
    if (!name) return CONTROL_NO_KEY;
    ControlKeyName* table = control_LockNames();
    uint32_t code = CONTROL_NO_KEY;
    for (uint32_t i = 0; table && i < control_nameCount; ++i)
    {
        if (control_EqualNoCase(table[i].name, name))
        {
            code = table[i].code;
            break;
        }
    }
    control_UnlockNames();
    return code;
}

uint32_t Control_GetKeyNameCount(void)
{
    return control_nameCount;
}

// Adds one KeyBinding per alternative: ";" separates alternatives and "-" the keys held together.
// "Comma;A;Alt-Left" gives three bindings, with 1, 1 and 2 keys. Empty pieces are skipped, so an
// empty text binds nothing. Blanks are not trimmed and count as part of a name.
void Control_ParseBinding(ListId list, uint32_t action, const char* keys)
{
    if (!list || !keys) return;
    const char* p = keys;
    while (*p)
    {
        const char* end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        KeyBinding binding{};
        binding.action = action;
        bool tooMany = false;
        for (const char* k = p; k < end;)
        {
            const char* dash =
                static_cast<const char*>(memchr(k, '-', static_cast<size_t>(end - k)));
            if (!dash) dash = end;
            size_t length = static_cast<size_t>(dash - k);
            if (length > 0)
            {
                char name[CONTROL_NAME_BUFFER];
                snprintf(name, sizeof(name), "%.*s", static_cast<int>(length), k);
                // A name too long for the buffer was cut by snprintf, so it is treated as unknown
                // and not looked up in its cut form.
                uint32_t code = length < sizeof(name) ? Control_FindKey(name) : CONTROL_NO_KEY;
                if (code == CONTROL_NO_KEY && control_reportUnknown)
                {
                    control_reportUnknown = false;
                    Platform_MessageBox("Unable to find scan code for key %s!", name);
                }
                if (binding.count == CONTROL_COMBINATION)
                    tooMany = true;
                else
                    binding.keys[binding.count++] = code;
            }
            k = dash < end ? dash + 1 : end;
        }
        if (tooMany && control_Services())
            control_Services()->LogWarning(
                "Control_ParseBinding: more than %d keys in one combination of %s\n",
                CONTROL_COMBINATION, ControlActionNames[action % CONTROL_ACTIONS]);
        // A combination with too many keys is dropped whole, as a shortened one would fire on
        // fewer keys than asked for.
        if (binding.count > 0 && !tooMany)
        {
            auto* item = static_cast<KeyBinding*>(List_AddItem(list));
            if (item) *item = binding;
        }
        p = *end ? end + 1 : end;
    }
}

// Replaces the whole list, so a handle taken from Control_GetBindings before this call must not be
// used after it.
void Control_LoadBindings(void)
{
    if (control_bindings) List_Destroy(control_bindings);
    control_bindings = List_Create(sizeof(KeyBinding), 64);
    control_ReadAccel("Yaw Accel MSecs", &control_yawAccel);
    control_ReadAccel("Pitch Accel MSecs", &control_pitchAccel);
    uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    for (uint32_t action = 0; action < CONTROL_ACTIONS; ++action)
    {
        char value[CONTROL_VALUE_BUFFER];
        const char* name = ControlActionNames[action];
        if (Platform_GetRegValue(user, "Keys", name, value, sizeof(value)) != 0)
        {
            // Missing, or too long for the buffer: the default goes back in its place.
            snprintf(value, sizeof(value), "%s", ControlDefaultKeys[action]);
            Platform_SetRegValue(user, "Keys", name, value);
        }
        Control_ParseBinding(control_bindings, action, value);
    }
    // The order decides who gets a shared key, since a binding that fires uses up its last key for
    // the frame. With "Q" and "Alt-Q" both bound and both keys down, only the one nearer the front
    // fires.
    List_Sort(control_bindings, control_CompareCount);
}

ListId Control_GetBindings(void)
{
    return control_bindings;
}

// Takes the list over: Control_SysShutdown will shut its drivers down and free it. The list it
// replaces is left as it is.
void Control_SetInputDrivers(ListId drivers)
{
    control_drivers = drivers;
}
ListId Control_GetInputDrivers(void)
{
    return control_drivers;
}

void Control_ReadPlayerControls(PlayerControl controls[PLAYER_CONTROLS])
{
    static_assert(PLAYER_CONTROLS == CONTROL_CHANNELS);
    ControlRecord record;
    Control_InitRecord(&record);
    Control_ReadControls(&record);
    for (int i = 0; i < PLAYER_CONTROLS; ++i)
    {
        controls[i].value = record.channels[i].value;
        controls[i].flags = record.channels[i].flags;
    }
}

// Fills the record for the time since the last call and moves that time forward. A second call on
// the same tick sees a frame of length 0: no binding fires, and channels set by the first call are
// marked stopped.
void Control_ReadControls(ControlRecord* record)
{
    if (!record) return;
    // The channel state arrays have CONTROL_CHANNELS entries, and the loop below indexes them up
    // to this count.
    if (record->channelCount > CONTROL_CHANNELS) record->channelCount = CONTROL_CHANNELS;
    control_Write(record, 23, true, 100, CONTROL_FULL_SCALE);
    if (record->channelCount > 23) record->channels[23].flags |= CONTROL_BASE_SPEED;

    SystemServices* s = control_Services();
    if (control_bindings && s)
    {
        uint32_t now = s->Now();
        // The first read has no earlier one to measure from, so it takes a frame of 100 ticks.
        if (control_previousTime == 0) control_previousTime = now - 100;
        const uint32_t previous = control_previousTime;
        const int64_t frame = static_cast<int32_t>(now - previous);
        // Also forgets the base speed written above, so channel 23 counts as set only when a speed
        // action fires.
        memset(control_setNow, 0, sizeof(control_setNow));

        // Times are taken relative to the previous frame, so the wrapping clock compares
        // correctly.
        int64_t held[CONTROL_WORK] = {};
        int64_t age[CONTROL_WORK] = {};
        uint32_t pressed[CONTROL_WORK] = {};
        KbdContext* keys = Kbd_GetDefaultContext();
        for (int k = 0; keys && k < KBD_KEYS; ++k)
        {
            const KbdKeyRecord& key = keys->keys[k];
            // With previous 1000 and now 1016, a key down since 1004 has press 4, start 4 and end
            // 16: held 12, age (4 + 16) / 2 - 4 = 6. One down since 900 has press -100, start 0
            // and end 16: held 16, age 108.
            int64_t press = static_cast<int32_t>(key.pressTime - previous);
            int64_t release = static_cast<int32_t>(key.releaseTime - previous);
            int64_t start = 0;
            if (press > 0)
            {
                pressed[k] = 1;
                // A press on this very tick would have length 0 and be passed over; starting it
                // one tick early gives it a length of 1.
                start = key.pressTime == now ? press - 1 : press;
            }
            int64_t end = frame;
            // A release at or after the press means the key is up, so its time ends at the
            // release. A release before this frame gives 0, and nothing is held.
            if (static_cast<int32_t>(key.pressTime - key.releaseTime) <= 0)
                end = release > 0 ? release : 0;
            held[k] = end > start ? end - start : 0;
            age[k] = (start + end) / 2 - press;
        }
        // Watches use up entries of `pressed` only. The bindings below go by `held`, so a watched
        // key still drives its action.
        Control_PollKeyWatches(pressed);
        for (void* item = List_First(control_bindings); item; item = List_Next(control_bindings))
        {
            auto* b = static_cast<KeyBinding*>(item);
            if (b->count == 0 || b->count > CONTROL_COMBINATION) continue;
            int64_t d = 0, a = 0;
            bool usable = true;
            for (uint32_t i = 0; i < b->count && usable; ++i)
            {
                uint32_t code = b->keys[i];
                if (code >= KBD_KEYS || held[code] == 0)
                {
                    usable = false;
                    break;
                }
                // The combination counts for as long as its shortest-held key and is as old as its
                // newest: Alt for 16 ticks with Left for 6 gives 6.
                if (i == 0 || held[code] < d) d = held[code];
                if (i == 0 || age[code] < a) a = age[code];
            }
            // Also keeps a frame length of 0 from reaching the divisions in control_Apply.
            if (!usable || frame <= 0) continue;
            // Clears the pressed bit in the shared keyboard context for every key of the
            // combination, while only the last key is withdrawn from later bindings. Alt in
            // "Alt-Left" can still serve another one.
            for (uint32_t i = 0; i < b->count; ++i)
                keys->keys[b->keys[i]].state &= ~KBD_KEY_PRESSED;
            held[b->keys[b->count - 1]] = 0; // the completing key is used up for this frame
            control_Apply(record, b->action, d, frame, a);
        }
        control_previousTime = now;
    }

    // A channel set in the last read but not in this one is marked stopped. This must run before
    // the copy below overwrites the earlier state.
    for (int c = 0; c < record->channelCount; ++c)
    {
        if (!control_setBefore[c]) continue;
        if (!control_setNow[c])
            record->channels[c].flags |= CONTROL_STOPPED;
        else
            record->channels[c].flags &= static_cast<uint16_t>(~CONTROL_STOPPED);
    }
    memcpy(control_setBefore, control_setNow, sizeof(control_setBefore));

    // Drivers come last and receive the channels as the keys left them. What they write is not
    // tracked in control_setNow.
    control_EachDriver(
        [record](DriverRecord* r)
        {
            auto state = DriverRecord_Entry<INPUT_GETCONTROLLERSTATE>(r);
            if (state) state(record);
        });
}

// Links the caller's own struct in at the front, so it must stay alive until
// Control_RemoveKeyWatch. Adding a watch twice is ignored, as linking it again would close the
// list into a loop.
void Control_AddKeyWatch(ControlKeyWatch* watch)
{
    if (!watch) return;
    for (ControlKeyWatch* w = control_watches; w; w = w->next)
        if (w == watch) return;
    watch->next = control_watches;
    control_watches = watch;
}

void Control_RemoveKeyWatch(ControlKeyWatch* watch)
{
    // Walks the links rather than the nodes, so the first watch needs no special case. A watch
    // that is not in the list is left alone.
    for (ControlKeyWatch** p = &control_watches; *p; p = &(*p)->next)
    {
        if (*p == watch)
        {
            *p = watch->next;
            watch->next = nullptr;
            return;
        }
    }
}

// Sets each watch's flag word to 1 if one of its keys was newly pressed, and to 0 otherwise.
// `pressWords` must have CONTROL_WORK entries.
void Control_PollKeyWatches(uint32_t* pressWords)
{
    if (!pressWords) return;
    for (ControlKeyWatch* w = control_watches; w; w = w->next)
    {
        if (!w->flags) continue;
        *w->flags = 0;
        // The key list ends at 0, so code 0 cannot be watched.
        for (const uint32_t* k = w->keys; k && *k; ++k)
        {
            if (*k >= CONTROL_WORK || pressWords[*k] == 0) continue;
            *w->flags |= 1;
            // The press is used up: of two watches on one key, the one added later stands nearer
            // the front and gets it.
            pressWords[*k] = 0;
        }
    }
}
