/*
 * Reads a level's text script line by line and builds the elevators and triggers it describes,
 * hanging them on sectors and walls that already exist. Inf_ResHandler opens the file and calls
 * Inf_Load, which checks the header, walks the ITEMS sections and hands each SECTOR or LINE item
 * to Reader::Body; Body passes each class of the item to ElevatorBlock or TriggerBlock. These
 * share one Reader, whose line buffer holds the line last read, so a block that runs into the next
 * class line leaves it there for Body. A sector name that must resolve and does not sets
 * Reader::fatal, which ends the load with result 1 and leaves in place what was built so far.
 * Names are looked up in the level's symbol table, so the sectors must be loaded and named before
 * a script is read.
 */
#include "win/src/content/inf.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/wall.h"
#include "contracts/bytes.h"
#include "util/src/module.h"
#include "util/src/sound.h"
#include "win/src/content/elevator.h"
#include "db/src/levelline.h"
#include "win/src/content/trigger.h"

namespace
{
ModuleLife inf_life{"Inf", "Inf"};
// Borrowed, not owned: Inf_SetLevel stores it and Inf_ResHandler passes it on. Inf_Load itself
// works only with the level it is given as an argument.
const InfLevel* inf_level = nullptr;

SystemServices* inf_Services()
{
    return inf_life.services;
}

// The keyword list; a keyword's value is its position.
const char* const kKeywords[] = {"START:",
                                 "STOP_Y:",
                                 "STOP:",
                                 "SPEED:",
                                 "MASTER:",
                                 "ANGLE:",
                                 "PAUSE:",
                                 "ADJOIN:",
                                 "TEXTURE:",
                                 "SLAVE:",
                                 "TRIGGER_ACTION:",
                                 "CONDITION:",
                                 "CLIENT:",
                                 "MESSAGE:",
                                 "TEXT:",
                                 "EVENT:",
                                 "EVENT_MASK:",
                                 "ENTITY_MASK:",
                                 "OBJECT_MASK:",
                                 "CENTER:",
                                 "KEY:",
                                 "ADDON:",
                                 "FLAGS:",
                                 "PAGE:",
                                 "SOUND:",
                                 "SYSTEM",
                                 "SAFE",
                                 "LEVEL",
                                 "AMB_SOUND:",
                                 "ELEVATOR",
                                 "BASIC",
                                 "BASIC_AUTO",
                                 "ENCLOSED",
                                 "INV",
                                 "MID",
                                 "DOOR",
                                 "SWING",
                                 "DOOR_INV",
                                 "DOOR_MID",
                                 "MORPH_SPIN1",
                                 "MORPH_SPIN2",
                                 "MORPH_MOVE1",
                                 "MORPH_MOVE2",
                                 "MOVE_CEILING",
                                 "MOVE_FLOOR",
                                 "MOVE_FC",
                                 "MOVE_OFFSET",
                                 "MOVE_WALL",
                                 "ROTATE_WALL",
                                 "SCROLL_WALL",
                                 "SCROLL_FLOOR",
                                 "SCROLL_CEILING",
                                 "CHANGE_LIGHT",
                                 "CHANGE_WALL_LIGHT",
                                 "SLOPE_FLOOR",
                                 "SLOPE_CEILING",
                                 "EXPLODE",
                                 "SWITCH1",
                                 "TOGGLE",
                                 "SINGLE",
                                 "STANDARD",
                                 "TELEPORTER",
                                 "ENTITY_ENTER",
                                 "SECTOR",
                                 "LINE",
                                 "TARGET:",
                                 "MOVE:",
                                 "TRIGGER",
                                 "NEXT_STOP",
                                 "PREV_STOP",
                                 "GOTO_STOP",
                                 "MASTER_ON",
                                 "MASTER_OFF",
                                 "DONE",
                                 "SET_BITS",
                                 "CLEAR_BITS",
                                 "COMPLETE",
                                 "WAKEUP",
                                 "USER_MSG",
                                 "SEQEND",
                                 "OBJECT:",
                                 "OBJECT_EXCLUDE:",
                                 "OBJECT_SINGLE:",
                                 "AUTO",
                                 "TRIGGER_MOVIE",
                                 "CHANGE_FRICTION",
                                 "VELOCITY_X",
                                 "VELOCITY_Y",
                                 "VELOCITY_Z",
                                 "DIFFICULTY_LEVEL:",
                                 "END_LEVEL",
                                 "SPAWN_LEVEL"};
// The count 92 is repeated as the loop bound in inf_Keyword. The assert catches a changed length
// but not a changed order, and a word inserted in the middle shifts the value of each word after
// it.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 92);

// Each value is the word's index in kKeywords and must move with it. Words without an enumerator,
// such as "STOP_Y:" at 1, are still found by inf_Keyword but end in the default branch of the
// switches below.
enum Keyword
{
    K_NONE = -1,
    K_START = 0,
    K_STOP = 2,
    K_SPEED = 3,
    K_MASTER = 4,
    K_ANGLE = 5,
    K_SLAVE = 9,
    K_CONDITION = 11,
    K_CLIENT = 12,
    K_MESSAGE = 13,
    K_EVENT = 15,
    K_EVENT_MASK = 16,
    K_ENTITY_MASK = 17,
    K_OBJECT_MASK = 18,
    K_CENTER = 19,
    K_ADDON = 21,
    K_FLAGS = 22,
    K_PAGE = 23,
    K_SOUND = 24,
    K_SYSTEM = 25,
    K_LEVEL = 27,
    K_BASIC = 30,
    K_BASIC_AUTO = 31,
    K_INV = 33,
    K_MID = 34,
    K_DOOR = 35,
    K_SWING = 36,
    K_DOOR_INV = 37,
    K_DOOR_MID = 38,
    K_MORPH_SPIN1 = 39,
    K_MORPH_SPIN2 = 40,
    K_MORPH_MOVE1 = 41,
    K_MORPH_MOVE2 = 42,
    K_MOVE_CEILING = 43,
    K_MOVE_FLOOR = 44,
    K_MOVE_FC = 45,
    K_MOVE_OFFSET = 46,
    K_MOVE_WALL = 47,
    K_ROTATE_WALL = 48,
    K_SCROLL_WALL = 49,
    K_SCROLL_FLOOR = 50,
    K_SCROLL_CEILING = 51,
    K_CHANGE_LIGHT = 52,
    K_CHANGE_WALL_LIGHT = 53,
    K_SLOPE_FLOOR = 54,
    K_SLOPE_CEILING = 55,
    K_EXPLODE = 56,
    K_SWITCH1 = 57,
    K_TOGGLE = 58,
    K_SINGLE = 59,
    K_STANDARD = 60,
    K_SECTOR = 63,
    K_LINE = 64,
    K_TRIGGER = 67,
    K_NEXT_STOP = 68,
    K_PREV_STOP = 69,
    K_GOTO_STOP = 70,
    K_MASTER_ON = 71,
    K_MASTER_OFF = 72,
    K_DONE = 73,
    K_SET_BITS = 74,
    K_CLEAR_BITS = 75,
    K_COMPLETE = 76,
    K_WAKEUP = 77,
    K_USER_MSG = 78,
    K_SEQEND = 79,
    K_OBJECT = 80,
    K_OBJECT_EXCLUDE = 81,
    K_TRIGGER_MOVIE = 84,
    K_CHANGE_FRICTION = 85,
    K_VELOCITY_X = 86,
    K_VELOCITY_Y = 87,
    K_VELOCITY_Z = 88,
    K_DIFFICULTY_LEVEL = 89,
    K_END_LEVEL = 90,
    K_SPAWN_LEVEL = 91,
};

// Exact, case-sensitive match with the colon as part of the word: "STOP:" gives 2, while "STOP"
// gives K_NONE. An empty word, which is what Words returns for a missing one, also gives K_NONE.
int inf_Keyword(const char* word)
{
    for (int i = 0; i < 92; ++i)
        if (strcmp(word, kKeywords[i]) == 0) return i;
    return K_NONE;
}

constexpr int kLineSize = 256;
// Upper bound for the limit passed to inf_Split, which does not check it; a larger limit would
// write past the array. The callers here ask for at most 7.
constexpr int kMaxWords = 8;

// A line split into blank-separated words, each cut to INF_WORD_MAX characters.
struct Words
{
    int count = 0;
    char w[kMaxWords][INF_WORD_MAX + 1] = {};
    // An index past the last word gives an empty string, so callers may read optional words
    // without checking count; the number readers turn that into 0. The pointer refers to this
    // object and lives no longer than it does.
    const char* operator[](int i) const { return i < count ? w[i] : ""; }
};

// Keeps at most limit words and ignores the rest of the line. The result is a copy, so it stays
// valid when Reader::Next overwrites the line it came from.
Words inf_Split(const char* line, int limit)
{
    Words out;
    const char* p = line;
    while (*p && out.count < limit)
    {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        // Trailing blanks lead here with nothing left; without this test they would count as one
        // more, empty word.
        if (!*p) break;
        int n = 0;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
        {
            // An overlong word is cut, but its remaining characters are still consumed, so they do
            // not turn up as a word of their own.
            if (n < INF_WORD_MAX) out.w[out.count][n++] = *p;
            ++p;
        }
        out.w[out.count][n] = 0;
        ++out.count;
    }
    return out;
}

// Numbers of a script: out-of-range and non-finite values read as 0, never undefined.
int32_t inf_ToInt(double v)
{
    // Casting a double outside the int32_t range is undefined, so the range is tested first. The
    // upper bound is exclusive because 2147483648 is one more than the largest int32_t, while
    // -2147483648 itself still fits.
    if (!std::isfinite(v) || v >= 2147483648.0 || v < -2147483648.0) return 0;
    return static_cast<int32_t>(v);
}
int32_t inf_Int(const char* word)
{
    // Goes through a double, so a fraction is accepted and cut toward zero: "2.9" reads 2. A word
    // with no number in front reads 0.
    return inf_ToInt(strtod(word, nullptr));
}
uint32_t inf_Bits(const char* word)
{
    // "*" stands for all 32 bits. Other words are read as decimal only, so "0x10" reads 0; reading
    // into 64 bits first lets 4294967295 through whole, and "-1" also ends up as all ones.
    if (strcmp(word, "*") == 0) return 0xFFFFFFFFu;
    const long long v = strtoll(word, nullptr, 10);
    return static_cast<uint32_t>(v);
}
float inf_Float(const char* word)
{
    const float v = strtof(word, nullptr);
    // strtof returns infinity on overflow and accepts words such as "nan"; both become 0 here, so
    // no non-finite value reaches an elevator.
    return std::isfinite(v) ? v : 0.0f;
}
// Degrees to Angle units, the 16-bit integer part.
float inf_Angle(const char* word)
{
    // "90" gives 4096.008, which is cut to 4096. The int16_t cast wraps large angles: "720" gives
    // 32768, one past the top of the range, and comes out as -32768.
    return static_cast<float>(static_cast<int16_t>(inf_ToInt(strtod(word, nullptr) * 45.5112)));
}

// Compares the whole first word, so a test for "SEQ" does not accept "SEQEND". A blank line
// matches nothing.
bool inf_FirstWordIs(const char* line, const char* word)
{
    const Words w = inf_Split(line, 1);
    return w.count > 0 && strcmp(w[0], word) == 0;
}
// A class line begins with the word CLASS (as "CLASS:" or "CLASS").
bool inf_IsClassLine(const char* line)
{
    // Characters 5 and 6 are checked after the prefix so that a longer word such as "CLASSES" is
    // not taken for a class line. Character 6 is read only once character 5 is known to be a
    // colon.
    const Words w = inf_Split(line, 1);
    return w.count > 0 && strncmp(w[0], "CLASS", 5) == 0 &&
           (w[0][5] == 0 || (w[0][5] == ':' && w[0][6] == 0));
}

// The state of one load, created by Inf_Load and passed through all of its items. Its methods
// communicate through line and fatal as well as through their return values.
struct Reader
{
    // Borrowed: the reader never closes it. Whoever opened the file closes it after Inf_Load
    // returns.
    SysFile file;
    const InfLevel* level;
    SystemServices* s;
    // Holds the line last read and is overwritten by each Next. Nothing pushes a line back; a
    // block that meets the next class line returns NEXT_CLASS and Body splits this same buffer
    // again.
    char line[kLineSize];
    // Once set it is never cleared. The blocks return early, Body returns, and both loops of
    // Inf_Load stop on it.
    bool fatal = false;
    // Lives as long as the load, so a pause read for one elevator can be repeated by a stop of a
    // later one.
    int32_t lastPause = ELEVATOR_PAUSE_DEFAULT;

