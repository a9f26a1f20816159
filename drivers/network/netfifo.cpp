/*
 * A ring of fixed-size packet slots that passes packets from one putting thread to one getting
 * thread without a lock. The putter alone advances writeIndex and the getter alone advances
 * readIndex, so a second thread on either side could take the same slot. Each side publishes its
 * index with a release store after finishing with the slot, and the other side reads it with
 * acquire. Equal indexes mean empty, so one slot stays unused.
 */
#include "drivers/network/netfifo.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Lowers the busy counter on every return of a put or get.
struct FifoBusy
{
    PacketFifo* queue;
    explicit FifoBusy(PacketFifo* q) : queue(q) { Fifo_Enter(queue); }
    ~FifoBusy() { Fifo_Leave(queue); }
    // A copy would lower the counter a second time for a single Fifo_Enter.
    FifoBusy(const FifoBusy&) = delete;
    FifoBusy& operator=(const FifoBusy&) = delete;
};

// With 4 slots, write 3 and read 0, (3 + 1) % 4 equals 0: full with three packets. The acquire
// ensures the getter is done with a slot before it is reused.
bool fifo_Full(const PacketFifo* q, uint32_t write)
{
    return (write + 1) % q->slotCount == q->readIndex.load(std::memory_order_acquire);
}
} // namespace

PacketFifo* Fifo_Create(uint32_t slotSize, uint32_t slotCount)
{
    // One slot is kept free, so a ring of fewer than two could hold nothing.
    if (slotSize == 0 || slotCount < 2) return nullptr;
    auto* q = new (std::nothrow) PacketFifo{};
    if (!q) return nullptr;
    q->slotCount = slotCount;
    q->slotSize = slotSize;
    q->lengths = static_cast<uint32_t*>(calloc(slotCount, sizeof(uint32_t)));
    q->storage = static_cast<uint8_t*>(calloc(slotCount, slotSize));
    if (!q->lengths || !q->storage)
    {
        // Either array may be null here; free accepts that.
        Fifo_Destroy(q);
        return nullptr;
    }
    return q;
}

// Does not wait on the busy counter, so puts and gets must have ended before this call.
void Fifo_Destroy(PacketFifo* queue)
{
    if (!queue) return;
    free(queue->lengths);
    free(queue->storage);
    delete queue;
}

void Fifo_Enter(PacketFifo* queue)
{
    // Relaxed order suffices for the count itself, but it makes no packet data visible to another
    // thread.
    queue->busy.fetch_add(1, std::memory_order_relaxed);
}

void Fifo_Leave(PacketFifo* queue)
{
    queue->busy.fetch_sub(1, std::memory_order_relaxed);
}

int Fifo_Put2(PacketFifo* queue, const void* head, uint32_t headLength, const void* body,
              uint32_t bodyLength)
{
    if (!queue) return FIFO_NO_QUEUE;
    FifoBusy busy(queue);
    const uint32_t write = queue->writeIndex.load(std::memory_order_relaxed);
    if (fifo_Full(queue, write)) return FIFO_PUT_FULL;
    // Subtracting after the first test avoids the overflow that adding the two lengths could
    // cause.
    if (headLength > queue->slotSize || bodyLength > queue->slotSize - headLength)
        return FIFO_PUT_TOO_LONG;
    uint8_t* slot = queue->storage + static_cast<size_t>(write) * queue->slotSize;
    if (headLength) memcpy(slot, head, headLength);
    if (bodyLength) memcpy(slot + headLength, body, bodyLength);
    queue->lengths[write] = headLength + bodyLength;
    // Stored last, so a getter that sees the new index also sees the length and bytes.
    queue->writeIndex.store((write + 1) % queue->slotCount, std::memory_order_release);
    return FIFO_PUT_STORED;
}

// With null `data` it only reports whether a packet of that length would fit, and stores nothing.
// A length that is too long is replaced by the slot size.
int Fifo_Put(PacketFifo* queue, const void* data, uint32_t* length)
{
    if (!queue) return FIFO_NO_QUEUE;
    FifoBusy busy(queue);
    const uint32_t write = queue->writeIndex.load(std::memory_order_relaxed);
    if (fifo_Full(queue, write)) return FIFO_PUT_FULL;
    if (*length > queue->slotSize)
    {
        *length = queue->slotSize;
        return FIFO_PUT_TOO_LONG;
    }
    if (!data) return FIFO_PUT_STORED;
    return Fifo_Put2(queue, data, *length, nullptr, 0);
}

// When the buffer is too small, `*length` becomes the size needed and the packet stays queued, so
// the caller can retry.
int Fifo_Get(PacketFifo* queue, void* buffer, uint32_t* length)
{
    if (!queue) return FIFO_NO_QUEUE;
    FifoBusy busy(queue);
    const uint32_t read = queue->readIndex.load(std::memory_order_relaxed);
    if (read == queue->writeIndex.load(std::memory_order_acquire)) return FIFO_GET_EMPTY;
    const uint32_t n = queue->lengths[read];
    if (*length < n)
    {
        *length = n;
        return FIFO_GET_SHORT;
    }
    if (n) memcpy(buffer, queue->storage + static_cast<size_t>(read) * queue->slotSize, n);
    *length = n;
    queue->readIndex.store((read + 1) % queue->slotCount, std::memory_order_release);
    return FIFO_GET_COPIED;
}

// Drops the oldest packet unread; success is reported as FIFO_GET_COPIED although nothing is
// copied.
int Fifo_Skip(PacketFifo* queue)
{
    if (!queue) return FIFO_NO_QUEUE;
    FifoBusy busy(queue);
    const uint32_t read = queue->readIndex.load(std::memory_order_relaxed);
    if (read == queue->writeIndex.load(std::memory_order_acquire)) return FIFO_GET_EMPTY;
    queue->readIndex.store((read + 1) % queue->slotCount, std::memory_order_release);
    return FIFO_GET_COPIED;
}
