// The ping worker and the blocking ping call.
//
// The worker makes one pass every 10 ms under the "ping" lock: it sends the
// echo requests that are due, then reads every datagram waiting on its ICMP
// and ICMPv6 sockets and credits each echo reply to the request whose
// identifier it carries, once: the identifier is retired with its first
// reply. Requests to IPv4 and IPv6 hosts follow the same rules.
#include "ping/ping.h"
#include "ping/ping_internal.h"
#include "lib/lib.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {

constexpr int kLockMs = 1000;
constexpr int kMaxReadsPerPass = 65536;  // bounds one pass under a flood

std::atomic<lib_mutex*> g_lock{nullptr};
ping_request* g_list = nullptr;  // newest first; guarded by g_lock; slots never freed
std::atomic<int> g_stop{-1};     // 0 running, 1 asked to stop, -1 stopped
std::atomic<int> g_kind{PING_SOCKET_NONE};   // of the ICMP socket
std::atomic<int> g_kind6{PING_SOCKET_NONE};  // of the ICMPv6 socket
std::atomic<int> g_forced_kind{0};
int g_fd = -1;              // the worker's ICMP socket; set before it starts
int g_fd6 = -1;             // its ICMPv6 socket
uint16_t g_send_counter = 0;  // worker only
uint32_t g_tag = 0;           // this process's payload tag; set before the worker starts

int64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void send_echo(ping_request* r) {
    uint16_t id = static_cast<uint16_t>(static_cast<unsigned>(getpid()) + g_send_counter);
    const int family = r->target.ss_family;
    uint8_t packet[kEchoSize];
    ping_build_echo(packet, id, static_cast<uint16_t>(r->remaining), g_tag, family);
    r->echo_id = id;
    r->sent_at = tick_ms();
    r->sent_ns = wall_ns();
    // A failed send is not noticed: the request simply gets no reply.
    sendto(family == AF_INET6 ? g_fd6 : g_fd, packet, kEchoSize, 0, reinterpret_cast<const sockaddr*>(&r->target),
           r->target_len);
    --r->remaining;
    ++g_send_counter;
}

bool from_target(const ping_request* r, const ping_reply& reply) {
    if (reply.family != r->target.ss_family) return false;
    if (reply.family == AF_INET6)
        return memcmp(reply.from, &reinterpret_cast<const sockaddr_in6*>(&r->target)->sin6_addr, 16) == 0;
    return memcmp(reply.from, &reinterpret_cast<const sockaddr_in*>(&r->target)->sin_addr, 4) == 0;
}

bool matches(const ping_request* r, const ping_reply& reply, int kind) {
    if (!r->in_use || r->done) return false;
    if (!from_target(r, reply)) return false;
    // The datagram socket carries the kernel's identifier in the header;
    // the copy in the payload is ours in both kinds.
    if (kind == PING_SOCKET_RAW && reply.id != r->echo_id) return false;
    return reply.payload_id == r->echo_id && reply.tag == g_tag;
}

void credit(ping_request* r, const ping_reply& reply) {
    // One reply per request: the identifier is retired, so a duplicate of
    // this reply (read in the same pass or a later one) matches nothing and
    // cannot stand in for the reply of a request that was lost.
    r->echo_id = -1;
    if (r->remaining > 0)
        r->countdown = r->interval;  // next request goes out in the next pass
    else
        r->done = 1;
    int64_t rtt_ns = reply.stamped ? reply.stamp_ns - r->sent_ns : -1;
    if (rtt_ns < 0) rtt_ns = (tick_ms() - r->sent_at) * 1000000;  // no stamp, or the wall clock moved
    r->rtt_sum_us += static_cast<uint64_t>(rtt_ns / 1000);
    r->ttl_sum += static_cast<unsigned>(reply.ttl);
    ++r->replies;
}

void receive_waiting(int fd, int family, int kind) {
    if (fd < 0) return;
    ping_reply reply;
    for (int i = 0; i < kMaxReadsPerPass; ++i) {
        int got = ping_socket_recv(fd, family, kind, &reply);
        if (got < 0) return;
        if (got == 0) continue;  // not an echo reply
        for (ping_request* r = g_list; r; r = r->next)
            if (matches(r, reply, kind)) credit(r, reply);
    }
}

void pass(int kind, int kind6) {
    mutex_guard guard(g_lock.load(), kLockMs, __FILE__, __LINE__);
    if (!guard) return;
    for (ping_request* r = g_list; r; r = r->next) {
        if (!r->in_use) continue;
        if (r->countdown == r->interval && r->remaining > 0) send_echo(r);
        if (r->countdown != 0) {
            --r->countdown;
            if (r->countdown <= 0) {
                r->countdown = 0;
                if (r->remaining > 0) r->countdown = r->interval;
            }
        }
    }
    receive_waiting(g_fd, AF_INET, kind);
    receive_waiting(g_fd6, AF_INET6, kind6);
}

void ping_worker(void*) {
    const int kind = g_kind.load();
    const int kind6 = g_kind6.load();
    while (g_stop.load() == 0) {
        pass(kind, kind6);
        sleep_ms(10);
    }
    if (g_fd >= 0) close(g_fd);
    if (g_fd6 >= 0) close(g_fd6);
    g_fd = g_fd6 = -1;
    g_kind.store(PING_SOCKET_NONE);
    g_kind6.store(PING_SOCKET_NONE);
    g_stop.store(-1);
}

