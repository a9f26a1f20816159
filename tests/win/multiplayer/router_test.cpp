// The router over a scripted network driver: sessions and the join handshake, posting, klumps,
// keep-alives, multiplex packets, drops, chat, purging and hostile packets.
#include "router_fixture.h"
#include "util/src/shellstate.h"
#include "db/src/actor.h"
#include "win/src/multiplayer/server.h"

#include <algorithm>

using namespace routertest;

namespace
{
// Exercises the router end to end. A test opens a session through Host or Router_OpenSession,
// feeds packets in with Queue, and lets Router_GetMessage or Router_ProcessMessages pull them
// through. It then checks what went out (TakeSent), what reached the local queues (Drain), and the
// drop counters, popups and logs. Time moves only when a test changes now, so limits can be
// checked to the millisecond. The joining tests play the host inside onModal, which runs while
// Router_OpenSession is still waiting. Offsets follow one layout: a kind byte, then a 16-byte
// header of destination, source, origin and type, so in a sent packet these sit at 1, 5, 9 and 13
// and the payload at 17.
const NetId kHostRouter = NetId_Make(NET_CLASS_ROUTER, 1, 0);

// Counts occurrences in the driver's running text log of calls. The search resumes after the whole
// match, so matches never overlap; entry must not be empty, or the pointer would never advance and
// the loop would not end.
uint32_t CountCalls(const FixtureNetProbe* probe, const char* entry)
{
    uint32_t n = 0;
    for (const char* p = probe->calls; (p = strstr(p, entry)) != nullptr; p += strlen(entry)) ++n;
    return n;
}

TEST_F(RouterTest, AHostNamesItsSessionWithTheVersionTagAndOwnsClientOne)
{
    // The driver's own address is set before the session opens, because the router records it as
    // the address of its own client entry.
    probe->own = Addr(1);
    ASSERT_EQ(Router_OpenSession(1, "*Arena"), 1);
    // The leading '*' of the given name stays in front and the version tag goes in behind it:
    // "*Arena" becomes "*(1.1) Arena". The player's name follows as a separate field.
    EXPECT_NE(strstr(probe->calls, "OpenSession ZAV-DU-B22,*(1.1) Arena,Tester,1"), nullptr)
        << probe->calls;
    EXPECT_EQ(Router_GetLocalClient(), 1);
    EXPECT_EQ(Router_GetNumClients(), 1u);
    EXPECT_STREQ(Router_GetClient(1)->name, "Tester");
    EXPECT_EQ(Router_GetHighestClient(), 1u);
    EXPECT_EQ(events.front(), "load 908");
    // A second open closes the driver's session as well as the router's.
    probe->calls[0] = 0;
    // The call log was emptied first, so a CloseSession found below can only come from this second
    // open. The open is refused and also leaves no session behind, so a caller can't carry on with
    // the old one.
    EXPECT_EQ(Router_OpenSession(1, " Other"), 0);
    EXPECT_NE(strstr(probe->calls, "CloseSession"), nullptr);
    EXPECT_EQ(Router_IsSessionOpen(), 0);
}

// The name does carry a tag, but 1.0 instead of 1.1. The refusal comes before the driver is asked
// to open anything, so nothing has to be undone.
TEST_F(RouterTest, AJoinerRefusesANameWithoutTheVersionTag)
{
    EXPECT_EQ(Router_OpenSession(0, "*(1.0) Old"), 0);
    EXPECT_EQ(strstr(probe->calls, "OpenSession"), nullptr);
}

// The join takes two rounds. The joiner first sends "(1.1) ?" and gets a challenge back inside a
// rejection whose text begins with '?'. It then sends the tag, the challenge and a digest, and
// learns its client number from the record that carries its own address.
TEST_F(RouterTest, JoinHandshakeLearnsTheNumberFromTheHostsRecords)
{
    probe->own = Addr(9);
    Router_SetSessionPassword("Secret");
    const NetAddress host = Addr(1);
    const char challenge[] = "0123456789abcdef";
    int passes = 0;
    // Takes the one request sent since the last call, checks its header and returns its version
    // text, which starts at offset 52 of the message. TakeSent empties the list, so each pass sees
    // only its own request.
    auto request = [&]()
    {
        std::vector<Sent> sent = TakeSent();
        EXPECT_EQ(sent.size(), 1u);
        // The ASSERT macros return without a value and can't be used in a lambda that returns a
        // string, so an empty list is handled here before sent[0] is read.
        if (sent.empty()) return std::string();
        const Sent& r = sent[0];
        EXPECT_TRUE(r.broadcast);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.data[0], 'G');
        const uint8_t* m = r.data.data() + 1;
        EXPECT_EQ(Bytes_GetU32(m), NET_DEST_ALL_SERVERS);
        EXPECT_EQ(Bytes_GetU32(m + 8), Bytes_GetU32(m + 4)); // origin is the source
        EXPECT_EQ(NetMsg_GetType(m), uint32_t(NETMSG_REQUEST_CLIENT_ID));
        return std::string(reinterpret_cast<const char*>(m + 52));
    };
    onModal = [&]()
    {
        ++passes;
        if (passes == 1)
        {
            // First the joiner asks for the host's challenge; the host gives it.
            EXPECT_EQ(request(), "(1.1) ?");
            Bytes reject =
                Built(NetMsg_MakeRouterRejectJoin((std::string("?") + challenge).c_str()));
            // The destination and source are written over the built message by hand. The
            // destination has client number 0, since the joiner has no number yet, and the source
            // is the router of client 1, the host.
            Bytes_PutU32(reject.data(), NetId_Make(NET_CLASS_ROUTER, 0, 0));
            Bytes_PutU32(reject.data() + 4, NetId_Make(NET_CLASS_ROUTER, 1, 0));
            Queue(Packet('G', reject), host);
            return;
        }
        // Later passes do nothing: the records queued in pass 2 are enough to end the wait, and a
        // further call of request() would fail on an empty list.
        if (passes != 2) return;
        // The password never travels: a digest of it, the joiner's address and the challenge.
        const std::string text = request();
        EXPECT_EQ(text.find("Secret"), std::string::npos);
        EXPECT_EQ(text.find("secret"), std::string::npos);
        // The 6 is the length of "(1.1) " with its trailing space. The challenge follows directly,
        // so index 6 is its first character, the one altered further down.
        EXPECT_EQ(text.size(), 6u + NETMSG_CHALLENGE_CHARS + NETMSG_DIGEST_CHARS);
        char named[NETMSG_CHALLENGE_CHARS + 1];
        // The password was set as "Secret" and is checked as "SECRET": letter case doesn't count.
        // The check also copies the challenge it found in the text into named, so the buffer needs
        // room for the terminator.
        EXPECT_TRUE(NetMsg_CheckJoinVersionText(text.c_str(), "SECRET", &probe->own, named));
        EXPECT_STREQ(named, challenge);
        EXPECT_FALSE(NetMsg_CheckJoinVersionText(text.c_str(), "Other", &probe->own, named));
        // The same text and the right password fail from another address, because the joiner's
        // address is part of the digest.
        const NetAddress elsewhere = Addr(10);
        EXPECT_FALSE(NetMsg_CheckJoinVersionText(text.c_str(), "Secret", &elsewhere, named));
        // Another challenge makes another digest: a captured request does not hold for it.
        std::string other = text;
        other[6] = other[6] == '0' ? '1' : '0';
        EXPECT_FALSE(NetMsg_CheckJoinVersionText(other.c_str(), "Secret", &probe->own, named));
        // The host answers with its own record and then the joiner's.
        Queue(Packet('G', ClientRecord(1, host, "Boss", 1)), host);
        // The record with the joiner's own address is what completes the join: its number, 3,
        // becomes the local client. The host's record is queued ahead of it, so client 1 is
        // already in the table when the wait ends.
        Queue(Packet('G', ClientRecord(3, probe->own, "Tester", 1)), host);
    };
    ASSERT_EQ(Router_OpenSession(0, " (1.1) Arena"), 1);
    EXPECT_EQ(Router_GetLocalClient(), 3);
    EXPECT_STREQ(Router_GetClient(1)->name, "Boss");
    EXPECT_STREQ(Router_GetClient(3)->name, "Tester");
    EXPECT_EQ(Router_GetNumClients(), 2u);
    EXPECT_EQ(Router_GetHighestClient(), 3u);
    EXPECT_TRUE(Popups().empty());
}

