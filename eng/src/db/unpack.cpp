/*
 * Expands run-length packed bytes, bounding both the output and the input.
 */
#include "eng/src/db/unpack.h"

#include <cstring>

int32_t Draw_UnpackRLE(uint8_t* destination, const uint8_t* source, int32_t n, int32_t sourceBytes)
{
    int32_t used = 0;
    while (n > 0)
    {
        if (used >= sourceBytes) break;
        const uint8_t c = source[used++];
        // Control byte 7 has its low bit set and repeats the next byte (7 >> 1) + 1 = 4 times; 6
        // copies the next 4 bytes as they are.
        int32_t count = (c >> 1) + 1;
        if (count > n) count = n;
        if (c & 1)
        {
            if (used >= sourceBytes) break;
            memset(destination, source[used++], size_t(count));
        }
        else
        {
            if (sourceBytes - used < count) break;
            memcpy(destination, source + used, size_t(count));
            used += count;
        }
        destination += count;
        n -= count;
    }
    if (n > 0)
    {
        memset(destination, 0, size_t(n));
        return -1;
    }
    return used;
}
