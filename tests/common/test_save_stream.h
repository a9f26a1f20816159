// A saved block in memory, for the Save and Restore entries of modules: Write appends to the
// bytes, Read takes from the front and answers 1 when too few are left.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSaveStream
{
std::vector<uint8_t>& Bytes();
void Clear();      // no bytes, reading from the front
void Rewind();     // reading from the front again
size_t Position(); // the bytes read so far
int Write(const void* data, uint32_t bytes);
int Read(void* data, uint32_t bytes);
// Write, for the one-function streams that take a writable buffer both ways.
int WriteBuffer(void* data, uint32_t bytes);
} // namespace TestSaveStream
