/*
 * Answers which processor the program runs on from three sources in turn: an identity fixed by a
 * call, then the environment, then the CPUID instruction itself. On other architectures the last
 * source yields an empty vendor and no MMX.
 */
#include "host/host_cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{
std::mutex cpu_lock;
bool cpu_fixed = false;
std::string cpu_vendor;
int cpu_mmx = 0;
} // namespace

void Host_GetCpuIdentity(char vendor[13], int* mmx)
{
    {
        std::lock_guard<std::mutex> hold(cpu_lock);
        if (cpu_fixed)
        {
            snprintf(vendor, 13, "%s", cpu_vendor.c_str());
            *mmx = cpu_mmx;
            return;
        }
    }
    if (const char* forced = getenv("DUSTREL_CPU_VENDOR"); forced && *forced)
    {
        snprintf(vendor, 13, "%s", forced);
        const char* bit = getenv("DUSTREL_CPU_MMX");
        *mmx = bit && *bit ? (strcmp(bit, "0") != 0) : 1;
        return;
    }
    vendor[0] = 0;
    *mmx = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return;
    // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, so d is copied before c; 4
    // bytes from each fill 12, and the terminator follows.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) *mmx = (d >> 23) & 1;
#endif
}

void Host_SetCpuIdentity(const char* vendor, int mmx)
{
    std::lock_guard<std::mutex> hold(cpu_lock);
    cpu_fixed = vendor != nullptr;
    cpu_vendor = vendor ? vendor : "";
    cpu_mmx = mmx;
}
