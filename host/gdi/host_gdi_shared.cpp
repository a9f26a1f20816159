/*
 * Holds the one shared window state, built on first call.
 */
#include "host/gdi/host_gdi_shared.h"

HostGdiShared& Host_GdiSharedState()
{
    static HostGdiShared shared;
    return shared;
}
