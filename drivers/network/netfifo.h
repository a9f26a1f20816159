// The fixed-slot ring through which a network driver's own thread hands received packets to
// the game thread. One producer (the driver thread) and one consumer (the game thread); no
// lock: each index is written by one side only, and a slot's length is published before the
// write index moves past it.
#pragma once
#include <atomic>
#include <cstdint>

struct PacketFifo
{
    std::atomic<int32_t> busy; // raised while a put or get runs; never waited on
    uint32_t slotCount;
    uint32_t slotSize;                // bytes per slot
    std::atomic<uint32_t> writeIndex; // producer only
    std::atomic<uint32_t> readIndex;  // consumer only
    uint32_t* lengths;                // one per slot
    uint8_t* storage;                 // slotCount x slotSize bytes
};

// Results of Fifo_Put.
constexpr int FIFO_PUT_STORED = 0;
constexpr int FIFO_PUT_TOO_LONG = 1;
constexpr int FIFO_PUT_FULL = 2;
constexpr int FIFO_NO_QUEUE = 3;
// Results of Fifo_Get.
constexpr int FIFO_GET_COPIED = 0;
constexpr int FIFO_GET_EMPTY = 1;
constexpr int FIFO_GET_SHORT = 2;

// Null when memory runs out or a size is 0.
PacketFifo* Fifo_Create(uint32_t slotSize, uint32_t slotCount);
void Fifo_Destroy(PacketFifo* queue);
// Stores `*length` bytes of `data` as the newest packet. The full test comes first; a length
// above the slot size is set to the slot size and nothing is stored. Null data stores nothing
// and answers whether a packet of that length would fit now.
int Fifo_Put(PacketFifo* queue, const void* data, uint32_t* length);
// Two-part form of Fifo_Put for a packet that arrives as a header and a body.
int Fifo_Put2(PacketFifo* queue, const void* head, uint32_t headLength, const void* body,
              uint32_t bodyLength);
// Copies the oldest packet into `buffer` (room `*length`) and sets `*length` to its length. A
// buffer too small gets nothing, and `*length` says how much is needed; the packet stays.
int Fifo_Get(PacketFifo* queue, void* buffer, uint32_t* length);
// Drops the oldest packet; FIFO_GET_EMPTY when there is none.
int Fifo_Skip(PacketFifo* queue);
void Fifo_Enter(PacketFifo* queue);
void Fifo_Leave(PacketFifo* queue);
