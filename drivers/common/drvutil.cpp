/*
 * Gives driver dialogs their strings and layout, and supplies do-nothing driver services. A string
 * is looked up in the module's own table first and then in a translation table, which is searched
 * for once and kept in file-wide state until it is reset. The layout routines reach windows
 * through a replaceable table of functions, so the same arithmetic runs on the host's toolkit or
 * on a substitute. Scaling a dialog fits its old client area into the new one with its proportions
 * kept, then maps each child through that fit.
 */
#include "drivers/common/drvutil.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_dialog.h"
#include "host/host_library.h"

namespace
{
// The translation library's strings: not tried yet, tried and absent, or read.
enum class drvutil_Translation
{
    NotTried,
    Absent,
    Loaded
};
drvutil_Translation drvutil_state = drvutil_Translation::NotTried;
HostStringTable drvutil_translation;

// The host's dialog toolkit, the windows these routines work on unless a test puts its own.
const DrvUtilDialogHost drvutil_toolkit = {
    .FirstChild = Host_DlgFirstChild,
    .NextSibling = Host_DlgNextSibling,
    .Parent = Host_DlgParent,
    .GetWindowRect =
        [](DrvUtilWindow window, DrvUtilRect* rect)
    {
        // The host has its own rectangle type, so the edges are copied over one by one.
        HostDlgRect r;
        Host_DlgGetWindowRect(window, &r);
        *rect = DrvUtilRect{r.left, r.top, r.right, r.bottom};
    },
    .GetClientRect =
        [](DrvUtilWindow window, DrvUtilRect* rect)
    {
        HostDlgRect r;
        Host_DlgGetClientRect(window, &r);
        *rect = DrvUtilRect{r.left, r.top, r.right, r.bottom};
    },
    .ScreenToClient = Host_DlgScreenToClient,
    .MoveWindow = [](DrvUtilWindow window, int32_t x, int32_t y, int32_t w, int32_t h, int repaint)
    { Host_DlgMove(window, x, y, w, h, repaint != 0); },
    .GetTextMetrics =
        [](DrvUtilWindow window, DrvUtilFontMetrics* metrics)
    {
        HostDlgFontMetrics m;
        Host_DlgGetTextMetrics(window, &m);
        *metrics = DrvUtilFontMetrics{m.height,    m.aveCharWidth, m.weight,  m.italic,
                                      m.underline, m.strikeOut,    m.charSet, m.pitchAndFamily};
    },
    .CreateFont = [](int32_t height, int32_t width, const DrvUtilFontMetrics* like,
                     const char* face) -> uintptr_t
    { return Host_DlgCreateFont(height, width, like ? like->weight : 400, face); },
    .SetFont = [](DrvUtilWindow window, uintptr_t font) { Host_DlgSetFont(window, font, false); },
    .SetItemText = [](DrvUtilWindow dialog, uint32_t control, const char* text) -> int
    { return Host_DlgSetItemText(dialog, control, text) ? 1 : 0; },
};
// The table in use; DrvUtil_SetDialogHost swaps it and keeps it from becoming null.
const DrvUtilDialogHost* drvutil_host = &drvutil_toolkit;

// Copies at most size - 1 bytes and ends them with a zero: "Hello" with size 4 gives "Hel". With
// size 0 or less nothing is written, yet a string that exists still gives true.
bool drvutil_Copy(const HostStringTable& table, uint32_t id, char* buffer, int size)
{
    auto it = table.find(static_cast<uint16_t>(id));
    // The cast above keeps only the low 16 bits, so 0x10005 would find string 5; the range test
    // rejects such an id.
    if (id > 0xFFFF || it == table.end()) return false;
    if (size > 0)
    {
        const size_t n = std::min(it->second.size(), size_t(size - 1));
        memcpy(buffer, it->second.data(), n);
        buffer[n] = 0;
    }
    return true;
}

void drvutil_LoadTranslation(DrvUtilModule module)
{
    // Set before the search, so a failed search is remembered and later lookups don't read the
    // disk for it again.
    drvutil_state = drvutil_Translation::Absent;
    std::string path;
    if (module)
    {
        // The module's folder, cut after its last separator, at most 119 characters of it.
        path.assign(module, strnlen(module, 119));
        const size_t cut = path.find_last_of("/\\");
        // The separator stays on the folder so that a file name can be appended directly. A bare
        // module name leaves an empty path, and both candidates below are then the same.
        path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    }
    for (const std::string& candidate : {path + "DUDTRANS.DLL", std::string("DUDTRANS.DLL")})
    {
        HostStringTable table;
        if (Host_ReadStringTable(candidate.c_str(), &table) == HostStringsResult::Ok)
        {
            drvutil_translation = std::move(table);
            drvutil_state = drvutil_Translation::Loaded;
            return;
        }
    }
}
} // namespace

