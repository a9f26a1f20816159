// The debug overlay: diagnostic text over the play picture, switched section by section by the
// debug and player-option bits; the one-shot screenshot; the crash dump.
#include "win/src/shell/maindebug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/db/etexture.h"
#include "eng/src/render.h"
#include "eng/src/eworld.h"
#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/services.h"
#include "win/src/shell/standins.h"

// Each frame, Main_DrawDebugInfo has Main_BuildDebugLines turn the enabled sections into a list of
// positioned, coloured lines, then prints that list in order through one text context. The
// sections share a DebugLayout whose row moves down as they append, so their call order sets the
// places on screen. Figures that must outlast a frame, such as the memory readings, the per-second
// card totals and the screenshot counter, sit in debug_state. A requested screenshot is taken
// after the text is drawn. The crash dump stands apart and writes the current names, states and
// player position straight to a file.
int32_t DebugTextureIndex = 0;

namespace
{
constexpr uint32_t DEBUG_REFRESH_TICKS = 1000;
constexpr int DEBUG_RESOURCE_TYPES = 8;
// Runs parallel to debug_resourceFormats: entry i here is counted and printed with format i there,
// so both change together, along with DEBUG_RESOURCE_TYPES.
constexpr uint32_t debug_resourceTypes[DEBUG_RESOURCE_TYPES] = {
    FourCC_Code("TXTM"), FourCC_Code("PCXP"), FourCC_Code("CMPF"), FourCC_Code("WAXF"),
    FourCC_Code("WAVD"), FourCC_Code("ITEM"), FourCC_Code("PHYS"), FourCC_Code("LVTF")};
constexpr const char* debug_resourceFormats[DEBUG_RESOURCE_TYPES] = {
    "Textures: %d Bytes\n", "Palettes: %d Bytes\n", "Colormaps: %d Bytes\n", "Wax's: %d Bytes\n",
    "Waves: %d Bytes\n",    "Items: %d Bytes\n",    "Physics: %d Bytes\n",   "Level: %d Bytes\n"};
constexpr int DEBUG_CARD_COUNTERS = 6;
constexpr int32_t DEBUG_NAME_CHARS = 5;
constexpr uint32_t DEBUG_PATH_CHARS = 128;
// A full turn is 16384 angle units, so 4096 units come out as 90 degrees.
constexpr float DEBUG_DEGREES_PER_UNIT = 360.0f / 16384.0f;
// Keeps an angle within one turn: 0x5000 becomes 0x1000, which shows as 90 degrees and not 450.
constexpr uint32_t DEBUG_ANGLE_MASK = 0x3FFF;

// What the overlay remembers from frame to frame. Main_ResetDebugInfo replaces it whole with a
// fresh value, so every member needs an initializer that is right for a new start.
struct DebugState
{
    bool refreshed = false; // the memory figures were read at least once
    uint32_t refreshTime = 0;
    // Filled by Memory_GetHeapStats and read by index in debug_SystemSection; it stays at zero
    // while there is no handle heap.
    uintptr_t heap[11] = {};
    uint32_t pointers[4] = {};
    uint32_t resourceBytes[DEBUG_RESOURCE_TYPES] = {};
    // The whole second that `running` is adding up; a different clock second closes it.
    uint32_t second = 0;
    // Sums of the card counters over the current second, moved to lastSecond when the second
    // changes.
    uint32_t running[DEBUG_CARD_COUNTERS] = {};
    uint32_t lastSecond[DEBUG_CARD_COUNTERS] = {};
    int32_t screenshotCounter = 0;
    // Set once a screenshot file has been opened, even when writing the picture then fails; empty
    // until then.
    char lastScreenshot[32] = "";
};
DebugState debug_state;

// Without services or a clock the time stands at 0, so the figures are read once and then not
// refreshed.
uint32_t debug_Now()
{
    return pServices && pServices->Now ? pServices->Now() : 0;
}

// Declared apart from the definition because GCC does not accept the attribute in this position on
// a function body. It lets the compiler check the arguments against the format.
std::string debug_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a longer result is cut to TEXT_PRINTF_BUFFER - 1 characters; a
// formatting error gives an empty string.
std::string debug_Format(const char* format, ...)
{
    char buffer[TEXT_PRINTF_BUFFER];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return {};
    return buffer;
}

// Lays the lines out row by row, 10 pixels apart below the font's ascent.
struct DebugLayout
{
    std::vector<MainDebugLine>* lines;
    int32_t ascent;
    int32_t row = 0;