// The address to ping: the host's first IPv4 address, or its first IPv6
// one when it has none. An IPv6 address may come in brackets ("[::1]").
bool resolve(const char* host, sockaddr_storage* out, socklen_t* len) {
    if (!host || !*host) return false;
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_RAW;  // one entry per address
    addrinfo* res = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    const addrinfo* pick = nullptr;
    for (const addrinfo* ai = res; ai && !(pick && pick->ai_family == AF_INET); ai = ai->ai_next) {
        if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (ai->ai_family == AF_INET || (ai->ai_family == AF_INET6 && !pick)) pick = ai;
    }
    if (pick) {
        *out = sockaddr_storage{};
        memcpy(out, pick->ai_addr, pick->ai_addrlen);
        *len = pick->ai_addrlen;
        // Port 0: ICMP has none, and a raw IPv6 socket takes the port field
        // for the protocol.
        if (pick->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(out)->sin6_port = 0;
        else
            reinterpret_cast<sockaddr_in*>(out)->sin_port = 0;
    }
    freeaddrinfo(res);
    return pick != nullptr;
}

// The slot for a new ping, reused when one is free; under the lock.
ping_request* take_slot() {
    ping_request* r = g_list;
    while (r && r->in_use) r = r->next;
    if (!r) {
        r = new ping_request;
        r->next = g_list;
        g_list = r;
    }
    ping_request* next = r->next;
    *r = ping_request{};
    r->next = next;
    return r;
}

}  // namespace

bool ping_start() {
    if (!g_lock.load()) g_lock.store(MUTEX_NEW("ping"));
    if (!g_lock.load()) return false;
    if (g_stop.load() != -1) return true;
    if (!g_tag) g_tag = std::random_device{}() | 1;
    int forced = g_forced_kind.load();
    int kind = PING_SOCKET_NONE, kind6 = PING_SOCKET_NONE;
    int fd = forced < 0 ? -1 : ping_socket_open(AF_INET, forced, &kind);
    int fd6 = forced < 0 ? -1 : ping_socket_open(AF_INET6, forced, &kind6);
    if (fd < 0 && fd6 < 0) return true;  // the worker would end at once; ping_host then returns -1
    g_fd = fd;
    g_fd6 = fd6;
    g_kind.store(kind);
    g_kind6.store(kind6);
    g_stop.store(0);
    thread_holder* holder = thread_start(ping_worker, nullptr);
    if (!holder) {
        if (fd >= 0) close(fd);
        if (fd6 >= 0) close(fd6);
        g_fd = g_fd6 = -1;
        g_kind.store(PING_SOCKET_NONE);
        g_kind6.store(PING_SOCKET_NONE);
        g_stop.store(-1);
        return false;
    }
    thread_forget(&holder);
    return true;
}

void ping_stop() {
    int running = 0;
    if (!g_stop.compare_exchange_strong(running, 1)) return;
    while (g_stop.load() != -1) sleep_ms(10);
}

int ping_socket_kind() { return g_kind.load(); }

int ping_socket_kind6() { return g_kind6.load(); }

int ping_host(const char* host, int count, int timeout_s, int* avg_ttl, int* avg_rtt_ms, int* avg_rtt_us) {
    if (avg_ttl) *avg_ttl = 0;
    if (avg_rtt_ms) *avg_rtt_ms = 0;
    if (avg_rtt_us) *avg_rtt_us = 0;
    sockaddr_storage target{};
    socklen_t target_len = 0;
    if (!resolve(host, &target, &target_len)) return -1;
    lib_mutex* lock = g_lock.load();
    if (!lock) return -1;
    if (count <= 0) return 0;  // no request asked for, none sent

    // At least one pass per request; the product stays within int.
    const int interval = std::clamp(timeout_s, 0, 1000000) * 100;
    ping_request* r = nullptr;
    {
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (!guard) return -1;
        if (g_stop.load() != 0) return -1;  // no worker: nobody would ever answer
        // No socket of the host's family: no request could be sent.
        if ((target.ss_family == AF_INET6 ? g_kind6 : g_kind).load() == PING_SOCKET_NONE) return -1;
        r = take_slot();
        r->in_use = 1;
        r->remaining = count;
        r->interval = std::max(interval, 1);
        r->countdown = r->interval;
        r->target = target;
        r->target_len = target_len;
    }

    const int poll_ms = count > 100 ? 1000 : count * 10;
    for (;;) {
        sleep_ms(poll_ms);
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (!guard) continue;  // not over yet, as far as we can tell
        if (r->done && r->countdown != 0) break;        // the last reply arrived in time
        if (r->remaining <= 0 && r->countdown == 0) break;  // the wait after the last request ran out
        if (g_stop.load() != 0) break;                    // worker stopped: what arrived is all
    }

    // The slot must be read and freed under the lock; holders keep it for
    // one pass or a few field reads, so this wait ends.
    for (;;) {
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (!guard) continue;
        // Whether the final reply came or not, the replies that did arrive count.
        int replies = r->replies;
        if (replies > 0) {
            if (avg_ttl) *avg_ttl = static_cast<int>(r->ttl_sum / static_cast<unsigned>(replies));
            uint64_t us = r->rtt_sum_us / static_cast<uint64_t>(replies);
            if (avg_rtt_ms) *avg_rtt_ms = static_cast<int>(us / 1000);
            if (avg_rtt_us) *avg_rtt_us = static_cast<int>(std::min<uint64_t>(us, 2147483647));
        }
        r->in_use = 0;
        return replies;
    }
}

void ping_force_socket_kind(int kind) { g_forced_kind.store(kind); }

int ping_slot_count() {
    mutex_guard guard(g_lock.load(), kLockMs, __FILE__, __LINE__);
    int n = 0;
    for (ping_request* r = g_list; r; r = r->next) ++n;
    return n;
}