    // Any result other than 1 counts as the end of the file.
    bool Next() { return Level_ParseLine(file, line, kLineSize, 0) == 1; }

    // The sector of a name, or null after logging why.
    Sector* Find(const char* name)
    {
        // An empty name fails this test too, which is how an item without a NAME: word is refused
        // once its sector is needed.
        if (!isalpha(static_cast<unsigned char>(name[0])))
        {
            s->LogError("InfLoad - Invalid symbol (must start with A-Z): \"%s\"\n", name);
            return nullptr;
        }
        // Without a level or a name table each lookup fails in the same way as an unknown name. An
        // entry whose value is 0 is also treated as not found, so a null sector is never returned
        // as a success.
        SymbolEntry* e = level && level->names ? Symbol_Fetch(level->names, name) : nullptr;
        if (!e || !e->value)
        {
            s->LogError("InfLoad - Sector symbol not found: \"%s\"\n", name);
            return nullptr;
        }
        return reinterpret_cast<Sector*>(e->value);
    }
    // The same, and a failed lookup stops the whole load.
    Sector* FindOrFail(const char* name)
    {
        Sector* sector = Find(name);
        if (!sector)
        {
            s->LogStatus("Inf_Load: fail code!\n");
            fatal = true;
        }
        return sector;
    }