    // Turns a row into the y of its baseline: with an ascent of 8 and the 10-pixel step, row 0 is
    // at 8 and row 3 at 38.
    int32_t Y(int32_t r) const { return ascent + r * MAIN_DEBUG_LINE_STEP; }
    // Appends one piece and leaves `row` alone; the sections count their own rows and store the
    // next free one in `row` when they finish.
    void Put(int32_t x, int32_t r, uint32_t colour, std::string text,
             MainDebugKind kind = MAIN_DEBUG_TEXT)
    {
        lines->push_back(MainDebugLine{x, Y(r), colour, kind, std::move(text)});
    }
    void Header(int32_t x, int32_t r, std::string text)
    {
        Put(x, r, MAIN_DEBUG_HEADER_COLOUR, std::move(text));
    }
    void Value(int32_t x, int32_t r, std::string text)
    {
        Put(x, r, MAIN_DEBUG_VALUE_COLOUR, std::move(text));
    }
    // A value going on from the previous piece's pen.
    void Follow(int32_t x, int32_t r, std::string text)
    {
        // The x given here is only a minimum: the drawer keeps the pen where the label ended if
        // that is further right.
        Put(x, r, MAIN_DEBUG_VALUE_COLOUR, std::move(text), MAIN_DEBUG_FOLLOW);
    }
};

// Returns null when no level is loaded, there are no services or the lock gives nothing. Callers
// unlock only after a non-null result, and LoadedLevel must not change in between because the
// unlock reads it again.
Level* debug_LockLevel()
{
    if (!LoadedLevel || !pServices) return nullptr;
    return static_cast<Level*>(pServices->HandleLock(reinterpret_cast<MHANDLE>(LoadedLevel)));
}

void debug_UnlockLevel()
{
    pServices->HandleUnlock(reinterpret_cast<MHANDLE>(LoadedLevel));
}

Actor* debug_PlayerActor()
{
    return Player_GetActor(LocalPlayer);
}

// Reads the heap, pointer and resource figures again only when more than DEBUG_REFRESH_TICKS have
// passed, and otherwise leaves the stored ones for the caller to print. The unsigned subtraction
// keeps the age right when the tick counter wraps.
void debug_Refresh()
{
    const uint32_t now = debug_Now();
    DebugState& s = debug_state;
    // The first frame reads them at once instead of showing zeros for a second.
    if (s.refreshed && now - s.refreshTime <= DEBUG_REFRESH_TICKS) return;
    // Cleared first so that a missing handle heap shows zeros and not the figures of an earlier
    // reading.
    std::fill(std::begin(s.heap), std::end(s.heap), 0);
    if (MainHandleHeap) Memory_GetHeapStats(MainHandleHeap, s.heap);
    Memory_GetMallocStats(s.pointers);
    for (int i = 0; i < DEBUG_RESOURCE_TYPES; ++i)
    {
        uint32_t zero1 = 0, zero2 = 0, count = 0, bytes = 0;
        Res_GetTypeStats(debug_resourceTypes[i], &zero1, &zero2, &count, &bytes);
        s.resourceBytes[i] = bytes;
    }
    s.refreshTime = now;
    s.refreshed = true;
}

// Prints the paths, then two columns from the same row, memory at x 10 and resources at x 160,
// then the render figures and the player's position below both. The player's lines are left out
// when there is no actor.
void debug_SystemSection(DebugLayout& l)
{
    debug_Refresh();
    const DebugState& s = debug_state;
    uint32_t render[9] = {};
    Render_GetStats(render);

    char cwd[DEBUG_PATH_CHARS + 1] = "";
    Platform_GetCurrentDir(cwd, sizeof(cwd));
    const int32_t top = l.row;
    l.Value(10, top, debug_Format("Working Directory: %s\n", cwd));
    l.Value(10, top + 1, debug_Format("Executable Path: %s\n", ProgramPath));

    const int32_t k = 1024;
    // The handle heap's figure is taken off the total, so it is not counted in both lines. Signed
    // 64-bit arithmetic lets a smaller total come out negative instead of wrapping. For example,
    // 5242880 - 1048576 leaves 4194304, shown as 4096K.
    const int64_t pointerBytes = int64_t(s.pointers[0]) - int64_t(s.heap[6]);
    int32_t r = top + 2;
    l.Header(10, r++, "System:");
    l.Value(10, r++, debug_Format("Pointer Memory: %dK\n", int32_t(pointerBytes / k)));
    l.Value(10, r++, debug_Format("Pointers Allocated: %d\n", int32_t(s.pointers[1])));
    l.Value(
        10, r++,
        debug_Format("Handle Memory: %dK / %dK\n", int32_t(s.heap[0] / k), int32_t(s.heap[6] / k)));
    l.Value(10, r++,
            debug_Format("Handles Allocated: %d / %d\n", int32_t(s.heap[1]), int32_t(s.heap[7])));
    l.Value(10, r++,
            debug_Format("Handles Locked: %d (%d max)\n", int32_t(s.heap[2]), int32_t(s.heap[5])));
    l.Value(10, r++, debug_Format("Handle Heap Compactions: %d\n", int32_t(s.heap[8])));

    int32_t rr = top + 2;
    l.Header(160, rr++, "Resources:");
    uint32_t total = 0;
    for (int i = 0; i < DEBUG_RESOURCE_TYPES; ++i)
    {
        l.Value(160, rr++, debug_Format(debug_resourceFormats[i], int32_t(s.resourceBytes[i])));
        total += s.resourceBytes[i];
    }
    l.Value(160, rr++, debug_Format("TOTAL: %d Bytes\n", int32_t(total)));

    // Continues below the longer column: the left one ends at top + 9 and the right one at top +
    // 12, so the render header goes to top + 12.
    r = std::max(r, rr);
    l.Header(10, r++, "Render Data:\n");
    l.Value(10, r++,
            debug_Format("Windows: %4d peak %4d max\n", int32_t(render[0]), int32_t(render[1])));
    l.Value(10, r++,
            debug_Format("Wall Edges: %4d peak %4d max\n", int32_t(render[2]), int32_t(render[3])));
    l.Value(
        10, r++,
        debug_Format("Wall Windows: %4d peak %4d max\n", int32_t(render[4]), int32_t(render[5])));
    l.Value(
        10, r++,
        debug_Format("Sector Adjoins: %4d peak %4d max\n", int32_t(render[6]), int32_t(render[7])));
    l.Value(10, r++, debug_Format("Sectors Visited: %4d\n", int32_t(render[8])));

    if (const Actor* a = debug_PlayerActor())
    {
        // Pitch keeps its sign and is not masked, so -2048 shows as -45 degrees; yaw and roll are
        // wrapped into 0 to 360.
        const float pitch = float(int16_t(a->pitch)) * DEBUG_DEGREES_PER_UNIT;
        const float yaw = float(a->yaw & DEBUG_ANGLE_MASK) * DEBUG_DEGREES_PER_UNIT;
        const float roll = float(a->roll & DEBUG_ANGLE_MASK) * DEBUG_DEGREES_PER_UNIT;
        l.Value(10, r++,
                debug_Format("Player at:  x=%9.2f,  y=%9.2f,  z=%9.2f", double(a->x), double(a->y),
                             double(a->z)));
        l.Value(10, r++,
                debug_Format("facing:  pch=%9.2f,  yaw=%9.2f,  roll=%9.2f", double(pitch),
                             double(yaw), double(roll)));
    }
    l.row = r;
}

void debug_NetworkSection(DebugLayout& l)
{
    NetworkStats n{};
    Network_GetStats(&n);
    const uint32_t address = Bytes_GetU32(n.address.bytes);
    // Stands in for a zero count only as the divisor of the averages; the "Frames sampled" line
    // still prints the real number.
    const uint32_t frames = n.frames ? n.frames : 1;
    int32_t r = l.row;
    l.Header(10, r++, "Network Stats:");
    l.Value(10, r++, n.active ? "Network: ACTIVE" : "Network: INACTIVE");
    l.Value(10, r++, (GameFlags & 0x2) ? "Router: ACTIVE" : "Router: INACTIVE");
    l.Value(10, r++, Server_IsActive() ? "Server: ACTIVE" : "Server: INACTIVE");
    l.Value(10, r++, debug_Format("Network Address: %d", int32_t(address)));
    l.Value(10, r++, debug_Format("Frames sampled: %d\n", int32_t(n.frames)));
    l.Value(10, r++, debug_Format("Received packets last frame: %d", int32_t(n.receivedPackets)));
    l.Value(10, r++, debug_Format("Received bytes last frame: %d", int32_t(n.receivedThisFrame)));
    l.Value(10, r++, debug_Format("Received bytes total: %d", int32_t(n.receivedTotal)));
    l.Value(10, r++, debug_Format("Received bytes average: %d", int32_t(n.receivedTotal / frames)));
    l.Value(10, r++, debug_Format("Sent packets last frame: %d", int32_t(n.sentPackets)));
    l.Value(10, r++, debug_Format("Sent bytes last frame: %d", int32_t(n.sentThisFrame)));
    l.Value(10, r++, debug_Format("Sent bytes total: %d", int32_t(n.sentTotal)));
    l.Value(10, r++, debug_Format("Sent bytes average: %d", int32_t(n.sentTotal / frames)));
    l.row = r;
}

// Shows each card counter twice, this frame's value at x 100 and the total of the last closed
// second at x 150. The totals grow only while this section is being built, so the first ones after
// switching it on cover part of a second.
void debug_HardwareSection(DebugLayout& l)
{
    DebugState& s = debug_state;
    const uint32_t second = debug_Now() / 1000;
    // The roll-over comes before this frame's counters are added, so the frame counts towards the
    // new second. A gap of several seconds closes only once, with whatever had been added before
    // it.
    if (second != s.second)
    {
        std::copy(std::begin(s.running), std::end(s.running), s.lastSecond);
        std::fill(std::begin(s.running), std::end(s.running), 0);
        s.second = second;
    }
    Display3DStats f{};
    Display3D_GetStats(&f); // reads and clears the frame's counters
    // The order here is the index that `pair` takes and the order of running and lastSecond; a new
    // counter must be added in step with DEBUG_CARD_COUNTERS.
    const uint32_t frame[DEBUG_CARD_COUNTERS] = {f.renders,   f.vertices, f.triangles,
                                                 f.pixelArea, f.textures, f.textureBytes};
    for (int i = 0; i < DEBUG_CARD_COUNTERS; ++i) s.running[i] += frame[i];

    const double screen = double(DisplayWidth) * double(DisplayHeight);
    // The share of pixels drawn beyond one full screen: at 640x480, 460800 pixels against 307200
    // give 50.0%. It is negative when less than a screen was drawn, and 0 when the display has no
    // size.
    const double overdraw = screen > 0 ? (double(f.pixelArea) - screen) / screen * 100.0 : 0.0;
    int32_t r = l.row;
    l.Header(10, r++, "Hardware Stats:");
    l.Value(10, r++, debug_Format("FRAME RATE: %3.1f\n", FramesPerSecond));
    // Prints one counter's row and moves on; the two numbers share the label's row, so `r` goes up
    // only at the end.
    const auto pair = [&](const char* label, int counter)
    {
        l.Value(10, r, label);
        l.Value(100, r, debug_Format("%d", int32_t(frame[counter])));
        l.Value(150, r, debug_Format("%d", int32_t(s.lastSecond[counter])));
        ++r;
    };
    pair("Render Passes:", 0);
    pair("Vertices:", 1);
    pair("Triangles:", 2);
    pair("Pixels:", 3);
    l.Value(10, r, "Overdraw:");
    l.Value(100, r++, debug_Format("%6.1f%%", overdraw));
    pair("New Textures:", 4);
    pair("New Texture Size:", 5);
    const auto single = [&](const char* label, int32_t value)
    {
        l.Value(10, r, label);
        l.Value(100, r++, debug_Format("%d", value));
    };
    single("Wall Tris:", Render_GetWallTriCount());
    single("Plane Tris:", Render_GetPlaneTriCount());
    single("Sky Tris:", Render_GetSkyTriCount());
    l.row = r;
}

void debug_TimingSection(DebugLayout& l)
{
    int32_t r = l.row;
    l.Value(10, r++, debug_Format("FRAME RATE: %3.1f\n", FramesPerSecond));
    l.Value(10, r++, debug_Format("TIMED CODE REL%%: %i%%\n", Perf_GetFramePercent()));
    l.Value(10, r++, debug_Format("TIMED CODE ABS%%: %i%%\n", Perf_GetElapsedPercent()));
    // Splits a row into a label without a line end and a following value, so that the value starts
    // at x 86 or just after a longer label.
    const auto onOff = [&](const char* label, const char* value)
    {
        l.Value(10, r, label);
        l.Follow(86, r++, value);
    };
    // This bit switches the optimisation off, so its words are the other way round from the strips
    // and Z lines below.
    onOff("CONVEX SECTOR OPTS:  ", (DebugFlags & DEBUG_NO_CONVEX) ? "OFF\n" : "ON\n");
    onOff("DEBUG ZBUFFER STRIPS:  ", (DebugFlags & DEBUG_ZBUFFER_STRIPS) ? "ON\n" : "OFF\n");
    onOff("DEBUG ZBUFFER Z:  ", (DebugFlags & DEBUG_ZBUFFER_Z) ? "ON\n" : "OFF\n");
    onOff("DEBUG ZBUFFER :  ", (DebugFlags & DEBUG_ZBUFFER_FTOB) ? "FTOB\n" : "BTOF\n");
    l.row = r;
}

// The viewer's entry in range of the table (the table changes with the level).
int32_t debug_TextureIndex(int32_t count)
{
    if (count <= 0) return 0;
    if (DebugTextureIndex < 0 || DebugTextureIndex >= count) DebugTextureIndex = 0;
    return DebugTextureIndex;
}

// Adds the viewer's caption at row 0 whatever the sections above used, and does not move the
// layout's row. The line's kind is what makes the drawer paint the picture. An entry that is not a
// plain texture shows a size of 0x0.
void debug_TextureSection(DebugLayout& l)
{
    Level* level = debug_LockLevel();
    if (!level) return;
    if (level->textureCount > 0 && level->textures)
    {
        const int32_t index = debug_TextureIndex(level->textureCount);
        const LevelTexture& entry = level->textures[index];
        int32_t width = 0, height = 0;
        // An animated entry holds its script, not a picture.
        if (entry.kind == LEVEL_TEXTURE_PLAIN && entry.handle)
        {
            const auto* t = static_cast<const Texture*>(
                pServices->HandleLock(reinterpret_cast<MHANDLE>(entry.handle)));
            if (t)
            {
                width = t->width;
                height = t->height;
            }
            pServices->HandleUnlock(reinterpret_cast<MHANDLE>(entry.handle));
        }
        // The number is shown counting from 1, while DebugTextureIndex counts from 0.
        l.Put(0, 0, MAIN_DEBUG_VALUE_COLOUR,
              debug_Format("TEXTURE NUMBER: %d/%d SIZE: %dx%d USED:%d Vis Use:%d \n", index + 1,
                           level->textureCount, width, height, int32_t(entry.useCount),
                           int32_t(entry.usage)),
              MAIN_DEBUG_TEXTURE);
    }
    debug_UnlockLevel();
}

// Every word ends with a line end, which debug_LevelSection relies on both to break its text and
// to count its lines.
const char* debug_DifficultyWord(uint32_t difficulty)
{
    switch (difficulty)
    {
        case 0x100000:
            return "Novice\n";
        case 0x200000:
            return "Normal\n";
        case 0x400000:
            return "Advanced\n";
        case 0x800000:
            return "Expert\n";
        default:
            return "Unknown\n";
    }
}

const char* debug_BadgeWord(int32_t badge)
{
    switch (badge)
    {
        case 1:
            return "Assoc Deputy\n";
        case 2:
            return "Deputy\n";
        case 3:
            return "Sheriff\n";
        case 4:
            return "Marshal\n";
        default:
            return "Unknown\n";
    }
}

// Builds the whole section as one text with line ends inside it, added as a single piece, unlike
// the other sections with their one piece per row.
void debug_LevelSection(DebugLayout& l, int32_t lineHeight)
{
    std::string text;
    if (Level* level = debug_LockLevel())
    {
        if (level->flags & 0x2) text += "Level type is Rank for Difficulty\n";
        debug_UnlockLevel();
    }
    text += std::string("Difficulty Level: ") + debug_DifficultyWord(Difficulty);
    text += std::string("Last Difficulty Level: ") + debug_DifficultyWord(LastDifficulty);
    text += std::string("Badge Level: ") + debug_BadgeWord(BadgeLevel);
    const int32_t* s = LevelStats;
    text += debug_Format("Gold Found: %d / %d\n", s[12], s[13]);
    text += debug_Format("Shots Fired: %d\n", s[0]);
    text += debug_Format("Hits on Enemies: %d\n", s[1]);
    text += debug_Format("Enemies Killed: %d / %d \n", s[2], s[3]);
    text += debug_Format("Health Lost: %d\n", s[4]);
    text += debug_Format("Health Gained: %d\n", s[5]);
    text += debug_Format("Objects Found: %d / %d\n", s[6], s[7]);
    text += debug_Format("Secrets Found: %d / %d\n", s[8], s[9]);
    const int32_t lines = int32_t(std::count(text.begin(), text.end(), '\n'));
    l.Value(10, l.row, std::move(text));
    // The drawer breaks these lines by the font's height; later sections start below them.
    const int32_t height = lines * std::max<int32_t>(lineHeight, 1);
    // Converts the text's height into layout rows, rounded up so that the next section does not
    // overlap it. For example, 11 lines of 12 pixels are 132 pixels, and (132 + 9) / 10 gives 14
    // rows.
    l.row += (height + MAIN_DEBUG_LINE_STEP - 1) / MAIN_DEBUG_LINE_STEP;
}

// The viewer's picture at (1, 10): the texture's columns stood upright, over colour 15.
void debug_DrawTexture(GraphBitmap* target, const GraphRect* clip)
{
    Level* level = debug_LockLevel();
    if (!level) return;
    if (level->textureCount > 0 && level->textures)
    {
        const LevelTexture& entry = level->textures[debug_TextureIndex(level->textureCount)];
        if (entry.kind == LEVEL_TEXTURE_PLAIN && entry.handle)
        {
            const MHANDLE record = reinterpret_cast<MHANDLE>(entry.handle);
            const auto* t = static_cast<const Texture*>(pServices->HandleLock(record));
            // Only 8-bit pictures whose width times height fits the stored size go on, so the copy
            // below cannot read past the pixels. The product is taken in 64 bits so that large
            // sizes do not overflow.
            if (t && t->pixels && t->width > 0 && t->height > 0 && t->bytesPerPixel == 1 &&
                int64_t(t->width) * t->height <= int64_t(t->size))
            {
                Graph_FillRect(target, clip, 1, 10, t->width, t->height, MAIN_DEBUG_VALUE_COLOUR);
                const auto* columns = static_cast<const uint8_t*>(pServices->HandleLock(t->pixels));
                // An 8-bit picture copies only onto an 8-bit target.
                if (columns && target->bytesPerPixel == 1)
                {
                    // Columns run bottom up; the blit wants rows top down.
                    std::vector<uint8_t> rows(size_t(t->width) * size_t(t->height));
                    // Pixel p of column c is at c * height + p and goes to row height - 1 - p. In
                    // a 4x3 texture, the lowest pixel of column 1 is read from index 3 and lands
                    // at 2 * 4 + 1 = 9, in the bottom row.
                    for (int32_t c = 0; c < t->width; ++c)
                        for (int32_t p = 0; p < t->height; ++p)
                            rows[size_t(t->height - 1 - p) * size_t(t->width) + size_t(c)] =
                                columns[size_t(c) * size_t(t->height) + size_t(p)];
                    const GraphBitmap picture{rows.data(), t->width, t->height, 1};
                    Graph_Blit(target, clip, 1, 10, &picture);
                }
                if (columns) pServices->HandleUnlock(t->pixels);
            }
            pServices->HandleUnlock(record);
        }
    }
    debug_UnlockLevel();
}

// The level's palette, else the display's.
bool debug_Palette(uint32_t palette[256])
{
    bool found = false;
    if (Level* level = debug_LockLevel())
    {
        if (level->palette)
        {
            const MHANDLE handle = reinterpret_cast<MHANDLE>(level->palette);
            if (const auto* colours = static_cast<const uint32_t*>(pServices->HandleLock(handle)))
            {
                memcpy(palette, colours, 256 * sizeof(uint32_t));
                found = true;
            }
            pServices->HandleUnlock(handle);
        }
        debug_UnlockLevel();
    }
    if (!found) found = Display_GetPaletteRange(palette, 0, 256) == 0;
    return found;
}

// The 3D display's picture: rows of red, green and blue bytes, no header.
int debug_WriteRgb(SysFile file)
{
    Display3D_Render();
    DisplayBufferDesc desc{};
    if (Display_LockBuffer(DisplayBuffer_DriverBack, &desc) != 0) return 1;
    int result = 1;
    // The visible picture only: a card's rows may be longer than the mode (its pitch).
    const int32_t w = std::min(desc.visibleWidth, desc.width);
    const int32_t h = std::min(desc.visibleHeight, desc.height);
    if (desc.pixels && desc.bytesPerPixel == 2 && w > 0 && h > 0)
    {
        std::vector<uint8_t> row(size_t(w) * 3);
        result = 0;
        for (int32_t y = 0; y < h && result == 0; ++y)
        {
            // Rows are stepped by desc.width, the full row length in pixels, while only the first
            // `w` pixels of each are written.
            const auto* p = static_cast<const uint16_t*>(desc.pixels) + size_t(y) * desc.width;
            for (int32_t x = 0; x < w; ++x) Main_WidenRgb565(p[x], &row[size_t(x) * 3]);
            if (pServices->FileWrite(file, row.data(), uint32_t(row.size())) != row.size())
                result = 1;
        }
    }
    Display_UnlockBuffer(DisplayBuffer_DriverBack, &desc);
    return result;
}
} // namespace

