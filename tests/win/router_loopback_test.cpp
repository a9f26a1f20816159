// Two game processes on loopback, each with its own router over the sockets driver: the joiner
// finds the host's session, joins through the handshake and trades game messages with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/host_socket.h"
#include "test_paths.h"

namespace
{
uint16_t FreeUdpPort()
{
    const HostSocket s = Host_SocketOpenUdp();
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(Host_ParseIPv4("127.0.0.1", &ip), 0);
    EXPECT_EQ(Host_SocketBind(s, ip, 0), 0);
    EXPECT_EQ(Host_SocketName(s, &ip, &port), 0);
    Host_SocketClose(s);
    return port;
}

std::string ReadAll(FILE* f)
{
    std::string out;
    char line[128];
    while (fgets(line, sizeof(line), f)) out += line;
    return out;
}

TEST(RouterLoopback, TwoProcessesJoinAndTradeMessagesThroughTheirRouters)
{
    const std::string peer = DUSTREL_BIN_DIR "/router_peer";
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host =
        popen((peer + " host " + port + " " + TestStorePath("loophost") + " 60").c_str(), "r");
    ASSERT_NE(host, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), host), nullptr);
    ASSERT_STREQ(line, "READY\n");
    FILE* joiner =
        popen((peer + " join " + port + " " + TestStorePath("loopjoin") + " 30 8").c_str(), "r");
    ASSERT_NE(joiner, nullptr);
    EXPECT_EQ(ReadAll(joiner), "JOINED 3 PONGS 8\n");
    EXPECT_EQ(pclose(joiner), 0);
    EXPECT_EQ(ReadAll(host), "DONE 8\n");
    EXPECT_EQ(pclose(host), 0);
}
} // namespace