// A request goes out every 5000 ms and the wait ends after the seventeenth has run its time: 17 x
// 5 s = 85 s. With 1000 ms added per pass, that is five passes for each request.
TEST_F(RouterTest, AnUnansweredJoinGivesUpAfterSeventeenRequests)
{
    probe->own = Addr(9);
    // A value other than the usual 2, so the check below shows that a failed join puts back the
    // state it found and doesn't just set a fixed one.
    GameState = 4;
    onModal = [&]() { now += 1000; }; // a clock that runs fast: 85 s in 85 passes
    EXPECT_EQ(Router_OpenSession(0, " (1.1) Arena"), 0);
    EXPECT_EQ(CountCalls(probe, "SendBuffer"), 17u);
    EXPECT_EQ(CountCalls(probe, "CloseSession"), 1u);
    EXPECT_GE(now, 1000u + 17 * 5000u);
    EXPECT_EQ(Popups(), std::vector<std::string>{"&5128|&6131"});
    EXPECT_EQ(GameState, 4); // the state before the join
    EXPECT_EQ(PrevGameState, 2);
    // During the wait the local client has no number; giving up returns it to 1, the number that
    // local posting relies on outside a session.
    EXPECT_EQ(Router_GetLocalClient(), 1);
    // The session's game ended with the network driver stopped.
    NetworkStats stats{};
    Network_GetStats(&stats);
    EXPECT_EQ(stats.boundDriver, 0u);
}

// Two ways out of the wait before its time is up. Both return 0 from Router_OpenSession and show
// one popup.
TEST_F(RouterTest, EscapeOrARefusalEndsTheJoinWait)
{
    probe->own = Addr(9);
    escapeAfter = 3;
    EXPECT_EQ(Router_OpenSession(0, " (1.1) Arena"), 0);
    EXPECT_EQ(CountCalls(probe, "SendBuffer"), 1u);
    EXPECT_EQ(Popups().size(), 1u);

    // A refusal by message-table number; it comes from the host before its address is known.
    ASSERT_NO_FATAL_FAILURE(RestartDriver());
    // RestartDriver comes first, so the second half begins with a fresh driver; the own address is
    // therefore set again, and the logs and call text are cleared of the first join.
    probe->own = Addr(9);
    ts.ClearLog();
    probe->calls[0] = 0;
    onModal = [&]()
    {
        // A text that begins with '~' is a message number to look up, so "~5127" is shown as the
        // table's "Text 5127" and not as it stands. The final 0 ends the string inside the
        // payload.
        Bytes text{'~', '5', '1', '2', '7', 0};
        Queue(Packet('G', Msg(NetId_Make(NET_CLASS_ROUTER, 255, 0),
                              NetId_Make(NET_CLASS_SERVER, 1, 0), 0, NETMSG_REJECT_JOIN, text)),
              Addr(1));
        // The hook clears itself so that the refusal is queued once, however many passes the wait
        // still makes.
        onModal = nullptr;
    };
    EXPECT_EQ(Router_OpenSession(0, " (1.1) Arena"), 0);
    EXPECT_EQ(Popups(), std::vector<std::string>{"Text 5127|&6131"});
}

// Numbers are handed out from 3 upwards, since 1 is the host and 2 is not given to anyone. An
// address already in the table gets its existing number back, with isNew set to 0 and no second
// entry.
TEST_F(RouterTest, AddClientGivesTheLowestFreeNumberAndSendsTheTableRaw)
{
    Host();
    const NetAddress a = Addr(20), b = Addr(21);
    int isNew = 0;
    EXPECT_EQ(Router_AddClient(&a, &isNew, "Ann"), 3);
    EXPECT_EQ(isNew, 1);
    // Each table ends with the scores, which go to everyone at once.
    auto scoresLast = [](std::vector<Sent>& sent)
    {
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().broadcast);
        EXPECT_EQ(NetMsg_GetType(sent.back().data.data() + 1), uint32_t(NETMSG_POST_FRAG_UPDATE));
        sent.pop_back();
    };
    std::vector<Sent> sent = TakeSent();
    scoresLast(sent);
    ASSERT_EQ(sent.size(), 2u); // the host's record, then the joiner's own
    for (const Sent& s : sent)
    {
        EXPECT_FALSE(s.broadcast);
        EXPECT_EQ(memcmp(s.address.bytes, a.bytes, 16), 0);
        EXPECT_EQ(s.flags, NET_SEND_RELIABLE | NET_SEND_MEMBER); // a member now
        ASSERT_EQ(s.data[0], 'G');
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 1), NET_DEST_HOST_ROUTER);
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 9), NET_DEST_HOST_ROUTER);
    }
    // The client number is the first field of a record's payload, at 17 in the packet. The 16-byte
    // address comes next, at 21, and the name at 37. The joiner's own record is last, so the
    // others are already known when it completes the join.
    EXPECT_EQ(Bytes_GetU32(sent[0].data.data() + 17), 1u);
    EXPECT_EQ(Bytes_GetU32(sent[1].data.data() + 17), 3u);
    EXPECT_EQ(Router_AddClient(&a, &isNew, "Ann"), 3);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(Router_AddClient(&b, &isNew, ""), 4);
    sent = TakeSent();
    scoresLast(sent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[2].data.data() + 37), "???");
    EXPECT_EQ(Router_GetNumClients(), 3u);
    router_clearClientAddress(3);
    // Number 3 is free now, yet the known address keeps 4: the search by address comes before the
    // search for a free number. A null isNew is allowed.
    EXPECT_EQ(Router_AddClient(&b, nullptr, ""), 4);
    const NetAddress c = Addr(22);
    EXPECT_EQ(Router_AddClient(&c, nullptr, "Cy"), 3); // the freed number again
}