// Widens each channel by adding its own top bits below it, so that 0 stays 0 and the largest value
// reaches 255: 31 * 8 + 31 / 4 = 255 and 63 * 4 + 63 / 16 = 255. The middle grey 0x8410 becomes
// 132, 130, 132.
void Main_WidenRgb565(uint16_t pixel, uint8_t rgb[3])
{
    const uint32_t r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    rgb[0] = uint8_t(r * 8 + r / 4);
    rgb[1] = uint8_t(g * 4 + g / 16);
    rgb[2] = uint8_t(b * 8 + b / 4);
}

// Empties the list and appends the enabled sections from row 0 down. Call it once a frame: the
// hardware section clears the 3D display's counters as it reads them, so a second call would show
// that frame's figures as already taken.
void Main_BuildDebugLines(std::vector<MainDebugLine>* lines, int32_t ascent, int32_t lineHeight)
{
    lines->clear();
    DebugLayout l{lines, ascent};
    if (DebugFlags & DEBUG_SHOW_SYSTEM) debug_SystemSection(l);
    if (DebugFlags & DEBUG_SHOW_NETWORK) debug_NetworkSection(l);
    if (DebugFlags & DEBUG_SHOW_HARDWARE) debug_HardwareSection(l);
    if (DebugFlags & DEBUG_SHOW_TIMING) debug_TimingSection(l);
    if (DebugFlags & DEBUG_SHOW_BACKGROUND) l.Value(10, l.row++, "CLEAR BACKGROUND: ON\n");
    if (DebugFlags & DEBUG_SHOW_TEXTURES) debug_TextureSection(l);
    if (PlayerOptionFlags & OPTION_SHOW_LEVEL_STATS) debug_LevelSection(l, lineHeight);
    if (PlayerOptionFlags & OPTION_SHOW_PLAYERS)
        l.Value(10, l.row++,
                debug_Format("Players In Game: %d\n", int32_t(Router_GetNumClients())));
}

