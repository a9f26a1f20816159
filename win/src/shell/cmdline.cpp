/*
 * Turns the program's argument words into global settings. main_ProcessCommandLine walks the words
 * once: those starting with a dash or slash are looked up by main_FindOption and applied by
 * cmd_Option, the others are judged by their extension in cmd_BareWord. The index found is shared
 * by the name table, the argument counts, CommandLineFlags and the MAIN_OPT_ constants, so all
 * four must keep the same order. main_MaskCommandLine uses the same lookup to copy a command line
 * with the password hidden. pServices must be ready beforehand, for logging, memory and files.
 */
#include "win/src/shell/cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "win/src/shell/main_state.h"
#include "win/src/shell/services.h"

namespace
{
// Order matters beyond the index, because abbreviations take the first name that fits: "v" means
// "video", not "vm" or "volume".
constexpr const char* cmd_names[MAIN_OPTION_COUNT] = {
    "ds",        "df",     "dd",       "memsafety", "w",         "level", "video",    "film",
    "rcp",       "vm",     "?",        "cmm",       "user",      "dev",   "fs",       "nosound",
    "disext",    "diff",   "volume",   "team",      "soundlist", "safe",  "tokenize", "track",
    "batch",     "host",   "join",     "nocheck",   "netdriver", "lobby", "sw",       "noclump",
    "heartbeat", "hbaddr", "location", "extra",     "password",  "editor"};

// Words each option consumes after itself ("df" decides on its own).
constexpr int cmd_arguments[MAIN_OPTION_COUNT] = {0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1,
                                                  1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1,
                                                  2, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0};

// The mask has a fixed length, so it does not show how long the password is.
const char* const CMD_MASK = "********";

// Takes the size from the array type, so it works on real arrays only, not on pointers. Longer
// text is cut and still terminated.
template <size_t N> void cmd_Store(char (&field)[N], const char* text)
{
    snprintf(field, N, "%s", text);
}

// A slash counts as well, so a bare path that starts with one is read as an option. An empty word
// is not an option.
bool cmd_IsOption(const char* word)
{
    return word[0] == '-' || word[0] == '/';
}

// An address list is a few lines; a file named by mistake (a device, a disk image) is not
// read past this.
constexpr uint32_t CMD_HEARTBEAT_TEXT_MAX = 65536;

// "hbaddr": the word itself, or the whole text of the file named after an at sign.
void cmd_SetHeartBeatAddress(const char* word)
{
    // The old address is released and both globals are cleared first, so each failure below leaves
    // null and length 0, not a dangling pointer.
    if (HeartBeatAddress) pServices->Free(HeartBeatAddress);
    HeartBeatAddress = nullptr;
    HeartBeatAddressLength = 0;
    if (word[0] != '@')
    {
        uint32_t length = static_cast<uint32_t>(strlen(word));
        HeartBeatAddress = static_cast<char*>(pServices->Alloc(length + 1));
        if (!HeartBeatAddress) return;
        memcpy(HeartBeatAddress, word, length + 1);
        HeartBeatAddressLength = length;
        return;
    }
    SysFile file = pServices->FileOpen(word + 1, "rt");
    if (!file) return;
    uint32_t length = 0;
    uint32_t capacity = 256;
    char* text = static_cast<char*>(pServices->Alloc(capacity));
    while (text && length < CMD_HEARTBEAT_TEXT_MAX)
    {
        // One byte is kept for the terminator, so fewer than two free bytes leave no room to read.
        // Without growing here, a read of 0 bytes would pass for the end of the file.
        if (capacity - length < 2)
        {
            char* grown = static_cast<char*>(pServices->Realloc(text, capacity * 2));
            if (!grown)
            {
                // The old block still belongs to this function when growing fails, so it is freed
                // before the loop is left.
                pServices->Free(text);
                text = nullptr;
                break;
            }
            text = grown;
            capacity *= 2;
        }
        // With 256 bytes the first read may take 255. Once they are filled, the buffer doubles to
        // 512 and the next read may take 256.
        uint32_t room = capacity - length - 1;
        if (room > CMD_HEARTBEAT_TEXT_MAX - length) room = CMD_HEARTBEAT_TEXT_MAX - length;
        uint32_t n = pServices->FileRead(file, text + length, room);
        if (n == 0) break;
        length += n;
    }
    if (text && length == CMD_HEARTBEAT_TEXT_MAX)
        pServices->LogWarning("cmd_SetHeartBeatAddress: <%s> cut to %u bytes\n", word + 1,
                              CMD_HEARTBEAT_TEXT_MAX);
    pServices->FileClose(file);
    if (!text) return;
    text[length] = 0;
    HeartBeatAddress = text;
    HeartBeatAddressLength = length;
}

// args points at the words after the option, and the caller has already checked that there are as
// many as cmd_arguments says. For "df" it is null, so that case must not touch it.
void cmd_Option(int option, char** args)
{
    static const int32_t widths[6] = {320, 320, 640, 800, 1024, 1280};
    static const int32_t heights[6] = {200, 240, 480, 600, 768, 1024};
    CommandLineFlags[option] = 1;
    switch (option)
    {
        case MAIN_OPT_DS:
            DebugFlags |= DEBUG_LOG_ON | 0x20000;
            break;
        case MAIN_OPT_DF:
            DebugFlags |= DEBUG_LOG_FILE | DEBUG_LOG_ON;
            break;
        case MAIN_OPT_DD:
            DebugFlags |= DEBUG_LOG_DEBUGGER;
            break;
        case MAIN_OPT_LEVEL:
            cmd_Store(LevelName, args[0]);
            break;
        case MAIN_OPT_VIDEO:
            cmd_Store(MovieName, args[0]);
            break;
        case MAIN_OPT_RCP:
            cmd_Store(RecipeName, args[0]);
            break;
        case MAIN_OPT_BATCH:
            // Apart from the recipe: with both options the run would read one file as the other.
            cmd_Store(AutoplayName, args[0]);
            break;
        case MAIN_OPT_VM:
            // Accepts exactly one digit, used as index into both tables: "4" gives 1024 by 768.
            // Anything else, such as "10", leaves the size unchanged.
            if (args[0][0] >= '0' && args[0][0] <= '5' && args[0][1] == 0)
            {
                DisplayWidth = widths[args[0][0] - '0'];
                DisplayHeight = heights[args[0][0] - '0'];
            }
            break;
        case MAIN_OPT_CMM:
            cmd_Store(LevelName, args[0]);
            break;
        case MAIN_OPT_USER:
            cmd_Store(UserName, args[0]);
            break;
        case MAIN_OPT_DIFF:
            if (args[0][0] >= '1' && args[0][0] <= '4' && args[0][1] == 0)
                Difficulty = 0x100000u << (args[0][0] - '1');
            else
                pServices->LogError("Main_ProcessCommmandLine: Illegal difficulty level %s\n",
                                    args[0]);
            break;
        case MAIN_OPT_VOLUME:
            MasterVolume = atoi(args[0]);
            break;
        case MAIN_OPT_TEAM:
            // Only the first letter counts, in either case, so "Red" and "r" both give 1; other
            // letters fall back to 2.
            switch (tolower(static_cast<unsigned char>(args[0][0])))
            {
                case 'r':
                    Team = 1;
                    break;
                case 'g':
                    Team = 3;
                    break;
                case 'x':
                    Team = 4;
                    break;
                default:
                    Team = 2;
                    break;
            }
            break;
        case MAIN_OPT_TOKENIZE:
            cmd_Store(TokenizeName, args[0]);
            break;
        case MAIN_OPT_HOST:
            cmd_Store(PlayerName, args[0]);
            break;
        case MAIN_OPT_JOIN:
            cmd_Store(PlayerName, args[0]);
            cmd_Store(HostAddress, args[1]);
            break;
        case MAIN_OPT_NETDRIVER:
            cmd_Store(NetDriverName, args[0]);
            for (char* p = NetDriverName; *p; ++p)
                *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
            break;
        case MAIN_OPT_HEARTBEAT:
            HeartBeatPeriod = atoi(args[0]);
            break;
        case MAIN_OPT_HBADDR:
            cmd_SetHeartBeatAddress(args[0]);
            break;
        case MAIN_OPT_LOCATION:
            cmd_Store(LocationText, args[0]);
            break;
        case MAIN_OPT_EXTRA:
            cmd_Store(ExtraText, args[0]);
            break;
        case MAIN_OPT_PASSWORD:
            cmd_Store(SessionPassword, args[0]);
            cmd_Store(ServerPassword, args[0]);
            break;
        case MAIN_OPT_W:
        case MAIN_OPT_FS:
        case MAIN_OPT_NOSOUND:
        case MAIN_OPT_DISEXT:
        case MAIN_OPT_SOUNDLIST:
        case MAIN_OPT_SAFE:
        case MAIN_OPT_NOCHECK:
        case MAIN_OPT_LOBBY:
        case MAIN_OPT_SW:
        case MAIN_OPT_NOCLUMP:
            pServices->LogStatus("\tOption %d selected \n", option);
            break;
        default:
            break; // memsafety, film, "?", dev, track: the flag (and a skipped word) only
    }
}

void cmd_BareWord(const char* word)
{
    const char* ext = strchr(word, '.');
    if (!ext) return;
    if (strcasecmp(ext, ".lvt") == 0)
    {
        // Keeps the name between the last separator and the dot: "maps/town.lvt" becomes "town".
        // The level flag is then set as if the option had been given.
        const char* base = word;
        for (const char* p = word; *p; ++p)
        {
            if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
        }
        size_t length = strcspn(base, ".");
        snprintf(LevelName, sizeof(LevelName), "%.*s", static_cast<int>(length), base);
        CommandLineFlags[MAIN_OPT_LEVEL] = 1;
    }
    else if (strcasecmp(ext, ".knx") == 0)
    {
        cmd_Store(MovieName, word);
        CommandLineFlags[MAIN_OPT_VIDEO] = 1;
    }
    else if (strcasecmp(ext, ".sav") != 0)
        pServices->LogStatus("main_ProcessCommandLine: Unknown extension <%s> argument ignored\n",
                             ext);
}
} // namespace