TEST_F(RouterTest, PostingToEveryoneAndToOne)
{
    Host({3, 4});
    // Unreliable to everyone: one packet with no address, klump flag or not.
    uint8_t* m = NetMsg_MakeDbmComment("hi");
    // Destination 0 means everyone. NetMsg_Post returns 0 on success and 1 when it refuses the
    // message. The klump flag has no effect here because klumps are kept per peer and a broadcast
    // has none.
    EXPECT_EQ(NetMsg_Post(0, NETMSG_FLAG_KLUMP, m), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].broadcast);
    EXPECT_EQ(sent[0].data.size(), NetMsg_GetLength(m) + 1);
    // Reliable to everyone: one reliable 'G' per peer, never client 2 nor the local queues.
    EXPECT_EQ(NetMsg_Post(0, NETMSG_FLAG_RELIABLE, m), 0);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address.bytes[7], 3);
    EXPECT_EQ(sent[1].address.bytes[7], 4);
    EXPECT_EQ(sent[0].flags, NET_SEND_RELIABLE | NET_SEND_MEMBER);
    EXPECT_TRUE(Drain(NET_CLASS_OBJECT).empty());
    // To the local client: queued, never sent; the posting flags are stripped.
    EXPECT_EQ(NetMsg_Post(NetId_Make(0, 1, 0), NETMSG_FLAG_RELIABLE, m), 0);
    EXPECT_TRUE(TakeSent().empty());
    std::vector<Bytes> got = Drain(NET_CLASS_OBJECT);
    // The type is read back without NETMSG_FLAG_RELIABLE. Readers of the queue compare types
    // directly, so a flag left in the word would make them miss the message.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Bytes_GetU32(got[0].data() + 12), uint32_t(NETMSG_POST_COMMENT));
    // An unknown client is refused.
    EXPECT_EQ(NetMsg_Post(NetId_Make(0, 9, 0), 0, m), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Router_PostMessage: Invalid client id 9.\n"),
              std::string::npos);
    // Mirrored: once to the local queue, once to everyone.
    NetMsg_PostAndMirror(0, 0, m);
    EXPECT_EQ(TakeSent().size(), 1u);
    EXPECT_EQ(Drain(NET_CLASS_OBJECT).size(), 1u);
}

// Posting to everyone needs a session and fails with 1. Posting to client 1 never touches the
// driver, so the same message path serves a game without a network.
TEST_F(RouterTest, NoSessionNoSendingButTheLocalQueueWorks)
{
    uint8_t* m = NetMsg_MakeDbmComment("alone");
    EXPECT_EQ(NetMsg_Post(0, 0, m), 1);
    EXPECT_EQ(NetMsg_Post(NetId_Make(0, 1, 0), 0, m), 0); // single player runs on client 1
    EXPECT_EQ(Drain(NET_CLASS_OBJECT).size(), 1u);
    EXPECT_TRUE(TakeSent().empty());
}

// Puts peer 3 into klump mode, as a 'T' from it does.
void HearKlumps(RouterTest& t)
{
    // One kind byte and a bare 16-byte header. The origin and type stay 0, which is enough for a
    // 'T'.
    Bytes keep(17);
    keep[0] = 'T';
    Bytes_PutU32(keep.data() + 1, kHostRouter);
    Bytes_PutU32(keep.data() + 5, NetId_Make(NET_CLASS_ROUTER, 3, 0));
    t.Queue(keep, Addr(3));
    // Called for its side effect: asking for a message makes the router take in the waiting
    // packet, which sets ROUTER_KLUMP_HEARD for the peer. The result isn't needed.
    Router_GetMessage(NET_CLASS_OBJECT);
}

