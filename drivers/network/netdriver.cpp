/*
 * Wraps the game's services block for the network drivers and adds a few helpers for settings,
 * dialogs and name lists. The settings calls and NetDrv_DialogSend cope with a missing service
 * entry, while NetDrv_RunDialog calls its entries directly, so NetDrv_HasDialogs has to be asked
 * first. The setting readers fill a default before asking, which stands when there is no reader.
 */
#include "drivers/network/netdriver.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/host_msgbox.h"

void NetDrv_Box(const char* library, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, and the result is still NUL-ended.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Host_MessageBox(library, text, HostBoxButtons::Ok);
}

int NetDrv_Config(const DriverServices& services, int store, const char* section, const char* key,
                  char* buffer, int size)
{
    return services.ConfigGet ? services.ConfigGet(store, section, key, buffer, size) : 1;
}

void NetDrv_ConfigSet(const DriverServices& services, int store, const char* section,
                      const char* key, const char* value)
{
    if (services.ConfigSet) services.ConfigSet(store, section, key, value);
}

// Text without a leading number reads as 0 and so gives the fallback, as do "-5" and "70000".
uint16_t NetDrv_ConfigPort(const DriverServices& services, const char* section, const char* key,
                           uint16_t fallback)
{
    char port[16] = "";
    NetDrv_Config(services, 1, section, key, port, sizeof(port));
    // Ends the text even if the reader filled the whole buffer.
    port[sizeof(port) - 1] = 0;
    const long p = strtol(port, nullptr, 10);
    return p > 0 && p <= 0xFFFF ? static_cast<uint16_t>(p) : fallback;
}

// Without a reader the search lasts 3 seconds. Text that is no number, zero or negative becomes 1,
// and the corrected value is what gets stored.
int NetDrv_SearchTimeout(const DriverServices& services, const char* section)
{
    char text[32] = "3";
    NetDrv_Config(services, 1, section, "Session Search Timeout", text, sizeof(text));
    text[sizeof(text) - 1] = 0;
    int seconds = atoi(text);
    if (seconds < 1) seconds = 1;
    snprintf(text, sizeof(text), "%d", seconds);
    NetDrv_ConfigSet(services, 1, section, "Session Search Timeout", text);
    return seconds;
}

intptr_t NetDrv_DialogSend(const DriverServices& services, DialogState* st, int id, int message,
                           intptr_t a, intptr_t b)
{
    return services.DialogMessage
               ? services.DialogMessage(reinterpret_cast<DriverDialog>(st), id, message, a, b)
               : 0;
}

// Passes only the pointer as a message argument; no copy of the text is made here.
intptr_t NetDrv_Text(const char* text)
{
    return reinterpret_cast<intptr_t>(text);
}

bool NetDrv_HasDialogs(const DriverServices& services)
{
    return services.DialogOpen && services.DialogRun && services.DialogClose &&
           services.DialogMessage;
}

bool NetDrv_RunDialog(const DriverServices& services, DialogProc proc, DialogControl* controls,
                      const char* picture)
{
    const DriverDialog dialog =
        services.DialogOpen(reinterpret_cast<DriverDialogProc>(proc), controls, picture, nullptr);
    if (!dialog) return false;
    // The loop body is empty because each DialogRun call does the work, until one returns zero.
    while (services.DialogRun(dialog))
    {
    }
    services.DialogClose(dialog);
    return true;
}

void NetDrv_SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool NetDrv_AddName(char* buffer, uint32_t size, uint32_t* at, const char* name)
{
    // `len` counts the name's own NUL, and the extra byte in the test is for the empty name that
    // ends the list. With size 8, "abc" moves `*at` to 4; a second "abc" would need 9 bytes and is
    // refused, while "ab" just fits.
    const uint32_t len = static_cast<uint32_t>(strlen(name)) + 1;
    if (*at + len + 1 > size) return false;
    memcpy(buffer + *at, name, len);
    *at += len;
    // The next name added overwrites this end mark.
    buffer[*at] = 0;
    return true;
}

// The library entries both drivers answer alike: nothing to pause or keep.
DRIVER_EXPORT int Pause(void)
{
    return 1;
}
DRIVER_EXPORT int Resume(void)
{
    return 1;
}
DRIVER_EXPORT int Save(void)
{
    return 1;
}
DRIVER_EXPORT int Restore(void)
{
    return 1;
}