// Draws the overlay when one of its bits is set and there is a system font and a target. A
// non-zero `style` adds TEXT_3D to the text flags and leaves out the texture viewer's picture, but
// not its caption.
void Main_DrawDebugInfo(GraphBitmap* target, const GraphRect* clip, int style)
{
    if (!pServices) return;
    const MHANDLE font = Text_GetSystemFont();
    if (((DebugFlags & DEBUG_OVERLAY_BITS) || (PlayerOptionFlags & OPTION_OVERLAY_BITS)) && font &&
        target)
    {
        // Only the two measures are copied out, so the font need not stay locked while the lines
        // are built and printed.
        const auto* f = static_cast<const NfntFont*>(pServices->HandleLock(font));
        const int32_t ascent = f->ascent, lineHeight = f->lineHeight;
        pServices->HandleUnlock(font);
        std::vector<MainDebugLine> lines;
        Main_BuildDebugLines(&lines, ascent, lineHeight);
        TextContext c;
        Text_InitContext(&c, target, clip);
        c.font = font;
        c.background = 0;
        c.flags = style ? (TEXT_BOX | TEXT_3D) : TEXT_BOX;
        for (const MainDebugLine& line : lines)
        {
            if (line.kind == MAIN_DEBUG_FOLLOW)
            {
                // The pen's y is left as it was, so the value stays on its label's row.
                c.penX = std::max(c.penX, line.x);
            }
            else
            {
                // The picture goes down before its caption, so the text stays on top where they
                // meet.
                if (line.kind == MAIN_DEBUG_TEXTURE && !style) debug_DrawTexture(target, clip);
                c.penX = line.x;
                c.penY = line.y;
            }
            c.colour = line.colour;
            // Passed through "%s" because the finished text can hold percent signs, as the
            // overdraw line does.
            Text_Printf(&c, "%s", line.text.c_str());
        }
    }
    // Outside the overlay test, so a screenshot needs neither a font nor an overlay bit. Coming
    // last, it finds the text already drawn into the target.
    if ((DebugFlags & DEBUG_SCREENSHOT) && target) Main_TakeScreenshot(target);
}