// A peer has two buffers, one unreliable and one reliable, each starting with a 'K' and holding
// records of a 2-byte length and a message. Messages gather there until the next one wouldn't fit
// or the buffer's time is up.
TEST_F(RouterTest, KlumpsFillAndFlushBeforeFiveHundredTwelveBytes)
{
    Host({3});
    HearKlumps(*this);
    // Without this flag the posts below would not be gathered, as the router puts messages into
    // klumps only for a peer it has heard from in this way.
    ASSERT_TRUE(Router_GetKlump(3)->flags & ROUTER_KLUMP_HEARD);
    const NetId peer = NetId_Make(0, 3, 0);
    // 150 bytes in the unreliable half, then 400: the 150 go first, alone.
    Bytes a = Msg(0, 0, 0, NETMSG_POST_COMMENT, Bytes(134, 'a'));
    Bytes b = Msg(0, 0, 0, NETMSG_POST_COMMENT, Bytes(384, 'b'));
    EXPECT_EQ(Router_PostMessage(peer, NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT, a.data(), 150), 0);
    EXPECT_TRUE(TakeSent().empty());
    // 1 byte for 'K', 2 for the length and 150 for the message make 153. Adding 2 + 400 would give
    // 555, over the limit of 512, so the next post sends these 153 first and then starts the
    // buffer afresh.
    EXPECT_EQ(Router_GetKlump(3)->unreliable.fill, 153u);
    EXPECT_EQ(Router_PostMessage(peer, NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT, b.data(), 400), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 153u);
    EXPECT_EQ(sent[0].data[0], 'K');
    EXPECT_EQ(Bytes_GetU16(sent[0].data.data() + 1), 150u);
    EXPECT_EQ(sent[0].flags, NET_SEND_MEMBER);
    // The reliable half is its own. A half flushes once its last flush is more than 125 ms
    // old: the reliable one never sent, so its first message goes at the next pass.
    EXPECT_EQ(
        Router_PostMessage(peer, NETMSG_FLAG_KLUMP | NETMSG_FLAG_RELIABLE | 1034, a.data(), 150),
        0);
    // Exactly 125 ms after the unreliable buffer was sent, it is not yet due, so only the reliable
    // one leaves. One millisecond later the waiting 400 bytes go, as 1 + 2 + 400 = 403.
    now += 125;
    Router_ProcessMessages();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, NET_SEND_RELIABLE | NET_SEND_MEMBER);
    EXPECT_EQ(sent[0].data.size(), 153u);
    now += 1;
    Router_ProcessMessages();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, NET_SEND_MEMBER);
    EXPECT_EQ(sent[0].data.size(), 403u);
    EXPECT_NE(
        ts.Log(LogChannel::Debug)
            .find("router_SendClientReliableKlump: sending reliable klump size 153 to client 3\n"),
        std::string::npos);
    // Too long for a half: it goes alone as 'G'.
    Bytes big = Msg(0, 0, 0, NETMSG_POST_COMMENT, Bytes(500, 'c'));
    // 16 + 500 = 516 bytes already exceed 512 before the kind byte and the length are added, so no
    // amount of flushing would make room.
    Router_PostMessage(peer, NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT, big.data(), 516);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], 'G');
    // Klumps off: every post is a 'G'.
    CommandLineFlags[MAIN_OPT_NOCLUMP] = 1;
    Router_PostMessage(peer, NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT, a.data(), 150);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], 'G');
}

// A keep-alive is a 'T' with a bare header. It tells the peer that klumps are understood here; a
// peer that has sent a klump itself has shown that it knows, and is left out.
TEST_F(RouterTest, KeepAlivesGoEveryFifteenSecondsToPeersThatSendNoKlumps)
{
    Host({3, 4});
    now = 20000;
    Router_ProcessMessages();
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent)
    {
        ASSERT_EQ(s.data.size(), 17u);
        EXPECT_EQ(s.data[0], 'T');
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 1), NetId_Make(3, s.address.bytes[7], 0));
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 5), kHostRouter);
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 9), kHostRouter);
        EXPECT_EQ(Bytes_GetU32(s.data.data() + 13), 0u);
    }
    // Peer 3 sends a klump: it needs no keep-alive.
    Bytes k{'K'};
    Bytes m = Msg(NetId_Make(0, 1, 0), NetId_Make(0, 3, 0), 0, NETMSG_POST_COMMENT, {'x', 0});
    // The length goes in low byte first. The message is far below 256 bytes, so the high byte is
    // 0.
    k.push_back(uint8_t(m.size()));
    k.push_back(0);
    k.insert(k.end(), m.begin(), m.end());
    Queue(k, Addr(3));
    EXPECT_EQ(Drain(NET_CLASS_OBJECT).size(), 1u);
    EXPECT_EQ(Router_GetKlump(3)->flags, ROUTER_KLUMP_HEARD | ROUTER_KLUMP_SENDS);
    // The last round was at 20000, so 35000 is exactly 15000 ms later and still too early; the
    // next one leaves at 35001, and for peer 4 only.
    now += 15000;
    Router_ProcessMessages();
    EXPECT_TRUE(TakeSent().empty()); // not yet more than 15000 ms
    now += 1;
    Router_ProcessMessages();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address.bytes[7], 4);
}

TEST_F(RouterTest, AMultiplexTableGoesInPacketsUnderFiveHundredTwelveBytes)
{
    Host({3});
    RouterMultiplexTable* table = Router_NewMultiplexTable(3);
    // While a table is open, klump posts are collected in it and bypass the peer's klump buffers.
    // Closing it sends nothing: Router_QueueMultiplexTable hands it over, and
    // Router_ProcessMessages then sends it piece by piece.
    Router_SetOpenMultiplexTable(table);
    Bytes m = Msg(0, NetId_Make(0, 1, 0), 0, NETMSG_POST_COMMENT, Bytes(84, 'm')); // 100 bytes
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Router_PostMessage(NetId_Make(0, 3, 0), NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT,
                                     m.data(), 100),
                  0);
    Router_SetOpenMultiplexTable(nullptr);
    EXPECT_TRUE(TakeSent().empty());
    Router_QueueMultiplexTable(table);
    Router_ProcessMessages();
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t* p = sent[0].data.data() + 1;
    EXPECT_EQ(NetMsg_GetType(p), uint32_t(NETMSG_MULTIPLEX_PACKET));
    EXPECT_EQ(Bytes_GetU32(p), NetId_Make(3, 3, 0));
    EXPECT_EQ(Bytes_GetU32(p + 16), 4u); // 20 + 4 x 102 = 428; a fifth would reach 530
    EXPECT_EQ(sent[0].data.size(), 429u);
    // Skips the 16-byte header and 4-byte count, the 2-byte length of the first record, and 12
    // bytes to its type. The klump flag is still in the type here; the receiving side strips it
    // before queueing.
    EXPECT_EQ(Bytes_GetU32(p + 20 + 2 + 12), NETMSG_FLAG_KLUMP | NETMSG_POST_COMMENT);
    // Packets from one table are spaced at least 100 ms apart. 99 ms is too soon; at 100 ms the
    // remaining 7 - 4 = 3 messages go.
    now += 99;
    Router_ProcessMessages();
    EXPECT_TRUE(TakeSent().empty());
    now += 1;
    Router_ProcessMessages();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes_GetU32(sent[0].data.data() + 17), 3u);
    now += 100;
    Router_ProcessMessages();
    EXPECT_TRUE(TakeSent().empty()); // the table is used up
}