DrvUtilModule DrvUtil_OwnModule(void)
{
    // Static, so the pointer handed out stays valid after the return. The function's own address
    // tells the host which library to name.
    static const std::string own =
        Host_LibraryFileOf(reinterpret_cast<const void*>(&DrvUtil_OwnModule));
    return own.empty() ? nullptr : own.c_str();
}

int DrvUtil_NoLogError(const char*, ...)
{
    return 1;
}
int DrvUtil_NoLogWarning(const char*, ...)
{
    return 1;
}
int DrvUtil_NoLogStatus(const char*, ...)
{
    return 1;
}
// Reports 1 without writing to the buffer, so a caller must fill in its default beforehand.
int DrvUtil_NoConfigGet(int, const char*, const char*, char*, int)
{
    return 1;
}
int DrvUtil_NoConfigSet(int, const char*, const char*, const char*)
{
    return 1;
}
int DrvUtil_NoPause(void)
{
    return 1;
}
int DrvUtil_NoResume(void)
{
    return 1;
}

DriverServices DrvUtil_DefaultServices(void)
{
    // The braces zero the whole record, so a service not assigned below stays null.
    DriverServices services{};
    services.LogError = DrvUtil_NoLogError;
    services.LogWarning = DrvUtil_NoLogWarning;
    services.LogStatus = DrvUtil_NoLogStatus;
    services.ConfigGet = DrvUtil_NoConfigGet;
    services.ConfigSet = DrvUtil_NoConfigSet;
    services.HostPause = DrvUtil_NoPause;
    services.HostResume = DrvUtil_NoResume;
    return services;
}

// Returns 1 for a string from the module, 2 for one from the translation and 0 when neither has
// it, in which case the buffer is left as it was. The first call fixes the folder searched for the
// translation; a later call with another module doesn't repeat the search.
int DrvUtil_LoadString(DrvUtilModule module, uint32_t id, char* buffer, int size)
{
    if (drvutil_state == drvutil_Translation::NotTried) drvutil_LoadTranslation(module);
    if (module)
    {
        HostStringTable own;
        if (Host_ReadStringTable(module, &own) == HostStringsResult::Ok &&
            drvutil_Copy(own, id, buffer, size))
            return 1;
    }
    if (drvutil_state == drvutil_Translation::Loaded &&
        drvutil_Copy(drvutil_translation, id, buffer, size))
        return 2;
    return 0;
}

// The copy comes from strdup, so the caller releases it with free. Text beyond 299 bytes is cut,
// and a missing string gives null.
char* DrvUtil_LoadStringDup(DrvUtilModule module, uint32_t id)
{
    char buffer[300];
    if (DrvUtil_LoadString(module, id, buffer, sizeof(buffer)) == 0) return nullptr;
    return strdup(buffer);
}

void DrvUtil_ResetTranslation(void)
{
    drvutil_state = drvutil_Translation::NotTried;
    drvutil_translation.clear();
}

// Only the pointer is kept, so the table must outlive its use. Null brings back the host's
// toolkit.
void DrvUtil_SetDialogHost(const DrvUtilDialogHost* host)
{
    drvutil_host = host ? host : &drvutil_toolkit;
}

int DrvUtil_MoveChildren(DrvUtilWindow dialog, int32_t dx, int32_t dy)
{
    const DrvUtilDialogHost* h = drvutil_host;
    if (!h || !dialog) return 0;
    for (DrvUtilWindow child = h->FirstChild(dialog); child; child = h->NextSibling(child))
    {
        DrvUtilRect r;
        h->GetWindowRect(child, &r);
        int32_t x = r.left + dx, y = r.top + dy;
        // Window rectangles are in screen coordinates, while a child is placed in its parent's
        // client coordinates. The size needs no conversion.
        h->ScreenToClient(dialog, &x, &y);
        h->MoveWindow(child, x, y, r.right - r.left, r.bottom - r.top, 0);
    }
    return 1;
}

