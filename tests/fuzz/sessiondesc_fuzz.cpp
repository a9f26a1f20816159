// A session description as the sessions dialog reads it from the network: the class byte and
// the text behind it, into rooms of several sizes, with the length the driver reported and with
// a length longer than what arrived.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win/src/frontend/iface.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("good", std::string("\x06Story:\n   Showdown\nFree for all\nPlayers: (2 / 8)\n"
                                  "Hosted by\n   Boss",
                                  66) +
                          std::string(1, '\0'));
    seeds.Add("class-only", std::string(1, '\x03'));
    seeds.Add("no-nul", std::string("\x01") + std::string(2000, 'x'));
    seeds.Add("class-zero", std::string("\0text\0more", 10));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the bytes that arrived, so reading past them shows.
    std::vector<uint8_t> copy(data, data + size);
    for (uint32_t room : {1u, 2u, 7u, 1024u})
    {
        std::vector<char> text(room, '\x7f');
        int32_t gameClass = -1;
        const int ok =
            IFace_ReadSessionDescription(copy.empty() ? nullptr : copy.data(),
                                         uint32_t(copy.size()), &gameClass, text.data(), room);
        if (memchr(text.data(), 0, room) == nullptr) __builtin_trap();
        if (ok && (gameClass < 0 || gameClass > 255)) __builtin_trap();
    }
    return 0;
}