// Moves the viewer through the level's textures. Running past either end lands on the opposite end
// entry, however large the step was: with 12 textures, index 10 plus 5 gives 0, not 3. Without
// textures the index goes back to 0.
void Main_StepDebugTexture(int delta)
{
    int32_t count = 0;
    if (Level* level = debug_LockLevel())
    {
        count = level->textures ? level->textureCount : 0;
        debug_UnlockLevel();
    }
    if (count <= 0)
    {
        DebugTextureIndex = 0;
        return;
    }
    DebugTextureIndex += delta;
    if (DebugTextureIndex < 0) DebugTextureIndex = count - 1;
    if (DebugTextureIndex >= count) DebugTextureIndex = 0;
}

// Looks at the first five characters of the level name and drops, without replacing, those that
// are not ASCII letters, digits or underscores. "LV-01x" with counter 3 gives "LV013.pcx"; a null
// or empty name gives "3.pcx". The result is cut to `size`.
void Main_MakeScreenshotName(const char* levelName, int32_t counter, char* out, uint32_t size)
{
    char kept[DEBUG_NAME_CHARS + 1] = "";
    int n = 0;
    for (int i = 0; levelName && i < DEBUG_NAME_CHARS && levelName[i]; ++i)
    {
        const char ch = levelName[i];
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '_')
            kept[n++] = ch;
    }
    kept[n] = 0;
    snprintf(out, size, "%s%d.pcx", kept, counter);
}

