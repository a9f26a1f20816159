// Names through the one-function save stream: written as a length byte and the characters,
// read back cut to the field, a short stream reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/src/db.h"

namespace
{
std::vector<uint8_t> g_stream;
size_t g_at = 0;
bool g_reading = false;
int Io(void* data, uint32_t bytes)
{
    if (!g_reading)
    {
        auto* p = static_cast<uint8_t*>(data);
        g_stream.insert(g_stream.end(), p, p + bytes);
        return 0;
    }
    // The subtraction cannot wrap, since g_at moves on only after this check and returns to 0 when
    // the stream is cleared. A request for more than is left copies nothing.
    if (bytes > g_stream.size() - g_at) return 1;
    memcpy(data, g_stream.data() + g_at, bytes);
    g_at += bytes;
    return 0;
}

TEST(DbIoString, WritesTheLengthAndCutsWhatDoesNotFitOnRead)
{
    struct Case
    {
        const char* name;
        // The sizes count the terminator: a readField of 8 keeps seven characters, "a-much-".
        int writeField, readField;
        size_t keepBytes; // of the written stream, the rest lost
        int error;
        const char* read;
    } cases[] = {
        {"lamp", 16, 16, 99, 0, "lamp"},
        {"fifteen-letters", 16, 16, 99, 0, "fifteen-letters"},
        {"a-much-longer-name", 32, 8, 99, 0, "a-much-"},
        {"", 16, 16, 99, 0, ""},
        {"lamp", 16, 16, 3, 1, "old"},
        {"lamp", 16, 16, 0, 1, "old"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_stream.clear();
        g_at = 0;
        g_reading = false;
        char out[64];
        snprintf(out, sizeof out, "%s", c.name);
        ASSERT_EQ(DB_IoString(Io, out, c.writeField), 0);
        EXPECT_EQ(g_stream[0], strlen(c.name));
        EXPECT_EQ(g_stream.size(), 1 + strlen(c.name));
        // 99 exceeds every stream here and so cuts nothing; 3 keeps the length byte and "la" of
        // "lamp", and 0 loses even the length.
        if (c.keepBytes < g_stream.size()) g_stream.resize(c.keepBytes);
        g_reading = true;
        // Starts as "old" so that the short-stream cases can show that a failed read leaves the
        // field untouched.
        char in[64] = "old";
        EXPECT_EQ(DB_IoString(Io, in, c.readField), c.error);
        EXPECT_STREQ(in, c.read);
    }
}
} // namespace