// Records inside a multiplex packet are checked one by one, each by its own destination and
// source, so a valid outer header doesn't carry the others through. One of the four records here
// passes.
TEST_F(RouterTest, AnArrivingMultiplexPacketGoesOnlyToTheLocalQueues)
{
    probe->own = Addr(9);
    onModal = [&]()
    {
        Queue(Packet('G', ClientRecord(1, Addr(1), "Boss", 1)), Addr(1));
        Queue(Packet('G', ClientRecord(3, Addr(9), "Tester", 1)), Addr(1));
        onModal = nullptr;
    };
    ASSERT_EQ(Router_OpenSession(0, " (1.1) Arena"), 1);
    ClearSent();
    Bytes records;
    auto add = [&](const Bytes& r)
    {
        records.push_back(uint8_t(r.size()));
        records.push_back(0);
        records.insert(records.end(), r.begin(), r.end());
    };
    const NetId hostObjects = NetId_Make(0, 1, 0);
    add(Msg(NetId_Make(0, 3, 0), hostObjects, 0, NETMSG_FLAG_KLUMP | 1034, {'a', 0}));
    add(Msg(NetId_Make(0, 4, 0), hostObjects, 0, 1034, {'b', 0}));         // another client's
    add(Msg(NetId_Make(0, 3, 0), NetId_Make(0, 4, 0), 0, 1034, {'c', 0})); // not the sender's
    add(Msg(NetId_Make(2, 3, 0), hostObjects, 0, 1001, {}));               // class 2 on a joiner
    Bytes payload(4);
    // The payload opens with the record count, and the records follow as a 2-byte length and a
    // message each.
    Bytes_PutU32(payload.data(), 4);
    payload.insert(payload.end(), records.begin(), records.end());
    Queue(Packet('G', Msg(NetId_Make(3, 3, 0), NetId_Make(3, 1, 0), 0, NETMSG_MULTIPLEX_PACKET,
                          payload)),
          Addr(1));
    // The packet is addressed to the router's own class, so it is unpacked by
    // Router_ProcessMessages; only after that are its records in the object queue for Drain to
    // find.
    Router_ProcessMessages();
    std::vector<Bytes> got = Drain(NET_CLASS_OBJECT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][16], 'a');
    // The record was added with NETMSG_FLAG_KLUMP in its type and comes out as plain 1034.
    EXPECT_EQ(Bytes_GetU32(got[0].data() + 12), 1034u);
    EXPECT_TRUE(TakeSent().empty()); // nothing relayed
    EXPECT_EQ(Router_GetDropStats()->forgedSources, 2u);
}

TEST_F(RouterTest, TheHostDroppingEndsTheSessionWithItsPopup)
{
    probe->own = Addr(9);
    onModal = [&]()
    {
        Queue(Packet('G', ClientRecord(1, Addr(1), "Boss", 1)), Addr(1));
        Queue(Packet('G', ClientRecord(3, Addr(9), "Tester", 1)), Addr(1));
        onModal = nullptr;
    };
    ASSERT_EQ(Router_OpenSession(0, " (1.1) Arena"), 1);
    // A peer's drop is a table change; the host's ends the game.
    Queue(Packet('G', ClientRecord(4, Addr(4), "Four", 4, NET_DEST_ALL_ROUTERS)), Addr(4));
    Router_ProcessMessages();
    ASSERT_EQ(Router_GetNumClients(), 3u);
    // The drop record is two bytes and names no client, so the router finds out who left from the
    // packet's address. An address outside the table changes nothing but the error log.
    Queue({'S', 'D'}, Addr(4));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(Router_GetNumClients(), 2u);
    Queue({'S', 'D'}, Addr(77));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("router_clearClientByAddress: Unable to find a client with address!\n"),
              std::string::npos);
    EXPECT_TRUE(Popups().empty());
    Queue({'S', 'D'}, Addr(1));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(Popups(), std::vector<std::string>{"&6120|&6121"});
    EXPECT_EQ(GameState, 2);
    // Over is not the same as closed: the session has ended for the game, and the router turns
    // away further packets while it waits to be stopped.
    EXPECT_EQ(Router_IsSessionOver(), 1);
    // Nothing is accepted once the session is over.
    Queue(Packet('G', Msg(0, NetId_Make(0, 1, 0), 0, 1034, {'x', 0})), Addr(1));
    EXPECT_TRUE(Drain(NET_CLASS_OBJECT).empty());
}

// The session figures the lower layers read in the shell state are the router's own: they follow
// a host's session, a join and its wait, a peer's coming and going, and the session's end.
TEST_F(RouterTest, TheShellStateFollowsAJoinAndTheSessionsEnd)
{
    EXPECT_EQ(NetLocalClient, 1);
    EXPECT_EQ(NetClientCount, 0u);
    EXPECT_FALSE(NetSessionOpen);
    Host({3});
    EXPECT_EQ(NetLocalClient, 1);
    EXPECT_EQ(NetClientCount, 2u);
    EXPECT_TRUE(NetSessionOpen);
    Router_StopNetwork();
    EXPECT_EQ(NetClientCount, 0u);
    EXPECT_FALSE(NetSessionOpen);
    ASSERT_EQ(Router_StartNetwork(), 0);

    probe->own = Addr(9);
    int32_t waiting = 0;
    bool openWhileWaiting = false;
    int passes = 0;
    onModal = [&]()
    {
        if (++passes != 1) return;
        // These are copied during the wait because the finished join overwrites them: the local
        // client is -1 until its record arrives, while the session already counts as open.
        waiting = NetLocalClient;
        openWhileWaiting = NetSessionOpen;
        Queue(Packet('G', ClientRecord(1, Addr(1), "Boss", 1)), Addr(1));
        Queue(Packet('G', ClientRecord(3, Addr(9), "Tester", 1)), Addr(1));
    };
    ASSERT_EQ(Router_OpenSession(0, " (1.1) Arena"), 1);
    EXPECT_EQ(waiting, -1);
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_EQ(NetLocalClient, 3);
    EXPECT_EQ(NetClientCount, 2u);
    EXPECT_TRUE(NetSessionOpen);
    Queue(Packet('G', ClientRecord(4, Addr(4), "Four", 4, NET_DEST_ALL_ROUTERS)), Addr(4));
    Router_ProcessMessages();
    EXPECT_EQ(NetClientCount, 3u);
    Queue({'S', 'D'}, Addr(4));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(NetClientCount, 2u);
    // The host's drop ends the game; the shell stops the network, which closes the session.
    Queue({'S', 'D'}, Addr(1));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(Router_IsSessionOver(), 1);
    Router_StopNetwork();
    EXPECT_EQ(NetLocalClient, 1);
    EXPECT_EQ(NetClientCount, 0u);
    EXPECT_FALSE(NetSessionOpen);
    EXPECT_EQ(Router_GetNumClients(), 0u);
}

