/*
 * Checks helpers of the network drivers on small values: a list of names in one buffer, a memory
 * of recent messages, timed resending and two numeric settings. The first three keep their state
 * in a buffer or container that the caller owns and passes in again on each call, so those tests
 * follow one state through a sequence whose order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/common/drvutil.h"
#include "drivers/network/netdriver.h"

namespace
{
TEST(NetDrvTest, NamesAreListedWhileTheyAndTheListsEndFit)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    uint32_t at = 0;
    EXPECT_TRUE(NetDrv_AddName(buffer, sizeof(buffer), &at, "ab"));
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(buffer[3], 0);
    // "ab" takes 3 bytes and "cde" 4, so at becomes 7 and the extra zero that ends the list takes
    // the last byte. "f" would need 2 bytes more besides that zero.
    EXPECT_TRUE(NetDrv_AddName(buffer, sizeof(buffer), &at, "cde")); // exactly fills the buffer
    EXPECT_EQ(at, 7u);
    char before[8];
    memcpy(before, buffer, sizeof(buffer));
    EXPECT_FALSE(NetDrv_AddName(buffer, sizeof(buffer), &at, "f"));
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(memcmp(before, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(memcmp(buffer, "ab\0cde\0\0", 8), 0);
}

TEST(NetDrvTest, ARepeatedPairIsSeenAndTheLeastRecentIsForgotten)
{
    std::deque<NetRecent<uint32_t>> recent;
    auto same = [](uint32_t a, uint32_t b) { return a == b; };
    auto seen = [&](uint32_t sequence, uint32_t sender)
    { return NetDrv_SeenBefore(recent, sequence, sender, 3, same); };
    EXPECT_FALSE(seen(1, 7));
    EXPECT_FALSE(seen(2, 7));
    EXPECT_FALSE(seen(3, 7));
    EXPECT_FALSE(seen(1, 8)); // another sender's sequence is its own: 1 from 7 is now least recent
    // From the least recent on, the list was 2 and 3 from 7, then 1 from 8; the hit moves 2 to the
    // end, so 3 is the next to go.
    EXPECT_TRUE(seen(2, 7));  // seen again, so the most recent
    EXPECT_FALSE(seen(4, 7)); // pushes out 3 from 7
    EXPECT_FALSE(seen(3, 7)); // forgotten; pushes out 1 from 8
    EXPECT_TRUE(seen(2, 7));
    EXPECT_FALSE(seen(1, 8));
    EXPECT_EQ(recent.size(), 3u);
}

struct Kept
{
    int id;
    uint32_t due;
    int tries;
};

TEST(NetDrvTest, ResendSendsWhatIsDueUntilItsTriesRunOut)
{
    // The second comes due across the clock's wrap.
    std::vector<Kept> kept = {{1, 100, 2}, {2, 0xFFFFFFF0u, 1}};
    std::string sent;
    auto pass = [&](uint32_t now)
    {
        sent.clear();
        NetDrv_Resend(kept, now, 1000, [&](const Kept& k) { sent += char('0' + k.id); });
        return sent;
    };
    EXPECT_EQ(pass(0xFFFFFFE0u), "");
    // In 32-bit arithmetic 0x10 is 32 past 0xFFFFFFF0, though smaller as a plain number, so the
    // second is due; the first, due at 100, has 84 to go.
    EXPECT_EQ(pass(0x10), "2");
    EXPECT_EQ(pass(100), "1");
    EXPECT_EQ(kept[0].due, 1100u);
    EXPECT_EQ(pass(1099), "");
    EXPECT_EQ(pass(1100), "1"); // its last try; the second, out of tries, is forgotten
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].tries, 0);
    EXPECT_EQ(pass(2100), "");
    EXPECT_TRUE(kept.empty());
}

const char* net_port = nullptr;
std::string net_written;
int NetConfigGet(int, const char*, const char* key, char* buffer, int size)
{
    if (!net_port) return 1;
    snprintf(buffer, size_t(size), "%s", net_port);
    return key ? 0 : 1;
}
int NetConfigSet(int, const char*, const char* key, const char* value)
{
    net_written = std::string(key) + "=" + value;
    return 0;
}

TEST(NetDrvTest, SettingsOutOfRangeGiveTheDefault)
{
    DriverServices services = DrvUtil_DefaultServices();
    services.ConfigGet = NetConfigGet;
    services.ConfigSet = NetConfigSet;
    // An absent setting gives port 99 and 3 seconds. Ports outside 1 to 65535 give the default,
    // while a timeout that reads below 1 becomes 1, and 65536 is accepted as seconds.
    const struct
    {
        const char* text;
        uint16_t port;
        int seconds;
    } cases[] = {{nullptr, 99, 3},        {"", 99, 1},          {"0", 99, 1},  {"1", 1, 1},
                 {"65535", 65535, 65535}, {"65536", 99, 65536}, {"-5", 99, 1}, {"x7", 99, 1},
                 {"12 ", 12, 12}};
    for (const auto& c : cases)
    {
        net_port = c.text;
        EXPECT_EQ(NetDrv_ConfigPort(services, "S", "Port", 99), c.port) << (c.text ? c.text : "-");
        EXPECT_EQ(NetDrv_SearchTimeout(services, "S"), c.seconds) << (c.text ? c.text : "-");
        // The timeout that was settled on is also written back to the settings.
        EXPECT_EQ(net_written, "Session Search Timeout=" + std::to_string(c.seconds));
    }
}
} // namespace
