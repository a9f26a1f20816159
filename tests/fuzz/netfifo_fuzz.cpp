// The network drivers' packet queue, driven by a script of puts, two-part puts, gets with
// rooms too small and skips: every packet comes out whole, in order, or is refused as the
// queue says; a model queue checks each answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "drivers/network/netfifo.h"
#include "fuzz_support.h"

namespace
{
size_t fifo_at = 0;
void fifo_Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "queue answer differs from the model: %s\n", what);
    fprintf(stderr, "at %zu\n", fifo_at);
    abort();
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // Byte 0: slot size, byte 1: slot count; then operations: 0 put(len), 1 put2(head, body),
    // 2 get(room), 3 skip, 4 put test without data.
    seeds.Add("fill-and-drain",
              FuzzBytes{16, 3, 0, 5, 0, 16, 0, 3, 0, 1, 2, 20, 2, 2, 2, 16, 2, 16});
    seeds.Add("too-long", FuzzBytes{8, 2, 0, 9, 1, 4, 5, 1, 8, 0, 4, 9, 4, 8, 2, 8});
    seeds.Add("skips", FuzzBytes{4, 5, 0, 1, 0, 2, 0, 3, 3, 3, 2, 4, 3, 3, 0, 0, 2, 0});
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint32_t slotSize = data[0] % 64 + 1, slotCount = data[1] % 9;
    PacketFifo* queue = Fifo_Create(slotSize, slotCount);
    if (!queue)
    {
        fifo_Check(slotCount < 2, "not made");
        return 0;
    }
    std::deque<FuzzBytes> model;
    size_t at = 2;
    auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    uint8_t buffer[128];
    uint8_t counter = 0;
    while (at < size)
    {
        fifo_at = at;
        const uint32_t op = next() % 5;
        const bool full = model.size() + 1 >= slotCount;
        if (op == 0 || op == 1 || op == 4)
        {
            uint32_t head = next() % 70, body = op == 1 ? next() % 70 : 0;
            FuzzBytes packet;
            for (uint32_t i = 0; i < head + body; ++i) packet.push_back(counter++);
            int result;
            if (op == 1)
                result = Fifo_Put2(queue, packet.data(), head, packet.data() + head, body);
            else
            {
                uint32_t length = head;
                // An empty packet still has an address: null asks only whether it would fit.
                const uint8_t* bytes = packet.empty() ? buffer : packet.data();
                result = Fifo_Put(queue, op == 4 ? nullptr : bytes, &length);
                if (!full && head > slotSize) fifo_Check(length == slotSize, "length cut");
            }
            if (full)
                fifo_Check(result == FIFO_PUT_FULL, "full");
            else if (head + body > slotSize)
                fifo_Check(result == FIFO_PUT_TOO_LONG, "too long");
            else
            {
                fifo_Check(result == FIFO_PUT_STORED, "stored");
                if (op != 4) model.push_back(packet);
            }
        }
        else if (op == 2)
        {
            uint32_t room = next() % 70;
            uint32_t length = room;
            int result = Fifo_Get(queue, buffer, &length);
            if (model.empty())
                fifo_Check(result == FIFO_GET_EMPTY, "empty");
            else if (room < model.front().size())
                fifo_Check(result == FIFO_GET_SHORT && length == model.front().size(), "short");
            else
            {
                fifo_Check(result == FIFO_GET_COPIED && length == model.front().size() &&
                               (length == 0 || memcmp(buffer, model.front().data(), length) == 0),
                           "copied");
                model.pop_front();
            }
        }
        else
        {
            int result = Fifo_Skip(queue);
            fifo_Check(result == (model.empty() ? FIFO_GET_EMPTY : FIFO_GET_COPIED), "skip");
            if (!model.empty()) model.pop_front();
        }
    }
    Fifo_Destroy(queue);
    return 0;
}