TEST_F(RouterTest, TheSessionEndRecordShowsItsPopup)
{
    Host({3});
    // The record comes from an address that no client has. Unlike a drop, which is matched to a
    // client by address, it ends the session whoever it appears to come from.
    Queue({'S', 'E'}, Addr(0));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(Popups(), std::vector<std::string>{"&6130|&6121"});
    EXPECT_EQ(GameState, 2);
}

TEST_F(RouterTest, ClassTwoReachesOnlyTheHostAndFromAnyoneNew)
{
    Host({3});
    Bytes request = Built(NetMsg_MakeServerRequestClientID(&probe->own, "New", "(1.1) "));
    // A newcomer has no entry to check its source against, so the address inside the request takes
    // that place and must equal the one the packet came from. Client number 0 in the source marks
    // a sender without a number.
    Bytes_PutU32(request.data(), NET_DEST_ALL_SERVERS);
    memcpy(request.data() + 16, Addr(50).bytes, 16);
    Bytes_PutU32(request.data() + 4, NetId_Make(3, 0, 0));
    Queue(Packet('G', request), Addr(50));
    // The same request claiming another machine's address is refused.
    Queue(Packet('G', request), Addr(51));
    EXPECT_EQ(Drain(NET_CLASS_SERVER).size(), 1u);
    EXPECT_EQ(Router_GetDropStats()->forgedSources, 1u);
}

// One peer's stream of messages nobody handles does not grow the log line by line: the first
// is written, the rest are counted and summarised; a stranger's klumps write nothing at all.
TEST_F(RouterTest, RepeatedLinesFromAPeerAreCountedAndStrangersWriteNone)
{
    Host({3, 4});
    NetMsg_ResetLogRepeats();
    const char line[] = "Router_ProcessMessages: Unhandled message ActorCreateNew\n";
    const Bytes odd = Msg(NetId_Make(NET_CLASS_ROUTER, 1, 0), NetId_Make(NET_CLASS_ROUTER, 3, 0), 0,
                          NETMSG_ACTOR_CREATE_NEW);
    // Three full summary rounds and five messages more: the three give one summary line each, and
    // the five stay counted without a line.
    const uint32_t sent = 3 * NETMSG_REPEAT_SUMMARY + 5;
    for (uint32_t i = 0; i < sent; ++i)
    {
        Queue(Packet('G', odd), Addr(3));
        Router_ProcessMessages();
    }
    auto count = [](const std::string& log, const std::string& what)
    {
        size_t n = 0;
        // The search moves on by one character after a match. The text in line ends in a newline
        // straight after the message name, so it doesn't match the summaries, which go on with a
        // bracket.
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    const std::string errors = ts.Log(LogChannel::Error);
    EXPECT_EQ(count(errors, line), 1u);
    EXPECT_EQ(count(errors, "Unhandled message ActorCreateNew (1023 more like it from client 3)\n"),
              3u);
    // Another peer's first line is its own.
    Bytes other = odd;
    // Only the source differs, which shows that repeats are counted per client: one noisy peer
    // can't hide the first line of another.
    Bytes_PutU32(other.data() + 4, NetId_Make(NET_CLASS_ROUTER, 4, 0));
    Queue(Packet('G', other), Addr(4));
    Router_ProcessMessages();
    EXPECT_EQ(count(ts.Log(LogChannel::Error), line), 2u);

    // Klumps: a debug line for a client's, none for a stranger's.
    ts.ClearLog();
    const Bytes record =
        Msg(NetId_Make(0, 1, 0), NetId_Make(0, 77, 0), 0, NETMSG_POST_COMMENT, {'x', 0});
    Bytes klump{'K', uint8_t(record.size()), 0};
    klump.insert(klump.end(), record.begin(), record.end());
    for (int i = 0; i < 50; ++i) Queue(klump, Addr(77));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(count(ts.AllLog(), "klump"), 0u) << ts.AllLog();
    // The same bytes now arrive from client 3's address. The debug line depends on who sent the
    // packet, not on the source in the record, which still names 77.
    Queue(klump, Addr(3));
    Router_GetMessage(NET_CLASS_OBJECT);
    EXPECT_EQ(count(ts.Log(LogChannel::Debug), "Breaking down game klump"), 1u);
}

// Every packet in the table must raise the one counter it names and put nothing in the object
// queue. The client table has to come through unchanged as well.
TEST_F(RouterTest, HostilePacketsAreDroppedAndCounted)
{
    Host({3, 4});
    const NetId toHost = NetId_Make(0, 1, 0);
    const Bytes good = Msg(toHost, NetId_Make(0, 3, 0), 0, NETMSG_POST_COMMENT, {'o', 'k', 0});
    // Builds a klump from pairs of a claimed length and a body. The two are given separately so
    // that a length can disagree with the bytes that really follow.
    auto klump = [](std::initializer_list<std::pair<uint16_t, Bytes>> records)
    {
        Bytes k{'K'};
        for (const auto& [n, body] : records)
        {
            k.push_back(uint8_t(n));
            k.push_back(uint8_t(n >> 8));
            k.insert(k.end(), body.begin(), body.end());
        }
        return k;
    };
    struct Case
    {
        const char* what;
        Bytes packet;
        uint8_t from;
        uint32_t RouterDropStats::*counter;
    };
    // The padding takes the packet past 512 bytes. Read as a length, two bytes of 0x55 give 0x5555
    // = 21845, far beyond the end, so the reader stops there after delivering the one good record.
    Bytes longKlump = klump({{uint16_t(good.size()), good}});
    while (longKlump.size() < 600) longKlump.push_back(0x55);
    const Case cases[] = {
        {"G without a header", Packet('G', Bytes(10, 0)), 3, &RouterDropStats::shortPackets},
        {"T without a header", Bytes{'T', 1, 2}, 3, &RouterDropStats::shortPackets},
        {"K length past the end", klump({{60000, good}}), 3, &RouterDropStats::badRecords},
        {"K length below a header", klump({{8, Bytes(8, 1)}}), 3, &RouterDropStats::badRecords},
        {"forged source", Packet('G', good), 4, &RouterDropStats::forgedSources},
        {"unknown source", Packet('G', Msg(toHost, NetId_Make(0, 77, 0), 0, 1034, {0})), 77,
         &RouterDropStats::forgedSources},
        {"for another client",
         Packet('G', Msg(NetId_Make(0, 4, 0), NetId_Make(0, 3, 0), 0, 1034, {0})), 3,
         &RouterDropStats::notForUs},
        {"client number 300", Packet('G', ClientRecord(300, Addr(3), "x", 3)), 3,
         &RouterDropStats::badClients},
        {"client number 0", Packet('G', ClientRecord(0, Addr(3), "x", 3)), 3,
         &RouterDropStats::badClients},
        {"client number 2", Packet('G', ClientRecord(2, Addr(3), "x", 3)), 3,
         &RouterDropStats::badClients},
        {"client number 255", Packet('G', ClientRecord(255, Addr(3), "x", 3)), 3,
         &RouterDropStats::badClients},
        {"rewriting another's entry", Packet('G', ClientRecord(4, Addr(3), "x", 3)), 3,
         &RouterDropStats::forgedSources},
        {"short client record", Packet('G', Msg(kHostRouter, NetId_Make(3, 3, 0), 0, 1015, {1, 0})),
         3, &RouterDropStats::shortPackets},
        {"unknown kind", Bytes{'Z', 1, 2, 3}, 3, &RouterDropStats::refused},
        {"session record of another kind", Bytes{'S', 'N', 'x', 0}, 3, &RouterDropStats::refused},
    };
    for (const Case& c : cases)
    {
        // Copied by value, since the router goes on counting in the structure behind the pointer.
        // The check is for a step of one, so a packet counted twice under its counter would fail
        // too.
        const RouterDropStats before = *Router_GetDropStats();
        Queue(c.packet, Addr(c.from));
        // Client records are judged when the router handles its own class, not when they arrive,
        // so without this call their counters wouldn't move.
        Router_ProcessMessages(); // reads the router's own class
        EXPECT_TRUE(Drain(NET_CLASS_OBJECT).empty()) << c.what;
        EXPECT_EQ(Router_GetDropStats()->*c.counter, before.*c.counter + 1) << c.what;
    }
    EXPECT_STREQ(Router_GetClient(4)->name, "Joiner4");
    EXPECT_EQ(Router_GetNumClients(), 3u);
    // A klump longer than 512 bytes is read up to 512 only; the good record still arrives.
    Queue(longKlump, Addr(3));
    EXPECT_EQ(Drain(NET_CLASS_OBJECT).size(), 1u);
    // A multiplex packet whose count runs past its records stops at the end.
    Bytes payload(4);
    // The largest possible count with a single record behind it: the loop over the records has to
    // be bounded by the payload's length as well as by the count.
    Bytes_PutU32(payload.data(), 0xFFFFFFFFu);
    payload.push_back(uint8_t(good.size()));
    payload.push_back(0);
    payload.insert(payload.end(), good.begin(), good.end());
    Queue(Packet('G', Msg(NetId_Make(3, 1, 0), NetId_Make(3, 3, 0), 0, 1016, payload)), Addr(3));
    Router_ProcessMessages();
    EXPECT_EQ(Drain(NET_CLASS_OBJECT).size(), 1u);
    EXPECT_GE(Router_GetDroppedCount(), std::size(cases));
}

TEST_F(RouterTest, AnnouncementsAndLeaving)
{
    Host({3});
    now = 5000;
    Router_AnnounceSelf();
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].broadcast);
    const uint8_t* m = sent[0].data.data() + 1;
    EXPECT_EQ(Bytes_GetU32(m), NET_DEST_ALL_ROUTERS);
    EXPECT_EQ(Bytes_GetU32(m + 4), kHostRouter);
    EXPECT_EQ(Bytes_GetU32(m + 8), NET_DEST_ALL_ROUTERS);
    // Announcing also renews the host's own entry, which no incoming packet would do.
    EXPECT_EQ(Router_GetClient(1)->lastHeard, 5000u);
    // A joiner refreshes its own entry; one whose player was in the game leaves a line.
    Router_GetClient(3)->hasPlayer = 1;
    now = 6000;
    Queue(Packet('G', ClientRecord(3, Addr(3), "Joiner3", 3, NET_DEST_ALL_ROUTERS)), Addr(3));
    Router_ProcessMessages();
    EXPECT_EQ(Router_GetClient(3)->lastHeard, 6000u);
    GameType = 5;
    // Client 3 is entered as the holder before it is removed. A freed number goes to the next
    // joiner, so a reference left here would pass to a different player.
    Server_GetCritical()->words[SERVER_IT] = 3;
    router_clearClientAddress(3);
    const auto comments = Comments();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].first, "Joiner3 has left the game");
    EXPECT_EQ(comments[0].second, NetId_Make(0, 1, 0));
    EXPECT_EQ(Server_GetCritical()->words[SERVER_IT], 0u); // the leaver holds nothing
    // Clearing an empty entry is harmless: it logs an error and posts no second farewell.
    router_clearClientAddress(3);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("router_clearClientAddress: client entry 3 is already empty\n"),
              std::string::npos);
}

