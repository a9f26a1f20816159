/*
 * Reads free RAM and free swap from the Linux sysinfo call, scaling both by the kernel's unit size
 * to bytes; a failed call reports zeros.
 */
#include "host/host_sysinfo.h"

#include <sys/sysinfo.h>

void Host_GetMemoryStatus(uint64_t* availablePhysical, uint64_t* availableVirtual)
{
    struct sysinfo info
    {
    };
    uint64_t physical = 0, virt = 0;
    if (sysinfo(&info) == 0)
    {
        physical = static_cast<uint64_t>(info.freeram) * info.mem_unit;
        virt = physical + static_cast<uint64_t>(info.freeswap) * info.mem_unit;
    }
    if (availablePhysical) *availablePhysical = physical;
    if (availableVirtual) *availableVirtual = virt;
}
