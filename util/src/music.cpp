/*
 * Runs several music drivers side by side and gives callers one kind of piece handle for them. The
 * handle's top byte is the driver's list position plus one and the rest is the driver's own
 * handle, so a later call finds its driver without a table. Start-up builds the list,
 * Music_OpenDrivers binds what it can, and Music_CloseDrivers has to undo that before the list is
 * freed. Opening a piece and fetching a message ask the bound drivers in list order until one
 * answers, while volume concerns the first bound driver only.
 */
#include "util/src/music.h"

#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/module.h"

namespace
{
constexpr uint32_t MUSIC_RECORD_SIZE = DriverRecord_Size(DRIVER_MUSIC_ENTRIES);

ModuleLife music_life{"Music", "Music"};
ListId music_drivers = 0;
// True while at least one record is bound; which ones are is told by their module field.
bool music_bound = false;
int music_pauseCount = 0;
// Has static lifetime because its address goes to the drivers' Startup entries, so the pointer
// stays valid after those calls return.
int32_t music_startupWord = 0;

// Records beyond the handle's top byte cannot be named by a piece, so they are never used.
DriverRecord* music_Nth(uint32_t index)
{
    // A null result is also what ends the loops over i in this file, so without a list they do not
    // run at all.
    if (!music_drivers || index >= MUSIC_MAX_DRIVERS) return nullptr;
    return Drivers_GetNth(music_drivers, index);
}

bool music_IsBound(const DriverRecord* record)
{
    return record && record->module;
}

// The bound record a piece handle names, or null.
DriverRecord* music_PieceDriver(MusicPiece piece)
{
    if (!music_bound) return nullptr;
    // For 0x03000012 the number is 3 and the list index 2. Number 0 is kept free, so a piece of 0
    // names no driver.
    uint32_t number = piece >> MUSIC_DRIVER_SHIFT;
    if (number == 0) return nullptr;
    DriverRecord* record = music_Nth(number - 1);
    return music_IsBound(record) ? record : nullptr;
}

MusicDriverHandle music_Own(MusicPiece piece)
{
    return static_cast<MusicDriverHandle>(piece & MUSIC_HANDLE_MASK);
}

// MusicClose, MusicPlay and MusicStop share one call shape.
template <MusicDriverSlot Slot> int music_PieceCall(MusicPiece piece)
{
    DriverRecord* record = music_PieceDriver(piece);
    auto call = DriverRecord_Entry<Slot>(record);
    // An unknown piece, an unbound driver, a missing entry and a nonzero driver result all come
    // out as 1.
    return call && call(music_Own(piece)) == 0 ? 0 : 1;
}

DriverRecord* music_FirstBound()
{
    if (!music_bound) return nullptr;
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
        if (music_IsBound(record)) return record;
    return nullptr;
}

// The callback gets the raw entry and casts it back, so the function type it uses must match the
// slot.
template <typename Func> void music_EachBound(int slot, Func&& each)
{
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
        if (music_IsBound(record) && record->common[slot]) each(record->common[slot]);
}

void music_DescResume(void)
{
    Music_SysResume();
}
} // namespace

MODULE_LIFE_INITIALIZE(Music, music_life, Music_SysStartup, Music_SysShutdown, nullptr, nullptr,
                       Music_SysPause, music_DescResume)

void Music_SysTerminate(void)
{
    // Covers a termination without a shut-down before it; after Music_SysShutdown nothing is bound
    // any more.
    if (music_bound) Music_CloseDrivers();
    ModuleLife_Terminate(music_life);
}

int Music_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(music_life)) return 1;
    music_drivers = Drivers_Find(DRIVER_CLASS_MUSIC, MUSIC_RECORD_SIZE);
    music_pauseCount = 0;
    return ModuleLife_EndStartup(music_life, true);
}

void Music_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(music_life)) return;
    // Closing walks the list to find the bound records, so it has to come before the list is freed
    // and its id zeroed.
    if (music_bound) Music_CloseDrivers();
    if (music_drivers) Drivers_FreeList(music_drivers);
    music_drivers = 0;
}

// Pauses nest: of two calls only the first reaches the drivers. The first resume then takes the
// count from 2 to 1 and does nothing more, and the second reaches 0 and resumes them.
int Music_SysPause(void)
{
    if (music_bound && music_pauseCount == 0)
        music_EachBound(DRIVER_PAUSE,
                        [](DriverEntry e) { reinterpret_cast<DriverPauseFunc>(e)(); });
    ++music_pauseCount;
    return 0;
}

int Music_SysResume(void)
{
    // A resume without a pause is ignored; a negative count would keep the next pause from finding
    // 0 and reaching the drivers.
    if (music_pauseCount <= 0) return 0;
    if (--music_pauseCount == 0 && music_bound)
        music_EachBound(DRIVER_RESUME,
                        [](DriverEntry e) { reinterpret_cast<DriverResumeFunc>(e)(); });
    return 0;
}