// The part before the colon chooses who gets the line and is cut from the text. A line to everyone
// is also posted to the local client; one to a team or a name goes to the matching clients only.
TEST_F(RouterTest, ChatAddressesTeamsNamesAndEveryone)
{
    Host({3, 4, 5});
    Actor red{}, blue{};
    red.logicClass = 0x100 | 1; // the team is the logic class's low 4 bits
    blue.logicClass = 0x100 | 2;
    Router_GetClient(3)->playerActor = &red;
    Router_GetClient(4)->playerActor = &blue;
    Router_SendChat("hello");
    auto comments = Comments();
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0], (std::pair<std::string, NetId>{"Tester : hello", 0}));
    EXPECT_EQ(comments[1].second, NetId_Make(0, 1, 0));
    // Lines must be at least 1000 ms apart. The one refused at 999 ms doesn't restart the wait, as
    // the next is accepted a millisecond later.
    now += 999;
    Router_SendChat("too soon");
    EXPECT_TRUE(Comments().empty());
    now += 1;
    Router_SendChat("#R:attack");
    comments = Comments();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0], (std::pair<std::string, NetId>{"Tester : attack", NetId_Make(0, 3, 0)}));
    now += 1000;
    Router_SendChat("joiner5:psst");
    comments = Comments();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0], (std::pair<std::string, NetId>{"Tester : psst", NetId_Make(0, 5, 0)}));
    // The host removes a player by name, in any case, without a rate limit.
    ClearSent();
    // The time hasn't moved since the last chat line, so an ordinary line would be refused here.
    // The order goes to client 4 alone, as an end-of-level message with a text number to show.
    Router_SendChat("boot:JOINER4");
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(NetMsg_GetType(sent[0].data.data() + 1), uint32_t(NETMSG_END_LEVEL));
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].data.data() + 17), "~5132");
    EXPECT_EQ(sent[0].address.bytes[7], 4);
    EXPECT_EQ(Router_CountPlayers(), 2u);
}