// Compares only as many characters as were typed, ignoring case, so an abbreviation is enough:
// "pass" finds "password". A word longer than a name cannot match it.
int main_FindOption(const char* rest)
{
    size_t length = strlen(rest);
    for (int i = 0; i < MAIN_OPTION_COUNT; ++i)
    {
        if (strncasecmp(rest, cmd_names[i], length) == 0) return i;
    }
    return -1;
}

void main_ProcessCommandLine(int argc, char** argv, char** unused)
{
    (void)unused;
    if (argc < 2 || !argv) return;
    for (int i = 1; i < argc; ++i)
    {
        const char* word = argv[i];
        if (!word) break;
        if (!cmd_IsOption(word))
        {
            cmd_BareWord(word);
            continue;
        }
        int option = main_FindOption(word + 1);
        if (option < 0)
        {
            pServices->LogWarning("main_ProcessCommandLine: Unknown option <%s>\n", word);
            continue;
        }
        if (option == MAIN_OPT_DF)
        {
            // The file name after "df" is optional: the next word is taken only if it exists and
            // is not an option itself, otherwise "du.out" is used.
            bool named = i + 1 < argc && argv[i + 1] && !cmd_IsOption(argv[i + 1]);
            cmd_Store(LogFileName, named ? argv[++i] : "du.out");
            cmd_Option(option, nullptr);
            continue;
        }
        int need = cmd_arguments[option];
        // With the words "-join bob" after the program name, argc is 3, i is 1 and need is 2, so 3
        // >= 3 reports the missing address. The walk ends there, so "bob" is not read as a bare
        // word.
        if (i + need >= argc)
        {
            // The option's value is missing: skip the option rather than read past the words.
            pServices->LogWarning("main_ProcessCommandLine: Missing argument for <%s>\n", word);
            break;
        }
        cmd_Option(option, argv + i + 1);
        // Steps over the values, so one that starts with a dash is not taken for another option.
        i += need;
    }
}

