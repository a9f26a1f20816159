/*
 * Lends one movie driver at a time to the movie player. Start-up collects the list of movie
 * drivers, Movie_OpenDriver binds one of them by name, and the frame calls then go straight to
 * that driver's entries. The bound record is the state these steps share; while it is null, the
 * forwarded calls fail or do nothing. Movie_FillStartupBlock prepares the block that a driver is
 * handed when it is opened.
 */
#include "util/src/movie.h"

#include <cstring>

#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/sound.h"

namespace
{
constexpr uint32_t MOVIE_RECORD_SIZE = DriverRecord_Size(DRIVER_MOVIE_ENTRIES);

ModuleLife movie_life{"Movie", "Movie"};
ListId movie_drivers = 0;
// Set only after a successful bind and cleared on close, so non-null means a driver is bound. It
// belongs to the movie_drivers list and must not outlive it.
DriverRecord* movie_record = nullptr;

// The module registry's resume entry has no result.
void movie_DescResume(void)
{
    Movie_SysResume();
}
} // namespace

// The two nullptrs are Save and Restore. Terminate is written by hand below, because it has a
// driver to close first.
MODULE_LIFE_INITIALIZE(Movie, movie_life, Movie_SysStartup, Movie_SysShutdown, nullptr, nullptr,
                       Movie_SysPause, movie_DescResume)

void Movie_SysTerminate(void)
{
    // A movie still playing when the game ends gives its driver back.
    if (movie_record) Movie_CloseDriver();
    ModuleLife_Terminate(movie_life);
}

int Movie_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(movie_life)) return 1;
    movie_drivers = Drivers_Find(DRIVER_CLASS_MOVIE, MOVIE_RECORD_SIZE);
    movie_record = nullptr;
    return ModuleLife_EndStartup(movie_life, true);
}

void Movie_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(movie_life)) return;
    // Closed before the list is freed, since the bound record comes from that list.
    if (movie_record) Movie_CloseDriver();
    if (movie_drivers) Drivers_FreeList(movie_drivers);
    movie_drivers = 0;
}

// With no driver bound the result is 1, so Module_Pause does not flag the module as paused and
// Module_Resume leaves it alone.
int Movie_SysPause(void)
{
    if (!movie_record) return 1;
    auto pause = reinterpret_cast<DriverPauseFunc>(movie_record->common[DRIVER_PAUSE]);
    return pause ? pause() : 1;
}

int Movie_SysResume(void)
{
    if (!movie_record) return 1;
    auto resume = reinterpret_cast<DriverResumeFunc>(movie_record->common[DRIVER_RESUME]);
    if (!resume) return 1;
    resume();
    return 0;
}

// The earlier driver is closed even when the new one cannot be opened, so after a result of 1
// nothing is bound.
int Movie_OpenDriver(const char* name, MovieStartupBlock* block)
{
    // Binding over a bound record would load the library a second time and lose the first.
    if (movie_record) Movie_CloseDriver();
    if (!movie_drivers) return 1;
    // Only the driver of that name: a library that merely carries the movie class is not run.
    DriverRecord* record = name && name[0] ? Drivers_FindByName(movie_drivers, name) : nullptr;
    if (!record || Drivers_Bind(record, MovieDriverNames) != 0) return 1;
    movie_record = record;
    auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
    if (startup) startup(block);
    return 0;
}

int Movie_CloseDriver(void)
{
    if (!movie_record) return 0;
    // Shutdown has to run before the unbind, while the record's entries can still be called.
    auto shutdown = reinterpret_cast<DriverShutdownFunc>(movie_record->common[DRIVER_SHUTDOWN]);
    if (shutdown) shutdown();
    Drivers_Unbind(movie_record);
    movie_record = nullptr;
    return 0;
}

int Movie_IsDriverOpen(void)
{
    return movie_record ? 1 : 0;
}

// Like the forwarders after it, passes movie_record on unchecked and relies on DriverRecord_Entry
// giving null for a null record as well as for a missing entry.
int Movie_Allocate(uint32_t bufferBytes, int32_t width, int32_t height)
{
    auto allocate = DriverRecord_Entry<MOVIE_ALLOCATE>(movie_record);
    return allocate ? allocate(bufferBytes, width, height) : 0;
}

void Movie_Free(void)
{
    if (auto release = DriverRecord_Entry<MOVIE_FREE>(movie_record)) release();
}

int Movie_Open(const char* fileName, uint32_t flags)
{
    auto open = DriverRecord_Entry<MOVIE_OPEN>(movie_record);
    return open ? open(fileName, flags) : 1;
}

int Movie_Close(void)
{
    auto close = DriverRecord_Entry<MOVIE_CLOSE>(movie_record);
    return close ? close() : 1;
}

int Movie_ProcessFrame(int32_t* frameReady, int32_t* finished, int32_t* frameCounter,
                       int32_t* paletteChange, const uint32_t** palette)
{
    auto process = DriverRecord_Entry<MOVIE_PROCESSFRAME>(movie_record);
    return process ? process(frameReady, finished, frameCounter, paletteChange, palette) : 1;
}

int Movie_GetFrameBitmap(GraphBitmap* bitmap)
{
    auto get = DriverRecord_Entry<MOVIE_GETFRAMEBITMAP>(movie_record);
    return get ? get(bitmap) : 1;
}

int Movie_UpdateFrame(DisplayBufferDesc* buffer)
{
    auto update = DriverRecord_Entry<MOVIE_UPDATEFRAME>(movie_record);
    return update ? update(buffer) : 1;
}

void Movie_FillStartupBlock(MovieStartupBlock* block, int silent)
{
    if (!block) return;
    *block = MovieStartupBlock{};
    if (!silent)
    {
        // Zeroed first, so a function that Sound_GetStreamInterface leaves unset reaches the
        // driver as null.
        SoundStreamFuncs funcs{};
        Sound_GetStreamInterface(&funcs);
        // The driver gets an untyped array, so the index alone tells which function is which, from
        // 0 for StartStream to 5 for GetStreamTime; the order must stay.
        block->stream[0] = reinterpret_cast<DriverEntry>(funcs.StartStream);
        block->stream[1] = reinterpret_cast<DriverEntry>(funcs.StopStream);
        block->stream[2] = reinterpret_cast<DriverEntry>(funcs.PauseStream);
        block->stream[3] = reinterpret_cast<DriverEntry>(funcs.ResumeStream);
        block->stream[4] = reinterpret_cast<DriverEntry>(funcs.ProcessStream);
        block->stream[5] = reinterpret_cast<DriverEntry>(funcs.GetStreamTime);
    }
    // Before Movie_SysInitialize there are no services, and both pointers stay null.
    if (SystemServices* s = movie_life.services)
    {
        block->Alloc = s->Alloc;
        block->Free = s->Free;
    }
}