TEST_F(RouterTest, PurgingFreesReplaceableTypesOldestFirst)
{
    for (uint32_t type : {1034u, 1020u, 1052u, 1053u, 1034u})
    {
        Bytes m = Msg(NetId_Make(0, 1, 0), 0, 0, type, Bytes(20, 0));
        Router_AddMessageToQueues(m.data(), uint16_t(m.size()));
    }
    EXPECT_EQ(Router_GetClassCount(0), 5u);
    Router_PurgeSoundMessages();
    EXPECT_EQ(Router_GetClassCount(0), 3u);
    // Asks for one byte, but whole messages are freed: 16 + 20 = 36 bytes and the queue node. The
    // return value is the amount freed, and purging stops once the request is met.
    EXPECT_EQ(router_PurgeHeap(1), 36u + ROUTER_NODE_BYTES); // the position message only
    std::vector<Bytes> left = Drain(0);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(NetMsg_GetType(left[0].data()), 1034u);
    // The heap purges by itself when it runs out; messages of other types stay.
    for (int i = 0; i < 2000; ++i)
    {
        // 2000 messages of 416 bytes come to 832,000 bytes, which makes the heap run out on the
        // way. The ten of type 1034 go in first and are the oldest, so finding one at the head
        // shows that type decides before age.
        Bytes m = Msg(NetId_Make(0, 1, 0), 0, 0, i < 10 ? 1034 : 1020, Bytes(400, 0));
        Router_AddMessageToQueues(m.data(), uint16_t(m.size()));
    }
    EXPECT_GT(Router_GetClassCount(0), 100u);
    MHANDLE first = Router_GetMessage(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NetMsg_GetType(*first), 1034u);
    // A message taken with Router_GetMessage is out of the queue and belongs to the caller, who
    // has to give it back. Router_FlushQueues frees only what is still queued.
    Router_FreeMessage(first);
    Router_FlushQueues();
    EXPECT_EQ(Router_GetClassCount(0), 0u);
}

TEST_F(RouterTest, IgnoredClassesAndTheSaveBlock)
{
    Host({3});
    Router_SetClassIgnore(0, 1);
    Queue(Packet('G', Msg(NetId_Make(0, 1, 0), NetId_Make(0, 3, 0), 0, 1034, {0})), Addr(3));
    EXPECT_TRUE(Drain(0).empty());
    Router_SetClassIgnore(0, 0);
    Queue(Packet('G', Msg(NetId_Make(0, 1, 0), NetId_Make(0, 3, 0), 0, 1034, {0})), Addr(3));
    // One message, not two: what arrives while a class is ignored is thrown away and doesn't turn
    // up when the class is read again.
    EXPECT_EQ(Drain(0).size(), 1u);
    EXPECT_EQ(Router_GetClient(3)->lastHeard, now);
}
} // namespace

namespace
{
// Mutated packets of every kind, under the sanitizers: nothing is read or written out of
// bounds, whatever arrives.
TEST_F(RouterTest, MutatedPacketsNeverOverrun)
{
    Host({3, 4});
    const Bytes g = Msg(NetId_Make(0, 1, 0), NetId_Make(0, 3, 0), 0, 1034, {'h', 'i', 0});
    Bytes k{'K', uint8_t(g.size()), 0};
    k.insert(k.end(), g.begin(), g.end());
    Bytes multiplex(4);
    Bytes_PutU32(multiplex.data(), 1);
    multiplex.push_back(uint8_t(g.size()));
    multiplex.push_back(0);
    multiplex.insert(multiplex.end(), g.begin(), g.end());
    const std::vector<Bytes> seeds = {
        Packet('G', g), k, Packet('G', ClientRecord(4, Addr(4), "Four", 4, NET_DEST_ALL_ROUTERS)),
        Packet('G', Msg(NetId_Make(3, 1, 0), NetId_Make(3, 3, 0), 0, 1016, multiplex)),
        Packet('T', Msg(kHostRouter, NetId_Make(3, 3, 0), 0, 0))};
    // A fixed seed makes every run produce the same 3000 packets, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&]() { return state = state * 1103515245u + 12345u; };
    for (int i = 0; i < 3000; ++i)
    {
        Bytes p = seeds[next() % seeds.size()];
        const uint32_t edits = 1 + next() % 4;
        for (uint32_t e = 0; e < edits; ++e)
        {
            // One edit overwrites a byte, one cuts the packet short and one appends a byte. A cut
            // can leave it empty; the size checks keep the modulo from dividing by zero, and such
            // a packet falls through to the append.
            const uint32_t what = next() % 3;
            if (what == 0 && !p.empty())
                p[next() % p.size()] = uint8_t(next());
            else if (what == 1 && p.size() > 1)
                p.resize(next() % p.size());
            else
                p.push_back(uint8_t(next()));
        }
        // Addresses 3 and 4 are clients and 5 is a stranger, so both the known and the unknown
        // sender's path see mutated packets.
        const NetAddress from = Addr(uint8_t(3 + next() % 3));
        Router_ReceivePacket(p.data(), uint32_t(p.size()), &from);
        if (i % 16 == 0)
        {
            Router_ProcessMessages();
            // Emptying every class now and then keeps the queues short and also has the surviving
            // messages read, so a bad length that got through would show here.
            for (uint32_t cls = 0; cls < NET_CLASSES; ++cls) Drain(cls);
        }
    }
    Router_FlushQueues();
    EXPECT_GT(Router_GetDroppedCount(), 0u);
}
} // namespace

namespace
{
TEST_F(RouterTest, ARawSendOfAFortyByteMessageSendsFortyOneBytes)
{
    Host();
    // The 23 characters and their terminator make 24 bytes of payload after the 16-byte header.
    uint8_t* m = NetMsg_MakeDbmComment("twenty-three chars long"); // 16 + 24
    ASSERT_EQ(NetMsg_GetLength(m), 40u);
    const NetAddress to = Addr(30);
    NetMsg_SendRaw('G', &to, 1, m);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 41u);
    EXPECT_EQ(sent[0].data[0], 'G');
    // Reliable, but without NET_SEND_MEMBER: a raw send goes to a bare address, and this one
    // belongs to no client in the table.
    EXPECT_EQ(sent[0].flags, NET_SEND_RELIABLE);
    EXPECT_EQ(memcmp(sent[0].data.data() + 1, m, 40), 0);
}
} // namespace