    // Resolves the target of a message or client. The forms are SYSTEM, "!#" with a hex id for an
    // actor or generator, a sector name, "NAME(3)" for a wall by index and "NAME(#1F)" for a wall
    // by its level id. An unknown sector name is logged and gives null, the same value as SYSTEM;
    // unlike a missing slave sector it does not stop the load.
    void* Target(const char* word)
    {
        if (strcmp(word, "SYSTEM") == 0) return nullptr;
        if (word[0] == '!' && word[1] == '#')
        {
            char* end = nullptr;
            const unsigned long id = strtoul(word + 2, &end, 16);
            // strtoul leaves end at its start when it finds no hex digits; without this test such
            // a word would search for id 0.
            if (end == word + 2) return nullptr;
            // Actors are searched first, so an id held by both an actor and a generator yields the
            // actor. The generator search is a hook that may be absent.
            if (Actor* a = Actor_FindByAcadId(static_cast<uint32_t>(id))) return a;
            const TriggerLinks* l = Trigger_GetLinks();
            return l && l->findGenerator ? l->findGenerator(static_cast<uint32_t>(id)) : nullptr;
        }
        // The name is copied because the bracket is overwritten with a terminator below, which
        // separates "NAME" from "3)" without touching the caller's word.
        char name[INF_WORD_MAX + 1];
        snprintf(name, sizeof name, "%s", word);
        char* open = strchr(name, '(');
        if (!open)
        {
            Sector* sector = Find(name);
            return sector;
        }
        *open = 0;
        const char* inside = open + 1;
        Sector* sector = Find(name);
        if (!sector) return nullptr;
        if (inside[0] == '#')
        {
            const unsigned long id = strtoul(inside + 1, nullptr, 16);
            for (int32_t i = 0; i < sector->numWalls; ++i)
                if (sector->paWalls[i].levelId == id) return &sector->paWalls[i];
            // An unknown wall id falls back to the sector itself, whereas an index out of range
            // below gives null.
            return sector;
        }
        // Parsing stops at the closing bracket, so the bracket is not checked for. Empty brackets
        // read as 0 and select the first wall.
        const long n = strtol(inside, nullptr, 10);
        if (n < 0 || n >= sector->numWalls) return nullptr;
        return &sector->paWalls[n];
    }

    // Maps a keyword to a message number. Any other word, K_NONE for a missing one included,
    // becomes MSG_TRIGGER, so a message line without a message word sends a plain trigger.
    static uint32_t MessageId(int k)
    {
        switch (k)
        {
            case K_NEXT_STOP:
                return MSG_NEXT_STOP;
            case K_PREV_STOP:
                return MSG_PREV_STOP;
            case K_GOTO_STOP:
                return MSG_GOTO_STOP;
            case K_MASTER_ON:
                return MSG_MASTER_ON;
            case K_MASTER_OFF:
                return MSG_MASTER_OFF;
            case K_SET_BITS:
                return MSG_SET_BITS;
            case K_CLEAR_BITS:
                return MSG_CLEAR_BITS;
            case K_USER_MSG:
                return MSG_USER;
            case K_DONE:
                return MSG_DONE;
            case K_COMPLETE:
                return MSG_COMPLETE;
            case K_WAKEUP:
                return MSG_WAKEUP;
            default:
                return MSG_TRIGGER;
        }
    }

    // The key and exclusion words: OBJECT: n [mask|AUTO] [AUTO].
    static void KeyRules(const Words& w, uint32_t* flags, int32_t* item, uint32_t autoBit)
    {
        *item = inf_Int(w[1]);
        // With no third word the item is simply required. "AUTO" in that place sets only autoBit
        // and not the 0x10000 bit, while a numeric mask chooses the bits itself and may be
        // followed by AUTO. Bits are only added, so OBJECT: and OBJECT_EXCLUDE: lines of one
        // record accumulate in the same flags word.
        if (w.count < 3)
            *flags |= 0x10000;
        else if (strcasecmp(w[2], "AUTO") == 0)
            *flags |= autoBit;
        else
        {
            // Only the four key bits are let through, so a mask here cannot disturb other flags of
            // the record.
            const uint32_t m = inf_Bits(w[2]);
            *flags |= m & (0x10000 | 0x80000 | 0x40000);
            // The toggle bit wins over the toggle-once bit: a mask of 393216 (0x60000) holds both,
            // and only 0x40000 is set.
            if (!(m & 0x40000)) *flags |= m & 0x20000;
            if (w.count >= 4 && strcasecmp(w[3], "AUTO") == 0) *flags |= autoBit;
        }
    }