char* main_MaskCommandLine(const char* line, char* out, uint32_t size)
{
    if (!out || size == 0) return out;
    out[0] = 0;
    if (!line) return out;
    size_t used = 0;
    // Appends as much as fits and terminates each time, so out is a valid string at every step and
    // used never passes size - 1.
    auto put = [&](const char* text, size_t length)
    {
        size_t room = size - 1 - used;
        if (length > room) length = room;
        memcpy(out + used, text, length);
        used += length;
        out[used] = 0;
    };
    bool maskNext = false;
    const char* p = line;
    while (*p)
    {
        size_t gap = strspn(p, " \t");
        put(p, gap);
        p += gap;
        if (!*p) break;
        size_t length = strcspn(p, " \t");
        // The word after the password option is masked even if it starts with a dash, just as
        // main_ProcessCommandLine would take it as the value.
        if (maskNext)
        {
            put(CMD_MASK, strlen(CMD_MASK));
            maskNext = false;
        }
        else
        {
            put(p, length);
            if (cmd_IsOption(p))
            {
                char rest[64];
                snprintf(rest, sizeof(rest), "%.*s", static_cast<int>(length - 1), p + 1);
                // An option word too long for the buffer is not looked up, since its cut form
                // could be mistaken for a name. Sharing the lookup means that abbreviations such
                // as "-pass" mask their value too.
                maskNext = length - 1 < sizeof(rest) && main_FindOption(rest) == MAIN_OPT_PASSWORD;
            }
        }
        p += length;
    }
    return out;
}