// A driver that fails to bind is passed over; one bound driver, even from an earlier call, is
// enough for a result of 0.
int Music_OpenDrivers(void)
{
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
    {
        // A second open leaves the drivers already bound as they are.
        if (music_IsBound(record)) continue;
        if (Drivers_Bind(record, MusicDriverNames) != 0) continue;
        // Reset for each driver, so none starts with what the one before wrote into the word.
        music_startupWord = 0;
        auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
        if (startup) startup(&music_startupWord);
        music_bound = true;
    }
    return music_bound ? 0 : 1;
}

void Music_CloseDrivers(void)
{
    if (!music_bound) return;
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
    {
        if (!music_IsBound(record)) continue;
        auto shutdown = reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN]);
        if (shutdown) shutdown();
        Drivers_Unbind(record);
    }
    music_bound = false;
}

int Music_IsOpen(void)
{
    return music_bound ? 1 : 0;
}

MusicPiece Music_OpenPiece(int32_t type, const char* name, int32_t track, uintptr_t callerWord)
{
    // Also guards the services used below: a driver can be bound only after start-up has built the
    // list, and start-up needs the services.
    if (!music_bound) return 0;
    if (type != 0 && type != 1)
    {
        music_life.services->LogError("Music_OpenPiece: Unsupported music type %d\n", type);
        return 0;
    }
    MusicOpenRequest request{callerWord, type, name, track};
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
    {
        if (!music_IsBound(record)) continue;
        auto open = DriverRecord_Entry<MUSIC_OPEN>(record);
        if (!open) continue;
        MusicDriverHandle handle = open(&request);
        // The first driver to accept wins. If the one at index 1 answers 0x12, the piece is
        // 0x02000012. Handle bits outside the mask are dropped, so a driver's handles have to fit
        // below the top byte.
        if (handle != MUSIC_NOT_TAKEN)
            return (i + 1) << MUSIC_DRIVER_SHIFT |
                   (static_cast<uint32_t>(handle) & MUSIC_HANDLE_MASK);
    }
    return 0;
}

int Music_ClosePiece(MusicPiece piece)
{
    return music_PieceCall<MUSIC_CLOSE>(piece);
}

int Music_PlayPiece(MusicPiece piece)
{
    return music_PieceCall<MUSIC_PLAY>(piece);
}

int Music_StopPiece(MusicPiece piece)
{
    return music_PieceCall<MUSIC_STOP>(piece);
}

int Music_SetParam(MusicPiece piece, int parameter, int count, const float* values)
{
    DriverRecord* record = music_PieceDriver(piece);
    auto set = DriverRecord_Entry<MUSIC_SETPARAM>(record);
    return set && set(music_Own(piece), parameter, count, values) == 0 ? 0 : 1;
}

int Music_SetFadeParam(MusicPiece piece, int32_t first, int32_t second, int32_t third)
{
    DriverRecord* record = music_PieceDriver(piece);
    auto set = DriverRecord_Entry<MUSIC_SETFADEPARAM>(record);
    return set && set(music_Own(piece), first, second, third) == 0 ? 0 : 1;
}

int Music_GetVolume(int32_t* volume)
{
    // Null when nothing is bound or when the first bound driver lacks the entry; a later driver is
    // not tried.
    auto get = DriverRecord_Entry<MUSIC_GETVOLUME>(music_FirstBound());
    if (!get || !volume) return 1;
    *volume = get();
    return 0;
}

int Music_SetVolume(int32_t volume)
{
    auto set = DriverRecord_Entry<MUSIC_SETVOLUME>(music_FirstBound());
    if (!set) return 1;
    set(volume);
    return 0;
}

// The piece is input and output: its low part is offered to each driver, and on success it is
// replaced by a full handle with the answering driver's number. At most one message is fetched per
// call, and the outputs stay untouched when the result is 1.
int Music_GetMessage(MusicPiece* piece, int32_t* kind, int32_t* extra)
{
    if (!music_bound || !piece || !kind || !extra) return 1;
    for (uint32_t i = 0; DriverRecord* record = music_Nth(i); ++i)
    {
        if (!music_IsBound(record)) continue;
        auto get = DriverRecord_Entry<MUSIC_GETMESSAGE>(record);
        if (!get) continue;
        // Each driver sees the caller's word, not what a driver before it left behind.
        MusicDriverHandle handle = music_Own(*piece);
        int32_t k = 0;
        int32_t x = 0;
        if (get(&handle, &k, &x) != 0) continue;
        *piece =
            (i + 1) << MUSIC_DRIVER_SHIFT | (static_cast<uint32_t>(handle) & MUSIC_HANDLE_MASK);
        *kind = k;
        *extra = x;
        return 0;
    }
    return 1;
}
