/*
 * Keeps one byte vector and one read position, shared by all callers in the process, so Clear
 * separates one use from the next.
 */
#include "test_save_stream.h"

#include <cstring>

namespace
{
std::vector<uint8_t> stream_bytes;
size_t stream_at = 0;
} // namespace

namespace TestSaveStream
{
std::vector<uint8_t>& Bytes()
{
    return stream_bytes;
}

void Clear()
{
    stream_bytes.clear();
    stream_at = 0;
}

void Rewind()
{
    stream_at = 0;
}

size_t Position()
{
    return stream_at;
}

int Write(const void* data, uint32_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    stream_bytes.insert(stream_bytes.end(), p, p + bytes);
    return 0;
}

int WriteBuffer(void* data, uint32_t bytes)
{
    return Write(data, bytes);
}

int Read(void* data, uint32_t bytes)
{
    // A short read copies nothing and leaves the position alone: at 8 of 10 bytes, asking for 4
    // returns 1.
    if (stream_at + bytes > stream_bytes.size()) return 1;
    memcpy(data, stream_bytes.data() + stream_at, bytes);
    stream_at += bytes;
    return 0;
}
} // namespace TestSaveStream
