#include "ping/ping.h"
#include "ping/ping_internal.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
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

// An answerer on loopback: a raw socket that sees each echo request to
// 127.0.0.1 and answers it with `copies` echo replies, as a duplicating
// network would.
class echo_answerer {
public:
    explicit echo_answerer(int copies) {
        fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ < 0) return;
        thread_ = std::thread([this, copies] {
            uint8_t buf[512];
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = recv(fd_, buf, sizeof buf, 0);
                if (n < 20) continue;
                size_t ihl = static_cast<size_t>(buf[0] & 0x0f) * 4;
                if (static_cast<size_t>(n) < ihl + 8 || buf[ihl] != 8) continue;  // echo requests only
                std::vector<uint8_t> reply(buf + ihl, buf + n);
                reply[0] = 0;  // echo reply
                reply[2] = reply[3] = 0;
                uint16_t sum = ping_checksum(reply.data(), reply.size());
                memcpy(&reply[2], &sum, 2);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                for (int i = 0; i < copies; ++i)
                    sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        });
    }
    ~echo_answerer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// In a network namespace of its own, where the kernel is told to ignore echo
// requests, every request to 127.0.0.1 is answered twice by echo_answerer;
// the replies of `count` requests. Runs in a child process so that the
// namespace and its setting never reach anything else; 200 + a reason when
// the set-up failed.
int replies_with_every_reply_duplicated(int count) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(201);
        int lo = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        strcpy(ifr.ifr_name, "lo");
        ioctl(lo, SIOCGIFFLAGS, &ifr);
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (ioctl(lo, SIOCSIFFLAGS, &ifr) != 0) _exit(202);
        close(lo);
        FILE* f = fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "we");
        if (!f || fputs("1", f) < 0 || fclose(f) != 0) _exit(203);
        echo_answerer answerer(2);
        if (!answerer.ok()) _exit(204);
        ping_force_socket_kind(PING_SOCKET_RAW);
        if (!ping_start() || ping_socket_kind() != PING_SOCKET_RAW) _exit(205);
        int replies = ping_host("127.0.0.1", count, 1, nullptr, nullptr);
        ping_stop();
        _exit(replies < 0 ? 206 : replies);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 299;
    return WEXITSTATUS(status);
}

TEST_F(Ping, DuplicatedReplyIsCountedOnce) {
    if (ping_socket_kind() != PING_SOCKET_RAW) GTEST_SKIP() << "a raw ICMP socket needs root or CAP_NET_RAW";
#ifdef __SANITIZE_THREAD__
    // Finished threads wait for more work, so the process forks with threads.
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a fork with threads";
#endif
    ping_stop();  // the child starts its own worker in its own namespace
    for (int count : {1, 2, 4}) {
        int got = replies_with_every_reply_duplicated(count);
        if (got == 201) GTEST_SKIP() << "no network namespace can be made here";
        EXPECT_EQ(got, count) << count << " requests, each answered twice";
    }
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
