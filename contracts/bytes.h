// Little-endian field access for records that cross a file or the wire, and four-character
// codes. Records are always read and written field by field, never as memory images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t Bytes_GetU16(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t Bytes_GetU32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int16_t Bytes_GetS16(const void* p)
{
    return static_cast<int16_t>(Bytes_GetU16(p));
}
inline int32_t Bytes_GetS32(const void* p)
{
    return static_cast<int32_t>(Bytes_GetU32(p));
}
inline float Bytes_GetF32(const void* p)
{
    uint32_t u = Bytes_GetU32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
inline void Bytes_PutU16(void* p, uint16_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void Bytes_PutU32(void* p, uint32_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void Bytes_PutF32(void* p, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    Bytes_PutU32(p, u);
}

// CRC-32 (the reflected 0xEDB88320 polynomial), carried on by passing the previous result as
// `crc`; 0 starts a new one.
inline uint32_t Bytes_Crc32(const void* data, size_t size, uint32_t crc = 0)
{
    const uint8_t* b = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A resource type code: first character in the most significant byte, as archive
// directories store it ('LVTF' == FourCC_Code("LVTF")).
constexpr uint32_t FourCC_Code(const char* s)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// A save-block tag or file magic: the value whose little-endian bytes read the four
// characters in order, so a dump of the file shows "LstB".
constexpr uint32_t FourCC_Tag(const char* s)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}
