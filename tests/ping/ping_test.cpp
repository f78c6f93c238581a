#include "ping/ping.h"
#include "ping/ping_internal.h"

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

int default_ttl() {
    int ttl = 64;
    std::ifstream("/proc/sys/net/ipv4/ip_default_ttl") >> ttl;
    return ttl;
}

struct ping_result {
    int replies = -9, ttl = -9, rtt_ms = -9, rtt_us = -9;
};

ping_result ping(const char* host, int count, int timeout_s = 1) {
    ping_result r;
    r.replies = ping_host(host, count, timeout_s, &r.ttl, &r.rtt_ms, &r.rtt_us);
    return r;
}

// Restarts the worker with the socket kind given (0 = the usual choice).
void restart_with(int kind) {
    ping_stop();
    ping_force_socket_kind(kind);
    ping_start();
}

class Ping : public ::testing::Test {
protected:
    void SetUp() override {
        restart_with(0);
        if (ping_socket_kind() == PING_SOCKET_NONE)
            GTEST_SKIP() << "no ICMP socket can be opened: a raw socket needs root or CAP_NET_RAW, a datagram "
                            "socket needs the group in net.ipv4.ping_group_range";
    }
    void TearDown() override { restart_with(0); }
};

TEST(PingPacket, ChecksumFollowsRfc1071InEitherByteOrder) {
    const uint8_t rfc_example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    uint8_t stored[2];
    uint16_t sum = ping_checksum(rfc_example, sizeof rfc_example);
    memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);

    const uint8_t odd[] = {0x01};  // the last byte counts as a word with a zero second byte
    sum = ping_checksum(odd, 1);
    memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0xfe);
    EXPECT_EQ(stored[1], 0xff);
}

TEST(PingPacket, EchoRequestCarriesIdentifierAndSequenceLowByteFirstAndChecksOut) {
    uint8_t packet[kEchoSize];
    ping_build_echo(packet, 0x1234, 4, 0xabcdef01);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(packet[4], 0x34);
    EXPECT_EQ(packet[5], 0x12);
    EXPECT_EQ(packet[6], 4);
    EXPECT_EQ(packet[7], 0);
    EXPECT_EQ(ping_checksum(packet, kEchoSize), 0) << "a message with its checksum sums to zero";
}

TEST_F(Ping, LoopbackAnswersEveryRequestWithItsTtl) {
    ping_result r = ping("127.0.0.1", 4);
    EXPECT_EQ(r.replies, 4);
    EXPECT_EQ(r.ttl, default_ttl());
    EXPECT_GE(r.rtt_us, 0);
    EXPECT_LT(r.rtt_ms, 1000) << "a reply inside the time-out cannot take longer than it";
    EXPECT_EQ(r.rtt_ms, r.rtt_us / 1000);
}

TEST_F(Ping, UnresolvableNameReturnsMinusOneWithoutTouchingTheRequestList) {
    ping("127.0.0.1", 1);
    int slots = ping_slot_count();
    std::string name = std::string(70, 'x') + ".invalid";  // label too long: refused before any query
    for (const char* host : {name.c_str(), "", static_cast<const char*>(nullptr)}) {
        ping_result r = ping(host, 1);
        EXPECT_EQ(r.replies, -1);
        EXPECT_EQ(r.ttl, 0);
        EXPECT_EQ(r.rtt_ms, 0);
    }
    EXPECT_EQ(ping_slot_count(), slots);
}

TEST_F(Ping, ConcurrentPingsEachCountOnlyTheirOwnReplies) {
    // Same host and different hosts at once: a reply credited to the wrong
    // request would push some count above what was asked.
    struct job {
        const char* host;
        int count;
        ping_result result;
    };
    std::vector<job> jobs = {{"127.0.0.1", 4, {}}, {"127.0.0.2", 4, {}}, {"127.0.0.1", 3, {}},
                             {"127.0.0.1", 3, {}}, {"127.0.0.2", 2, {}}, {"127.0.0.3", 5, {}}};
    std::vector<std::thread> threads;
    for (auto& j : jobs) threads.emplace_back([&j] { j.result = ping(j.host, j.count); });
    for (auto& t : threads) t.join();
    for (const auto& j : jobs) {
        EXPECT_EQ(j.result.replies, j.count) << j.host;
        EXPECT_EQ(j.result.ttl, default_ttl()) << j.host;
    }
    EXPECT_GE(ping_slot_count(), 1);
}

TEST_F(Ping, FinishedSlotsAreReusedAndZeroRequestsSendNothing) {
    ping("127.0.0.1", 1);
    int slots = ping_slot_count();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ping("127.0.0.2", 2).replies, 2);
    EXPECT_EQ(ping_slot_count(), slots);
    EXPECT_EQ(ping("127.0.0.1", 0).replies, 0);
    EXPECT_EQ(ping("127.0.0.1", -3).replies, 0);
    EXPECT_EQ(ping_slot_count(), slots);
}

TEST_F(Ping, DatagramSocketMatchesRepliesByThePayload) {
    restart_with(PING_SOCKET_DGRAM);
    if (ping_socket_kind() != PING_SOCKET_DGRAM)
        GTEST_SKIP() << "ICMP datagram sockets are not allowed for this process's group "
                        "(net.ipv4.ping_group_range)";
    // Every request leaves with the kernel's one identifier: only the payload
    // tells concurrent pings of one host apart.
    std::vector<ping_result> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r] { r = ping("127.0.0.1", 3); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.replies, 3);
        EXPECT_EQ(r.ttl, default_ttl());
    }
}

TEST_F(Ping, WithoutSocketOrWorkerPingReturnsMinusOne) {
    restart_with(-1);
    EXPECT_EQ(ping_socket_kind(), PING_SOCKET_NONE);
    EXPECT_EQ(ping("127.0.0.1", 2).replies, -1);
    restart_with(0);
    EXPECT_EQ(ping("127.0.0.1", 1).replies, 1);
    ping_stop();
    ping_stop();  // a second stop returns at once
    EXPECT_EQ(ping("127.0.0.1", 1).replies, -1);
}

}  // namespace