// Returns 0 on success and non-zero when the file cannot be opened or written. Without
// GAME_3D_WANTED it writes `target` as a PCX picture; with it, `target` is not used and the
// picture comes from the driver's back buffer.
int Main_TakeScreenshot(const GraphBitmap* target)
{
    DebugState& s = debug_state;
    // Large enough for the longest name: 5 kept characters, 11 for a signed 32-bit counter, 4 for
    // ".pcx" and the terminator make 21 of the 32 bytes.
    char name[sizeof(s.lastScreenshot)];
    Main_MakeScreenshotName(LevelName, s.screenshotCounter, name, sizeof(name));
    ++s.screenshotCounter;
    // The request is cleared before the file is opened, so a failed open does not try again on
    // every frame.
    DebugFlags &= ~DEBUG_SCREENSHOT;
    SysFile file = pServices ? pServices->FileOpen(name, "wb") : nullptr;
    if (!file) return 1;
    int result = 1;
    if (!(GameFlags & GAME_3D_WANTED))
    {
        uint32_t palette[256] = {};
        const bool hasPalette = debug_Palette(palette);
        result = Pcx_WriteImage(file, target, hasPalette ? palette : nullptr);
    }
    else
    {
        result = debug_WriteRgb(file);
    }
    pServices->FileClose(file);
    snprintf(s.lastScreenshot, sizeof(s.lastScreenshot), "%s", name);
    return result;
}