    // Returns a copy from the services' allocator, owned by the caller, or null after logging. A
    // name that is too long is refused rather than cut, because a shortened name would refer to
    // something else.
    char* CopyName(const char* name, const char* failure)
    {
        const size_t n = strlen(name);
        if (n > TRIGGER_NAME_MAX)
        {
            s->LogError("inf_Load: a name of %u characters refused (at most %u)\n",
                        static_cast<unsigned>(n), static_cast<unsigned>(TRIGGER_NAME_MAX));
            return nullptr;
        }
        char* copy = static_cast<char*>(s->Alloc(static_cast<uint32_t>(n + 1)));
        if (!copy)
        {
            s->LogError("%s", failure);
            return nullptr;
        }
        memcpy(copy, name, n + 1);
        return copy;
    }

    // Tells Body how a block stopped reading. A failed required lookup in ElevatorBlock also
    // returns END_ITEM, so this value alone does not mean that the block was complete.
    enum Ending
    {
        END_ITEM,   // SEQEND, or the item was given up
        NEXT_CLASS, // `line` holds the next class line
        END_FILE,
    };

    // Turns the value word of a stop into the unit the elevator type works in: Angle units for the
    // rotating and sloping types, the plain number for the others. Needs e->type to be set
    // already.
    float StopValue(Elevator* e, Sector* sector, const char* word)
    {
        const int32_t t = e->type;
        if (word[0] == '@')
        {
            // "@" makes the value relative to the sector's floor as it stands when the line is
            // read, for a ceiling as well: with floorY at 10, "@8" gives 18.
            if (t == ELEVATOR_MOVE_CEILING || t == ELEVATOR_MOVE_FLOOR || t == ELEVATOR_MOVE_FC)
                return inf_Float(word + 1) + sector->floorY;
            if (t == ELEVATOR_ROTATE_WALL || t == ELEVATOR_SLOPE_FLOOR ||
                t == ELEVATOR_SLOPE_CEILING)
                return 0.0f;
            return inf_Float(word + 1);
        }
        // A number has to begin with a digit or a minus sign; any other start is taken as a sector
        // name.
        if (isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-')
        {
            if (t == ELEVATOR_ROTATE_WALL || t == ELEVATOR_SLOPE_FLOOR ||
                t == ELEVATOR_SLOPE_CEILING)
                return inf_Angle(word);
            return inf_Float(word);
        }
        // A named sector lends its floor height, whatever the elevator type. The 0 returned for an
        // unknown name is only a filler: fatal is set, and the caller tests it before using the
        // value.
        Sector* named = FindOrFail(word);
        return named ? named->floorY : 0.0f;
    }

    int32_t Pause(const char* word)
    {
        // Scripts give seconds and the elevator wants milliseconds: "2.5" becomes 2500. The named
        // pauses map to the negative constants and are matched without regard to case.
        if (isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '.')
            lastPause = inf_ToInt(strtod(word, nullptr) * 1000.0);
        else if (strcasecmp(word, "HOLD") == 0)
            lastPause = ELEVATOR_PAUSE_HOLD;
        else if (strcasecmp(word, "TERMINATE") == 0)
            lastPause = ELEVATOR_PAUSE_TERMINATE;
        else if (strcasecmp(word, "COMPLETE") == 0)
            lastPause = ELEVATOR_PAUSE_COMPLETE;
        // Any other word repeats the last pause read (4000 ms before the first).
        return lastPause;
    }

    // Creates one elevator and applies the lines that follow until SEQEND, the next class line or
    // the end of the file. cls holds the split class line, with the elevator's kind in word 2.
    // Lines take effect in file order, so those that name a stop must come after the stop exists.
    Ending ElevatorBlock(const Words& cls, const char* itemName)
    {
        Sector* sector = FindOrFail(itemName);
        if (!sector) return END_ITEM;
        const int k = inf_Keyword(cls[2]);
        Elevator* e = nullptr;
        struct Map
        {
            int keyword;
            int value;
        };
        // The values are those of ElevatorPreset, which has no 2. No keyword stands in both this
        // table and the next, so at most one elevator is made.
        static const Map presets[] = {{K_BASIC, 0},        {K_BASIC_AUTO, 1},   {K_MID, 3},
                                      {K_INV, 4},          {K_DOOR, 5},         {K_SWING, 6},
                                      {K_DOOR_INV, 7},     {K_DOOR_MID, 8},     {K_MORPH_SPIN1, 9},
                                      {K_MORPH_SPIN2, 10}, {K_MORPH_MOVE1, 11}, {K_MORPH_MOVE2, 12},
                                      {K_EXPLODE, 13}};
        static const Map types[] = {
            {K_MOVE_CEILING, 0},   {K_MOVE_FLOOR, 1},         {K_MOVE_OFFSET, 2},
            {K_MOVE_WALL, 3},      {K_ROTATE_WALL, 4},        {K_SCROLL_WALL, 5},
            {K_SCROLL_FLOOR, 6},   {K_SCROLL_CEILING, 7},     {K_CHANGE_LIGHT, 8},
            {K_MOVE_FC, 9},        {K_CHANGE_WALL_LIGHT, 10}, {K_SLOPE_FLOOR, 11},
            {K_SLOPE_CEILING, 12}, {K_CHANGE_FRICTION, 13},   {K_VELOCITY_X, 14},
            {K_VELOCITY_Y, 15},    {K_VELOCITY_Z, 16}};
        bool known = false;
        for (const Map& m : presets)
            if (m.keyword == k)
            {
                // May return null for a word that is known all the same, which is why known is
                // kept apart from e.
                e = Elevator_Create(sector, m.value);
                known = true;
            }
        for (const Map& m : types)
            if (m.keyword == k)
            {
                e = Elevator_New(sector, m.value);
                known = true;
            }
        if (!known)
        {
            // The lines of the refused class are not read here. Body ends the item, and Inf_Load
            // passes over them while it looks for the next ITEM: line, so further classes of this
            // item are skipped as well.
            s->LogStatus("Level_Load: INVALID ELEVATOR TYPE\n");
            return END_ITEM;
        }
        int32_t start = 0;
        while (Next())
        {
            const bool isClass = inf_IsClassLine(line);
            const Words w = inf_Split(line, 7);
            if (isClass || strcmp(w[0], "SEQEND") == 0)
            {
                // Done only now because START: may come before the STOP: lines it refers to; the
                // stop number is kept in start until the list is complete. Without a START: line
                // the elevator begins at stop 0.
                if (e) Elevator_InitAtStop(e, start);
                return isClass ? NEXT_CLASS : END_ITEM;
            }
            const int key = inf_Keyword(w[0]);
            // A preset that made nothing (MID) still has its lines read.
            if (!e) continue;
            switch (key)
            {
                case K_START:
                    start = inf_Int(w[1]);
                    break;
                case K_STOP:
                {
                    if (w.count < 2) break;
                    const float value = StopValue(e, sector, w[1]);
                    // Tested before the stop is added, so a stop with the filler value of an
                    // unknown sector never enters the list.
                    if (fatal) return END_ITEM;
                    ElevatorStop* stop = Elevator_AddStop(e, value);
                    // Without a third word the stop keeps the pause that Elevator_AddStop gave it,
                    // and lastPause is neither used nor changed.
                    if (w.count >= 3) Elevator_SetStopPause(stop, Pause(w[2]));
                    break;
                }
                case K_SPEED:
                    // Speed must be in the same unit as the stop values, so the types whose stops
                    // go through inf_Angle convert it too: "90" becomes 4096 for them and stays 90
                    // for the rest.
                    e->speed =
                        (e->type == ELEVATOR_ROTATE_WALL || e->type == ELEVATOR_SLOPE_FLOOR ||
                         e->type == ELEVATOR_SLOPE_CEILING)
                            ? inf_Angle(w[1])
                            : inf_Float(w[1]);
                    break;
                case K_MASTER:
                    // The presence of the line is what counts: words after MASTER: are not looked
                    // at, and the elevator starts with its master bit off.
                    e->state &= ~ELEVATOR_MASTER_ON;
                    break;
                case K_ANGLE:
                    Elevator_SetAngle(e, static_cast<Angle>(static_cast<int32_t>(inf_Angle(w[1]))));
                    break;
                case K_SLAVE:
                {
                    // A slave has to exist. An unknown name stops the whole load, because
                    // FindOrFail sets fatal before this block returns.
                    Sector* slave = FindOrFail(w[1]);
                    if (!slave) return END_ITEM;
                    const float a = w.count >= 3 ? inf_Angle(w[2]) : 0.0f;
                    Elevator_AddSlave(e, slave, static_cast<Angle>(static_cast<int32_t>(a)));
                    break;
                }
                case K_MESSAGE:
                {
                    // A message for a stop that is not found is dropped without a log entry.
                    ElevatorStop* stop = Elevator_GetStop(e, inf_Int(w[1]));
                    if (!stop || w.count < 3) break;
                    // The messages of a stop lie in a vector, so this pointer is filled in at once
                    // and not kept: adding another message may move them.
                    TriggerClient* m = Elevator_NewStopMessage(stop);
                    m->target = Target(w[2]);
                    const int kind = w.count >= 4 ? inf_Keyword(w[3]) : K_NONE;
                    m->message = static_cast<int32_t>(MessageId(kind));
                    m->event = 0;
                    // The meaning of word 4 depends on the message. "MESSAGE: 1 HALL SET_BITS 2 8"
                    // stores data1 = 2 and data2 = 8, while "MESSAGE: 1 HALL NEXT_STOP 4" stores
                    // event = 4.
                    if (kind == K_GOTO_STOP || kind == K_COMPLETE || kind == K_USER_MSG)
                        m->data1 = inf_Int(w[4]);
                    else if (kind == K_SET_BITS || kind == K_CLEAR_BITS)
                    {
                        m->data1 = inf_Int(w[4]);
                        m->data2 = inf_Int(w[5]);
                    }
                    else if (w.count >= 5)
                        m->event = inf_Bits(w[4]);
                    break;
                }
                case K_EVENT_MASK:
                    if (e->logic) e->logic->eventMask = inf_Bits(w[1]);
                    break;
                case K_ENTITY_MASK:
                case K_OBJECT_MASK:
                    // Both keywords write the same field, so when an elevator has both lines the
                    // later one replaces the earlier.
                    if (e->logic) e->logic->classMask = inf_Bits(w[1]);
                    break;
                case K_CENTER:
                    e->centerX = inf_Float(w[1]);
                    e->centerZ = inf_Float(w[2]);
                    break;
                case K_FLAGS:
                    e->flags |= inf_Bits(w[1]);
                    break;
                case K_PAGE:
                {
                    ElevatorStop* stop = Elevator_GetStop(e, inf_Int(w[1]));
                    if (stop && w.count >= 3)
                    {
                        stop->pageSound = Sound_RegisterDigi(w[2], FourCC_Code("WAVD"), 127);
                        if (stop->pageSound) Sound_SetDigiVolume(stop->pageSound, 127);
                    }
                    break;
                }
                case K_SOUND:
                {
                    if (w.count < 3) break;
                    // A name that begins with a digit means no sound, so "SOUND: 1 0" clears a
                    // start sound set earlier.
                    DigiSound* sound = isdigit(static_cast<unsigned char>(w[2][0]))
                                           ? nullptr
                                           : Sound_RegisterDigi(w[2], FourCC_Code("WAVD"), 12);
                    // 1 selects the start sound, 2 the moving sound and 3 the stop sound; another
                    // number changes none of them.
                    const int32_t which = inf_Int(w[1]);
                    if (which == 1) e->startSound = sound;
                    if (which == 2) e->moveSound = sound;
                    if (which == 3) e->stopSound = sound;
                    break;
                }
                case K_OBJECT:
                    KeyRules(w, &e->flags, &e->keyItem, ELEVATOR_KEY_CARRIED);
                    break;
                case K_OBJECT_EXCLUDE:
                    KeyRules(w, &e->flags, &e->excludeItem, ELEVATOR_EXCLUDE_CARRIED);
                    break;
                case K_DIFFICULTY_LEVEL:
                    // Masked so that this line can set difficulty bits only, unlike FLAGS:, which
                    // adds its bits unfiltered.
                    e->flags |= inf_Bits(w[1]) & ELEVATOR_DIFFICULTY_ALL;
                    break;
                // Accepted without effect, so that the word does not raise the warning below.
                case K_ADDON:
                    break;
                default:
                    s->LogWarning("Inf_Load: Unknown Elevator keyword: %s\n", w[0]);
                    break;
            }
        }
        return END_FILE;
    }

    // Applies the lines of one trigger class. sectorTrigger marks a trigger on a sector rather
    // than a wall: it takes no SOUND: line and is the only one to log unknown words. Unlike an
    // elevator, a trigger needs no closing step, so the block just returns at its end.
    Ending TriggerBlock(Trigger* t, bool sectorTrigger)
    {
        while (Next())
        {
            const bool isClass = inf_IsClassLine(line);
            const Words w = inf_Split(line, 5);
            if (isClass) return NEXT_CLASS;
            if (strcmp(w[0], "SEQEND") == 0) return END_ITEM;
            // Even when no trigger was made the lines are read on, so that SEQEND or the next
            // class is still found.
            if (!t) continue;
            const int key = inf_Keyword(w[0]);
            switch (key)
            {
                case K_MASTER:
                    t->flags &= ~TRIGGER_ARMED;
                    break;
                case K_CLIENT:
                {
                    if (w.count < 2) break;
                    // A client starts with all event bits set and so answers to any event; a third
                    // word narrows that.
                    TriggerClient* c = Trigger_AddClient(t, Target(w[1]), 0xFFFFFFFFu);
                    if (w.count >= 3) c->event = inf_Bits(w[2]);
                    break;
                }
                case K_MESSAGE:
                {
                    // One keyword covers four cases: a movie name, the end of the level, a level
                    // to spawn, and an ordinary message for the clients. The first three leave
                    // t->message as it was.
                    const int kind = inf_Keyword(w[1]);
                    if (kind == K_TRIGGER_MOVIE)
                    {
                        if (w.count < 3) break;
                        char* copy =
                            CopyName(w[2], "inf_Load: Trigger movie's str alloc failed!\n");
                        if (!copy) break;
                        // The old name is released only after the new copy exists, so a refused or
                        // failed copy leaves the trigger with its earlier name. A repeated line
                        // replaces the name without leaking it.
                        if (t->movieName) s->Free(t->movieName);
                        t->movieName = copy;
                    }
                    else if (kind == K_END_LEVEL)
                        t->flags |= TRIGGER_END_LEVEL;
                    else if (kind == K_SPAWN_LEVEL)
                    {
                        if (w.count < 3) break;
                        char* copy =
                            CopyName(w[2], "inf_Load: Trigger level's str alloc failed!\n");
                        if (!copy) break;
                        if (t->levelName) s->Free(t->levelName);
                        t->levelName = copy;
                        // Set together with the level name; a line without a fourth word clears a
                        // target left by an earlier one.
                        t->levelTarget = w.count >= 4 ? Target(w[3]) : nullptr;
                    }
                    else
                    {
                        // DONE, COMPLETE and WAKEUP belong to elevator stops; a trigger
                        // takes them as any other word.
                        const bool stopOnly =
                            kind == K_DONE || kind == K_COMPLETE || kind == K_WAKEUP;
                        t->message = static_cast<int32_t>(stopOnly ? MSG_TRIGGER : MessageId(kind));
                        if (kind == K_GOTO_STOP || kind == K_USER_MSG)
                            t->data1 = inf_Int(w[2]);
                        else if (kind == K_SET_BITS || kind == K_CLEAR_BITS)
                        {
                            t->data1 = inf_Int(w[2]);
                            t->data2 = inf_Int(w[3]);
                        }
                    }
                    break;
                }
                case K_EVENT:
                    t->event = inf_Bits(w[1]);
                    break;
                case K_EVENT_MASK:
                    if (t->logic) t->logic->eventMask = inf_Bits(w[1]);
                    break;
                case K_ENTITY_MASK:
                case K_OBJECT_MASK:
                    if (t->logic) t->logic->classMask = inf_Bits(w[1]);
                    break;
                case K_SOUND:
                    if (sectorTrigger || w.count < 2) break;
                    t->sound = isdigit(static_cast<unsigned char>(w[1][0]))
                                   ? nullptr
                                   : Sound_RegisterDigi(w[1], FourCC_Code("WAVD"), 12);
                    break;
                case K_OBJECT:
                    KeyRules(w, &t->flags, &t->keyItem, TRIGGER_KEY_CARRIED);
                    break;
                case K_OBJECT_EXCLUDE:
                    KeyRules(w, &t->flags, &t->excludeItem, TRIGGER_EXCLUDE_CARRIED);
                    break;
                case K_DIFFICULTY_LEVEL:
                    t->flags |= inf_Bits(w[1]) & TRIGGER_DIFFICULTY_ALL;
                    break;
                // Known but without effect here; listed so that a sector trigger does not log it
                // as unknown.
                case K_CONDITION:
                    break;
                default:
                    if (sectorTrigger)
                        s->LogWarning("Inf_Load: Unknown Trigger keyword: %s\n", w[0]);
                    break;
            }
        }
        return END_FILE;
    }

    // The body of a SECTOR or LINE item; false when the file ended.
    bool Body(bool sectorItem, const char* name, int32_t wallIndex)
    {
        if (!Next()) return false;
        // An item must open with SEQ and then a class line. If either is absent the item is given
        // up, yet true is returned so that the load goes on with the next one.
        if (!inf_FirstWordIs(line, "SEQ"))
        {
            if (sectorItem)
                s->LogStatus("Inf_Load: NO INFO FOR SECTOR - SKIPPING SECTOR\n");
            else
                s->LogWarning("Level_LoadInfo: NO INFO FOR SECTOR  - SKIPPING SECTOR\n");
            return true;
        }
        if (!Next()) return false;
        if (!inf_IsClassLine(line))
        {
            s->LogWarning("Inf_Load: CLASS FOR ITEM NOT FOUND - SKIPPING SECTOR\n");
            return true;
        }
        // Each turn handles one class. At the top line always holds a class line: the one read
        // above, or the one on which the last block stopped with NEXT_CLASS.
        for (;;)
        {
            // "CLASS: ELEVATOR MOVE_FLOOR" splits into the class word, ELEVATOR as word 1, which
            // picks the branch, and MOVE_FLOOR as word 2, which the branch interprets.
            const Words cls = inf_Split(line, sectorItem ? 7 : 5);
            const int what = inf_Keyword(cls[1]);
            Ending ending;
            // Elevators hang on sectors only; in a LINE item this class falls through to the last
            // branch and ends the item.
            if (sectorItem && what == K_ELEVATOR_WORD)
                ending = ElevatorBlock(cls, name);
            else if (what == K_TRIGGER)
            {
                Sector* sector = FindOrFail(name);
                if (!sector) return true;
                Trigger* t = nullptr;
                if (sectorItem)
                {
                    if (cls.count >= 3)
                    {
                        const int k = inf_Keyword(cls[2]);
                        // The type word of a sector trigger only decides which warning is logged;
                        // the kind is the same in each case.
                        if (k == K_SWITCH1)
                            s->LogWarning("Inf_Load: SECTOR TRIGGER CANNOT BE OF TYPE: SWITCH1 - "
                                          "USING STANDARD\n");
                        else if (k != K_STANDARD)
                            s->LogWarning("Inf_Load: UNRECOGNIZED SWITCH TYPE - USING STANDARD\n");
                    }
                    t = Trigger_Create(TRIGGER_KIND_SECTOR, sector);
                }
                else
                {
                    // A wall number outside the sector names no wall: the item is given up.
                    if (wallIndex < 0 || wallIndex >= sector->numWalls)
                    {
                        s->LogWarning("Inf_Load: wall %d of sector \"%s\" does not exist - "
                                      "SKIPPING ITEM\n",
                                      static_cast<int>(wallIndex), name);
                        return true;
                    }
                    uint32_t kind = TRIGGER_KIND_STANDARD;
                    if (cls.count >= 3)
                    {
                        const int k = inf_Keyword(cls[2]);
                        if (k == K_SWITCH1)
                            kind = TRIGGER_KIND_SWITCH1;
                        else if (k == K_TOGGLE)
                            kind = TRIGGER_KIND_TOGGLE;
                        else if (k == K_SINGLE)
                            kind = TRIGGER_KIND_SINGLE;
                        else if (k != K_STANDARD)
                            s->LogWarning("Inf_Load: UNRECOGNIZED SWITCH TYPE - USING STANDARD\n");
                    }
                    // The second argument is a wall here and a sector in the branch above; the
                    // kind tells Trigger_Create which of the two it receives.
                    t = Trigger_Create(kind, &sector->paWalls[wallIndex]);
                }
                ending = TriggerBlock(t, sectorItem);
            }
            else
                return true;
            // Returning true does not continue the load in this case, since Inf_Load tests fatal
            // itself before it takes another item.
            if (fatal) return true;
            if (ending == END_FILE) return false;
            if (ending == END_ITEM) return true;
        }
    }

    // Index of "ELEVATOR" in kKeywords, kept outside the Keyword enum; it must follow the table
    // like the values there.
    static constexpr int K_ELEVATOR_WORD = 29;
};

// "INF <version>": true when the line is a header, with its version.
bool inf_Header(const char* line, float* version)
{
    const Words w = inf_Split(line, 2);
    if (w.count < 2 || strcmp(w[0], "INF") != 0) return false;
    char* end = nullptr;
    *version = strtof(w[1], &end);
    // strtof leaves end at the start of the word when there is no number, so "INF abc" is not a
    // header.
    return end != w[1];
}

// Recognises "ITEMS <n>" and leaves count untouched when it returns false. A negative number
// becomes 0 and a huge one 100000, so the narrowing from long cannot overflow; Inf_Load then
// applies its own limit, INF_MAX_ITEMS.
bool inf_Section(const char* line, int32_t* count)
{
    const Words w = inf_Split(line, 2);
    if (w.count < 2 || strcmp(w[0], "ITEMS") != 0) return false;
    char* end = nullptr;
    const long n = strtol(w[1], &end, 10);
    if (end == w[1]) return false;
    *count = n < 0 ? 0 : (n > 100000 ? 100000 : static_cast<int32_t>(n));
    return true;
}

} // namespace

void Inf_SetLevel(const InfLevel* level)
{
    // Only the pointer is kept, so the level must stay alive for as long as resources of this type
    // may be loaded.
    inf_level = level;
}

// Returns 0 on success and 1 on failure. The file remains the caller's to close, and a failure
// part way through does not undo the elevators and triggers already made.
int Inf_Load(SysFile file, const InfLevel* level)
{
    SystemServices* s = inf_Services();
    s->LogStatus("Inf_Load: Loading .inf file...\n");
    if (!file)
    {
        s->LogStatus("Inf_Load: COULD NOT OPEN 'INF' FILE - INFO NOT LOADED\n");
        return 1;
    }
    Reader r{file, level, s, {}};
    int result = 0;
    bool header = false;
    while (!header && r.Next())
    {
        float version = 0.0f;
        // Lines ahead of the header are skipped, whatever they hold.
        if (!inf_Header(r.line, &version)) continue;
        // An exact comparison works because 1 has an exact float form: "1", "1.0" and "1.00" all
        // pass.
        if (version != 1.0f)
        {
            s->LogWarning("Inf_Load: INCORRECT 'INF' FILE VERSION - INFO NOT LOADED\n");
            result = 1;
            continue;
        }
        header = true;
    }
    // A file without a valid header builds nothing.
    if (!header) return 1;
    // Looks for section lines, so a file may hold several ITEMS sections, one after another.
    while (!r.fatal && r.Next())
    {
        int32_t count = 0;
        if (!inf_Section(r.line, &count)) continue;
        if (count > INF_MAX_ITEMS)
        {
            s->LogStatus("Inf_Load: TOO MANY INFO ITEMS - SKIPPING EXTRA ITEMS\n");
            // The items beyond the limit are not parsed: the search for the next section line
            // passes over them.
            count = INF_MAX_ITEMS;
        }
        if (level && level->addLoadProgress) level->addLoadProgress(10);
        if (level && level->updateLoadScreen) level->updateLoadScreen(INF_LOAD_TEXT, 0, count, 0);
        int32_t taken = 0;
        bool more = true;
        while (more && taken < count && !r.fatal)
        {
            // The load screen is refreshed only when the number of items taken is a multiple of
            // four.
            if (taken % 4 == 0 && level && level->updateLoadScreen)
                level->updateLoadScreen(INF_LOAD_TEXT, 0, count, taken);
            if (!r.Next()) break;
            const Words w = inf_Split(r.line, 6);
            // Also skips what an abandoned item left behind, which is why Body and the blocks may
            // return in the middle of an item.
            if (strcmp(w[0], "ITEM:") != 0) continue;
            char kind[INF_WORD_MAX + 1], name[INF_WORD_MAX + 1];
            snprintf(kind, sizeof kind, "%s", w[1]);
            snprintf(name, sizeof name, "%s", strcmp(w[2], "NAME:") == 0 ? w[3] : "");
            // -1 means that no wall was named; Body refuses it for a LINE item, and a SECTOR item
            // does not use it.
            int32_t wallIndex = -1;
            // The full form is "ITEM: LINE NAME: HALL NUM: 3", six words with the wall in the
            // last. A number is taken as an index, and "#" with hex digits as a wall's level id
            // that is searched for in the sector.
            if (strcmp(w[2], "NAME:") == 0 && strcmp(w[4], "NUM:") == 0 && w.count >= 6)
            {
                if (w[5][0] == '#')
                {
                    Sector* sector = r.FindOrFail(name);
                    if (!sector) break;
                    const unsigned long id = strtoul(w[5] + 1, nullptr, 16);
                    // The search does not stop at a hit, so if two walls carry the same id the
                    // last one is taken.
                    for (int32_t i = 0; i < sector->numWalls; ++i)
                        if (sector->paWalls[i].levelId == id) wallIndex = i;
                    if (wallIndex < 0)
                    {
                        s->LogWarning(
                            "Level_LoadInfo: COULD NOT FIND WALL #%X in ITEM #%d - SKIPPING ITEM\n",
                            static_cast<unsigned>(id), static_cast<int>(taken + 1));
                        continue;
                    }
                }
                else
                    wallIndex = inf_Int(w[5]);
            }
            ++taken;
            const int k = inf_Keyword(kind);
            // A LEVEL item builds nothing; its body is read through to SEQEND and thrown away.
            if (k == K_LEVEL)
            {
                if (!r.Next())
                    more = false;
                else if (inf_FirstWordIs(r.line, "SEQ"))
                {
                    for (;;)
                    {
                        if (!r.Next())
                        {
                            more = false;
                            break;
                        }
                        if (inf_FirstWordIs(r.line, "SEQEND")) break;
                    }
                }
            }
            else if (k == K_SECTOR || k == K_LINE)
                more = r.Body(k == K_SECTOR, name, wallIndex);
            else
                s->LogWarning("Inf_Load: INVALID ITEM TYPE: - SKIPPING ITEM\n");
        }
        if (level && level->updateLoadScreen)
            level->updateLoadScreen(INF_LOAD_TEXT, 0, count, count);
        // more is false when the file ended inside an item, so there is no point in looking for
        // another section.
        if (!more) break;
    }
    if (r.fatal) result = 1;
    return result;
}

// Serves the load and free requests of this resource type; returns 1 when the request was carried
// out and 0 otherwise.
int32_t Inf_ResHandler(ResRequest* request)
{
    SystemServices* s = inf_Services();
    switch (request->op)
    {
        case RES_OP_LOAD:
        {
            SysFile f = s->FileOpen(request->name, "rt");
            // Starts as a failure so that a file that cannot be opened takes the same path as a
            // failed load.
            int result = 1;
            if (f)
            {
                result = Inf_Load(f, inf_level);
                // The name table is used up by the load and released whether or not it succeeded.
                // This has to come after Inf_Load, which looks up sectors in it to the very end.
                if (inf_level && inf_level->names) Symbol_FreeTable(inf_level->names);
                s->FileClose(f);
            }
            if (result != 0)
            {
                s->LogStatus(".inf load FAILED!!!\n");
                return 0;
            }
            // The load leaves its results in the level and has no object of its own to hand out,
            // so the handle is just a fixed non-zero value.
            request->handle = 1;
            Res_RegisterHandle(request->type, request->name, 1);
            return 1;
        }
        case RES_OP_FREE:
            // Nothing is held for the handle, so freeing it succeeds without any work.
            return 1;
        default:
            return 0;
    }
}

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(Inf, inf_life, Inf_SysStartup, Inf_SysShutdown, Inf_SysSave, Inf_SysRestore,
                      Inf_SysPause, Inf_SysResume)

int Inf_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(inf_life)) return 1;
    // Done before the handler is registered, so that Level_ParseLine has its services by the time
    // a load can be requested.
    Level_BindLineServices(inf_life.services);
    Res_RegisterType(FourCC_Code("INFF"), Inf_ResHandler);
    return ModuleLife_EndStartup(inf_life, true);
}

void Inf_SysShutdown(void)
{
    ModuleLife_Shutdown(inf_life);
}

int Inf_SysSave(SysWriteFunc write)
{
    // Has no line break on purpose: the result logged below completes the same line.
    inf_life.services->LogStatus("Saving: Inf System");
    // The module has no state to save, but it still writes a tagged block, and Inf_SysRestore
    // expects the same "InfB" tag at that place in the file.
    const int error = ModuleLife_WriteEmptyBlock(write, "InfB");
    inf_life.services->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Inf_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(inf_life, read, "InfB");
}

int Inf_SysPause(void)
{
    return 0;
}

void Inf_SysResume(void) {}
