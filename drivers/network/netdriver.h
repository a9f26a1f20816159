// What the two network drivers do alike, built into each driver library: the message box in
// the library's name, the settings and dialog entries of the game's services block, the
// session-name list both hand the game, and the resend pass over the reliable packets kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "contracts/dialog_abi.h"
#include "contracts/driver_abi.h"

// A message box titled with the library's file name.
void NetDrv_Box(const char* library, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A setting through the services block (1, nothing read, without a reader).
int NetDrv_Config(const DriverServices& services, int store, const char* section, const char* key,
                  char* buffer, int size);
void NetDrv_ConfigSet(const DriverServices& services, int store, const char* section,
                      const char* key, const char* value);
// A port setting of the driver's file: `fallback` unless it holds 1 to 65535.
uint16_t NetDrv_ConfigPort(const DriverServices& services, const char* section, const char* key,
                           uint16_t fallback);
// The seconds a session search lasts (at least 1), written back as read.
int NetDrv_SearchTimeout(const DriverServices& services, const char* section);

// A message to a control of a game dialog (0 without a dialog engine).
intptr_t NetDrv_DialogSend(const DriverServices& services, DialogState* st, int id, int message,
                           intptr_t a, intptr_t b);
intptr_t NetDrv_Text(const char* text);
// Whether the services block has the whole dialog engine.
bool NetDrv_HasDialogs(const DriverServices& services);
// Runs a game dialog on its background picture to its end; false when it could not open.
bool NetDrv_RunDialog(const DriverServices& services, DialogProc proc, DialogControl* controls,
                      const char* picture);

void NetDrv_SleepMs(uint32_t ms);

// Adds a name to a list of NUL-ended names ended by an empty one; false, and the list as it
// was, when the name and the end do not fit in `size` bytes.
bool NetDrv_AddName(char* buffer, uint32_t size, uint32_t* at, const char* name);

// The (sequence, sender) pairs of reliable packets lately taken, most recent first, that a
// resent copy is known by.
template <typename Sender> struct NetRecent
{
    uint32_t sequence;
    Sender sender;
};

// True when the pair was taken before (it becomes the most recent); else it is remembered,
// and the least recent pair is forgotten past `limit`.
template <typename Sender, typename Same>
bool NetDrv_SeenBefore(std::deque<NetRecent<Sender>>& recent, uint32_t sequence,
                       const Sender& sender, size_t limit, Same same)
{
    for (auto it = recent.begin(); it != recent.end(); ++it)
        if (it->sequence == sequence && same(it->sender, sender))
        {
            const NetRecent<Sender> r = *it;
            recent.erase(it);
            recent.push_front(r);
            return true;
        }
    recent.push_front(NetRecent<Sender>{sequence, sender});
    if (recent.size() > limit) recent.pop_back();
    return false;
}

// One resend pass over the kept packets: those due are sent again by `send` and due once more
// a period later, those out of tries are forgotten. The caller holds the list's lock.
template <typename Kept, typename Send>
void NetDrv_Resend(std::vector<Kept>& kept, uint32_t now, uint32_t periodMs, Send send)
{
    for (auto k = kept.begin(); k != kept.end();)
    {
        if (static_cast<int32_t>(now - k->due) < 0)
        {
            ++k;
            continue;
        }
        if (k->tries == 0)
        {
            k = kept.erase(k);
            continue;
        }
        send(*k);
        --k->tries;
        k->due += periodMs;
        ++k;
    }
}
