#include "ping/ping.h"
#include "ping/ping_internal.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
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

// The hop limit of IPv6 packets on loopback.
int loopback_hop_limit() {
    int hops = 64;
    std::ifstream("/proc/sys/net/ipv6/conf/lo/hop_limit") >> hops;
    return hops;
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

    uint8_t packet6[kEchoSize];
    ping_build_echo(packet6, 0x1234, 4, 0xabcdef01, AF_INET6);
    EXPECT_EQ(packet6[0], 128) << "ICMPv6 echo request";
    EXPECT_EQ(memcmp(packet + 4, packet6 + 4, kEchoSize - 4), 0) << "the same identifier, sequence and payload";
}

TEST_F(Ping, LoopbackAnswersEveryRequestWithItsTtl) {
    ping_result r = ping("127.0.0.1", 4);
    EXPECT_EQ(r.replies, 4);
    EXPECT_EQ(r.ttl, default_ttl());
    EXPECT_GE(r.rtt_us, 0);
    EXPECT_LT(r.rtt_ms, 1000) << "a reply inside the time-out cannot take longer than it";
    EXPECT_EQ(r.rtt_ms, r.rtt_us / 1000);
}

TEST_F(Ping, IPv6LoopbackAnswersEveryRequestWithItsHopLimit) {
    if (ping_socket_kind6() == PING_SOCKET_NONE) GTEST_SKIP() << "no ICMPv6 socket can be opened";
    for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
        ping_result r = ping(host, 3);
        EXPECT_EQ(r.replies, 3) << host;
        EXPECT_EQ(r.ttl, loopback_hop_limit()) << host;
        EXPECT_LT(r.rtt_ms, 1000) << host;
    }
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
    if (ping_socket_kind6() != PING_SOCKET_NONE) {
        jobs.push_back({"::1", 4, {}});
        jobs.push_back({"::1", 2, {}});
    }
    std::vector<std::thread> threads;
    for (auto& j : jobs) threads.emplace_back([&j] { j.result = ping(j.host, j.count); });
    for (auto& t : threads) t.join();
    for (const auto& j : jobs) {
        EXPECT_EQ(j.result.replies, j.count) << j.host;
        EXPECT_EQ(j.result.ttl, strchr(j.host, ':') ? loopback_hop_limit() : default_ttl()) << j.host;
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

TEST_F(Ping, SlotCountReadsTheListOnlyOnceTheLockHeldPastItsWaitIsFree) {
    ping("127.0.0.1", 1);
    const int slots = ping_slot_count();
    mutex_guard guard(ping_lock(), 0, __FILE__, __LINE__);
    ASSERT_TRUE(guard);
    std::atomic<int> counted{-1};
    std::thread counter([&] { counted = ping_slot_count(); });
    // Held well past one wait of the count.
    sleep_ms(kPingLockMs + kPingLockMs / 2);
    const bool read_while_held = counted != -1;
    guard.release();
    counter.join();
    EXPECT_FALSE(read_while_held) << "the list was read while another thread held its lock";
    EXPECT_EQ(counted, slots);
}

// An answerer on loopback: a raw socket that sees each echo request to
// 127.0.0.1 (or ::1, family AF_INET6) and answers it with `copies` echo
// replies, as a duplicating network would.
class echo_answerer {
public:
    explicit echo_answerer(int copies, int family = AF_INET) {
        const bool v6 = family == AF_INET6;
        fd_ = v6 ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                 : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ < 0) return;
        thread_ = std::thread([this, copies, v6] {
            uint8_t buf[512];
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = recv(fd_, buf, sizeof buf, 0);
                // An ICMPv6 socket gets the message alone, an ICMP one the IP header first.
                size_t ihl = v6 ? 0 : static_cast<size_t>(buf[0] & 0x0f) * 4;
                if (n < 8 || static_cast<size_t>(n) < ihl + 8 || buf[ihl] != (v6 ? 128 : 8)) continue;
                std::vector<uint8_t> reply(buf + ihl, buf + n);
                reply[0] = v6 ? 129 : 0;  // echo reply
                reply[2] = reply[3] = 0;  // the system fills in an ICMPv6 checksum
                if (!v6) {
                    uint16_t sum = ping_checksum(reply.data(), reply.size());
                    memcpy(&reply[2], &sum, 2);
                }
                sockaddr_storage to{};
                socklen_t len;
                if (v6) {
                    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&to);
                    sin6->sin6_family = AF_INET6;
                    sin6->sin6_addr = in6addr_loopback;
                    len = sizeof *sin6;
                } else {
                    auto* sin = reinterpret_cast<sockaddr_in*>(&to);
                    sin->sin_family = AF_INET;
                    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    len = sizeof *sin;
                }
                for (int i = 0; i < copies; ++i)
                    sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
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

bool write_file(const char* path, const char* text) {
    FILE* f = fopen(path, "we");
    return f && fputs(text, f) >= 0 && fclose(f) == 0;
}

// In a child process, in a network namespace of its own with loopback up,
// runs fn and returns its exit status (0..199), so that the namespace and
// its settings never reach anything else; 200 + a reason when the set-up
// failed.
template <typename Fn>
int in_own_network(Fn fn) {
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
        _exit(fn());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 299;
    return WEXITSTATUS(status);
}

// Where the kernel is told to ignore echo requests, every request to the
// loopback address of the family is answered twice by echo_answerer; the
// replies of `count` requests.
int replies_with_every_reply_duplicated(int count, int family) {
    return in_own_network([count, family] {
        const bool v6 = family == AF_INET6;
        if (!write_file(v6 ? "/proc/sys/net/ipv6/icmp/echo_ignore_all" : "/proc/sys/net/ipv4/icmp_echo_ignore_all",
                        "1"))
            return 203;
        echo_answerer answerer(2, family);
        if (!answerer.ok()) return 204;
        ping_force_socket_kind(PING_SOCKET_RAW);
        if (!ping_start() || (v6 ? ping_socket_kind6() : ping_socket_kind()) != PING_SOCKET_RAW) return 205;
        int replies = ping_host(v6 ? "::1" : "127.0.0.1", count, 1, nullptr, nullptr);
        ping_stop();
        return replies < 0 ? 206 : replies;
    });
}

TEST_F(Ping, DuplicatedReplyIsCountedOnce) {
    if (ping_socket_kind() != PING_SOCKET_RAW) GTEST_SKIP() << "a raw ICMP socket needs root or CAP_NET_RAW";
#ifdef __SANITIZE_THREAD__
    // Finished threads wait for more work, so the process forks with threads.
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a fork with threads";
#endif
    ping_stop();  // the child starts its own worker in its own namespace
    for (int family : {AF_INET, AF_INET6}) {
        for (int count : {1, 2, 4}) {
            int got = replies_with_every_reply_duplicated(count, family);
            if (got == 201) GTEST_SKIP() << "no network namespace can be made here";
            EXPECT_EQ(got, count) << count << " requests, each answered twice, family " << family;
        }
    }
}

// A name with only an IPv6 address is pinged over ICMPv6; a name with both
// over ICMP. Told apart in a network where only ICMP echo is ignored, with
// the names in a private /etc/hosts (a mount namespace of its own).
TEST_F(Ping, NameWithOnlyAnIPv6AddressIsPingedOverIcmpv6) {
    if (ping_socket_kind6() == PING_SOCKET_NONE) GTEST_SKIP() << "no ICMPv6 socket can be opened";
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a fork with threads";
#endif
    ping_stop();
    char hosts[] = "/tmp/trevalo-ping-hosts-XXXXXX";
    int fd = mkstemp(hosts);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(write_file(hosts, "::1 six-only.trevalo.test\n127.0.0.1 both.trevalo.test\n::1 both.trevalo.test\n"));
    int got = in_own_network([&hosts] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return 207;
        if (!write_file("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) return 203;
        if (!ping_start() || ping_socket_kind6() == PING_SOCKET_NONE) return 205;
        int six = ping_host("six-only.trevalo.test", 2, 1, nullptr, nullptr);
        int both = ping_host("both.trevalo.test", 2, 1, nullptr, nullptr);
        ping_stop();
        return six < 0 || both < 0 ? 206 : six * 10 + both;
    });
    unlink(hosts);
    if (got == 201 || got == 207) GTEST_SKIP() << "no network or mount namespace can be made here";
    EXPECT_EQ(got, 20) << "tens: replies of the IPv6-only name; ones: of the name with an IPv4 address";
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

// 1,000 loopback targets (127.3.0.1 onwards) pinged at once from a pool of
// 64 threads, one or two requests each: the number of pings that did not
// get exactly their own replies with the loopback TTL. A reply credited to
// the wrong caller leaves another caller short or over.
int burst_failures() {
    constexpr int kTargets = 1000;
    const int ttl_wanted = default_ttl();
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 64; ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < kTargets; i = next++) {
                std::string host = "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                const int count = 1 + i % 2;
                ping_result r = ping(host.c_str(), count, 2);
                if (r.replies != count || r.ttl != ttl_wanted) ++failures;
            }
        });
    }
    for (auto& t : pool) t.join();
    return failures.load();
}

TEST_F(Ping, ThousandConcurrentPingsEachGetExactlyTheirOwnReplies) {
    EXPECT_EQ(burst_failures(), 0) << "socket kind " << ping_socket_kind();
#ifndef __SANITIZE_THREAD__
    // The datagram socket, where the kernel rewrites every identifier and
    // only the payload tells the requests apart, in a network of its own
    // that admits ICMP datagram sockets for every group.
    ping_stop();
    int got = in_own_network([] {
        if (!write_file("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) return 203;
        ping_force_socket_kind(PING_SOCKET_DGRAM);
        if (!ping_start() || ping_socket_kind() != PING_SOCKET_DGRAM) return 205;
        int failures = burst_failures();
        ping_stop();
        return std::min(failures, 199);
    });
    if (got == 201 || got == 203) GTEST_SKIP() << "no network namespace with datagram ICMP sockets here";
    EXPECT_EQ(got, 0) << "datagram socket";
#endif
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