// Maps the child's edges linearly from oldClient to target. With an old client of 200x100 and a
// target of (0, 50, 400, 250), a child at (10, 20, 60, 40) goes to (20, 90, 120, 130).
void DrvUtil_ScaleChild(DrvUtilWindow child, const DrvUtilRect* oldClient,
                        const DrvUtilRect* target)
{
    const DrvUtilDialogHost* h = drvutil_host;
    const int64_t oldW = oldClient->right - oldClient->left;
    const int64_t oldH = oldClient->bottom - oldClient->top;
    // Both sizes are divisors below.
    if (!h || !child || oldW <= 0 || oldH <= 0) return;
    DrvUtilRect r;
    h->GetWindowRect(child, &r);
    // The child's rectangle in its parent's client coordinates.
    int32_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    const DrvUtilWindow parent = h->Parent(child);
    h->ScreenToClient(parent, &left, &top);
    h->ScreenToClient(parent, &right, &bottom);
    const int64_t tW = target->right - target->left, tH = target->bottom - target->top;
    // The 64-bit products can't overflow, and multiplying before dividing keeps the fraction until
    // the end.
    const int64_t l = (int64_t(left) - oldClient->left) * tW / oldW + target->left;
    const int64_t t = (int64_t(top) - oldClient->top) * tH / oldH + target->top;
    const int64_t rr = (int64_t(right) - oldClient->left) * tW / oldW + target->left;
    const int64_t b = (int64_t(bottom) - oldClient->top) * tH / oldH + target->top;
    // The size is the difference of the mapped edges, so children that shared an edge still share
    // it after rounding.
    h->MoveWindow(child, int32_t(l), int32_t(t), int32_t(rr - l), int32_t(b - t), 0);
}

uintptr_t DrvUtil_ScaleDialog(DrvUtilWindow dialog, int32_t x, int32_t y, int32_t width,
                              int32_t height)
{
    const DrvUtilDialogHost* h = drvutil_host;
    if (!h || !dialog) return 0;
    DrvUtilRect oldClient, newClient;
    // The client area must be read on both sides of the move, since the old one is the base of the
    // scale and the new one excludes the frame.
    h->GetClientRect(dialog, &oldClient);
    h->MoveWindow(dialog, x, y, width, height, 0);
    h->GetClientRect(dialog, &newClient);
    const int64_t wo = oldClient.right - oldClient.left, ho = oldClient.bottom - oldClient.top;
    const int64_t wn = newClient.right - newClient.left, hn = newClient.bottom - newClient.top;
    if (wo <= 0 || ho <= 0) return 0;
    DrvUtilRect target;
    int64_t scaleNum, scaleDen;
    // Compares the width and height ratios by cross-multiplying, without fractions; the smaller
    // ratio sets the scale, and the spare room is split evenly. From 200x100 to 400x300, 60000 is
    // not below 40000, so the width decides: the target is 400x200, starting 50 down.
    if (hn * wo < wn * ho)
    {
        const int64_t tw = hn * wo / ho;
        target = DrvUtilRect{int32_t((wn - tw) / 2), 0, int32_t((wn - tw) / 2 + tw), int32_t(hn)};
        scaleNum = hn;
        scaleDen = ho;
    }
    else
    {
        const int64_t th = wn * ho / wo;
        target = DrvUtilRect{0, int32_t((hn - th) / 2), int32_t(wn), int32_t((hn - th) / 2 + th)};
        scaleNum = wn;
        scaleDen = wo;
    }
    DrvUtilFontMetrics metrics{};
    h->GetTextMetrics(dialog, &metrics);
    // The font grows by the same ratio as the children. Its handle is returned because nothing
    // here releases it while the children use it.
    const uintptr_t font =
        h->CreateFont(int32_t(metrics.height * scaleNum / scaleDen),
                      int32_t(metrics.aveCharWidth * scaleNum / scaleDen), &metrics, "ARIAL");
    for (DrvUtilWindow child = h->FirstChild(dialog); child; child = h->NextSibling(child))
    {
        h->SetFont(child, font);
        DrvUtil_ScaleChild(child, &oldClient, &target);
    }
    return font;
}

// The table ends at a row whose control is 0. The result is that of the last row alone, and 0 for
// a null or empty table.
int DrvUtil_SetDialogTexts(DrvUtilWindow dialog, DrvUtilModule module,
                           const DrvUtilDialogText* table)
{
    int result = 0;
    for (const DrvUtilDialogText* p = table; p && p->control != 0; ++p)
    {
        char buffer[200];
        result = DrvUtil_LoadString(module, p->string, buffer, sizeof(buffer));
        // A control whose string isn't found keeps its present text.
        if (result && drvutil_host) result = drvutil_host->SetItemText(dialog, p->control, buffer);
    }
    return result;
}