// Takes a screenshot of the front buffer for one event code, and only with the developer option
// on. The buffer stays locked during the shot because its pixels are read through `front`.
void Main_MenuKey(uint32_t event)
{
    DisplayBufferDesc front{};
    if (event != 0x80044 || !CommandLineFlags[MAIN_OPT_DEV]) return;
    if (Display_LockBuffer(DisplayBuffer_Front, &front) != 0) return;
    Main_TakeScreenshot(&front);
    Display_UnlockBuffer(DisplayBuffer_Front, &front);
}

const char* Main_GetLastScreenshotName(void)
{
    return debug_state.lastScreenshot;
}

int32_t Main_GetScreenshotCounter(void)
{
    return debug_state.screenshotCounter;
}

// Returns without a dump when there are no services or the file cannot be opened. Each run
// replaces the previous dump, as "w" empties the file.
void Main_WriteCrashDump(void)
{
    if (!pServices) return;
    SysFile file = pServices->FileOpen("dustrel.dmp", "w");
    if (!file) return;
    // Only the names themselves: the rest of the buffers is stale bytes.
    pServices->FilePrintf(file, "On level:\n");
    // The precision stops the read within the name field even if the buffer has no terminator.
    pServices->FilePrintf(file, "%.*s", MAIN_NAME_FIELD - 1, LevelName);
    pServices->FilePrintf(file, "\nUsing Rcp:\n");
    pServices->FilePrintf(file, "%.*s", MAIN_NAME_FIELD - 1, RecipeName);
    pServices->FilePrintf(file, "\nGame State: %d\n", GameState);
    pServices->FilePrintf(file, "Scenario State: %d\n", ScenarioState);
    pServices->FilePrintf(file, "Game Type: %d\n", int32_t(GameType));
    pServices->FilePrintf(file, "Multi Game Class: %d\n", GameClass);
    pServices->FilePrintf(file, "Last Scenario State: %d\n", PrevScenarioState);
    pServices->FilePrintf(file, "Last Game State: %d\n\n", PrevGameState);
    if (LocalPlayer)
    {
        // A selected player without an actor gets no player lines at all; the message below is
        // only for no player being selected.
        if (const Actor* a = debug_PlayerActor())
        {
            pServices->FilePrintf(file, "Player Info:\n");
            // The angles are written in raw angle units, not in degrees as on the overlay: a
            // quarter turn of yaw reads 4096.
            pServices->FilePrintf(file, "X: %f Y: %f Z: %f Yaw: %f Pitch: %f Roll: %f\n",
                                  double(a->x), double(a->y), double(a->z), double(a->yaw),
                                  double(a->pitch), double(a->roll));
            if (a->sector)
                pServices->FilePrintf(file, "Is in sector: %d with AcadId: %x\n", a->sector->index,
                                      a->sector->levelId);
            else
                pServices->FilePrintf(file, "Isn't in a sector!\n");
        }
    }
    else
    {
        pServices->FilePrintf(file, "No selected player!\n");
    }
    pServices->FileClose(file);
}

// Puts the screenshot counter back to 0 along with the figures, so the numbers in the file names
// start again.
void Main_ResetDebugInfo(void)
{
    debug_state = DebugState{};
    DebugTextureIndex = 0;
}
