// The ping worker and the blocking ping call.
//
// A caller registers its ping under the "ping" lock (a few field writes),
// sends the first echo request itself outside the lock, and then, when the
// lock is free, reads the replies already waiting: a near host has answered
// by then, and the caller returns without ever sleeping. Otherwise it sleeps
// on its request's finished word until whoever reads its last reply, or the
// worker when the last wait runs out, marks the ping finished; only that
// caller is woken.
//
// Every reply read is credited to the request awaiting the identifier it
// carries, found through a table indexed by identifier, once: the
// identifier is retired with its first reply, and one still awaited is
// never handed out again. The worker sleeps in poll() on its sockets and an
// event descriptor until a reply nobody read, a timer (a wait that runs
// out, a next request of a ping that is due) or an earlier timer set by a
// caller. It sends the due requests a bounded number per round, reading the
// replies in between, so that a burst cannot overflow the socket's receive
// buffer. Requests to IPv4 and IPv6 hosts follow the same rules.
#include "ping/ping.h"
#include "ping/ping_internal.h"
#include "lib/lib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kLockMs = kPingLockMs;
// Between a reply (or a wait that ran out) and the next request of the same
// ping, and the shortest wait for a reply.
constexpr int kGapMs = 10;
constexpr int kSendsPerRound = 256;        // then the replies are read
constexpr int kMaxReadsPerRound = 65536;   // bounds one round under a flood
constexpr int kIdleWaitMs = 1000;          // longest sleep without a timer due
constexpr int kIds = 65536;                // 16-bit identifiers
constexpr int kGatherMs = 1;               // see ping_worker

// A moment at which a request's wait runs out or its next request is due.
// Stale once the request's timer_gen moved on.
struct ping_timer {
    int64_t when;
    ping_request* r;
    uint32_t gen;
    bool operator>(const ping_timer& o) const { return when > o.when; }
};

std::atomic<lib_mutex*> g_lock{nullptr};
std::atomic<int> g_stop{-1};     // 0 running, 1 asked to stop, -1 stopped
std::atomic<int> g_kind{PING_SOCKET_NONE};   // of the ICMP socket
std::atomic<int> g_kind6{PING_SOCKET_NONE};  // of the ICMPv6 socket
std::atomic<int> g_forced_kind{0};
std::atomic<int> g_wake_fd{-1};  // event descriptor that wakes the worker; made once, never closed
int g_fd = -1;              // the worker's ICMP socket; set before it starts
int g_fd6 = -1;             // its ICMPv6 socket
uint16_t g_send_counter = 0;  // guarded by g_lock
unsigned g_pid = 0;           // set before the worker starts
// Callers between registering a request and sending it outside the lock;
// the worker closes its sockets only once none is left.
std::atomic<int> g_senders{0};
uint32_t g_tag = 0;           // this process's payload tag; set before the worker starts

// Guarded by g_lock. The containers are made once and never destroyed: a
// worker that was never stopped may still use them while the program exits.
ping_request* g_list = nullptr;         // every slot, newest first; slots are never freed
std::vector<ping_request*>& g_free = *new std::vector<ping_request*>;  // slots not in use
size_t g_slots = 0;                     // in g_list
std::vector<ping_request*>& g_due = *new std::vector<ping_request*>;   // requests to send now, oldest from g_due_head on
size_t g_due_head = 0;
std::vector<ping_timer>& g_timers = *new std::vector<ping_timer>;      // min-heap on when
ping_request* g_by_id[kIds];            // the request awaiting a reply with that identifier
int g_active = 0;                       // pings not finished
int64_t g_worker_wakes_at = 0;          // when the worker, between rounds, runs its next one
bool g_wake_needed = false;             // a timer came due before that: the lock holder wakes the worker
ping_recv_area* g_area = nullptr;       // read buffers of the lock holder; made once

int64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A caller sleeps on its request's finished word until the worker sets it;
// the wake reaches that caller alone and, unlike a spinning wait, costs
// nothing while thousands of callers wait at once.

void wait_finished(std::atomic<int>& word) {
    while (word.load(std::memory_order_acquire) == 0) word.wait(0, std::memory_order_acquire);
}

void wake_finished(std::atomic<int>& word) { word.notify_one(); }

void wake_worker() {
    int fd = g_wake_fd.load();
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // Full counter or no descriptor: the worker wakes by its own timer.
    }
}

void set_timer(ping_request* r, int64_t when) {
    ++r->timer_gen;
    g_timers.push_back(ping_timer{when, r, r->timer_gen});
    std::push_heap(g_timers.begin(), g_timers.end(), std::greater<>{});
    if (when < g_worker_wakes_at) {
        g_worker_wakes_at = when;
        g_wake_needed = true;
    }
}

// Stale timers (of pings answered long before their wait ran out) are
// dropped once they far outnumber the live ones, so long waits cannot make
// the heap grow without bound.
void prune_timers() {
    if (g_timers.size() < 4096 || g_timers.size() < 4 * static_cast<size_t>(g_active)) return;
    std::erase_if(g_timers, [](const ping_timer& t) { return !t.r->in_use || t.gen != t.r->timer_gen; });
    std::make_heap(g_timers.begin(), g_timers.end(), std::greater<>{});
}

void retire_id(ping_request* r) {
    r->awaiting = 0;
    if (r->echo_id >= 0 && g_by_id[r->echo_id] == r) g_by_id[r->echo_id] = nullptr;
    r->echo_id = -1;
}

// The worker is done with r: its caller may read it. The caller is woken
// after the lock is released (see finished_now).
void finish(ping_request* r, std::vector<ping_request*>& finished_now) {
    ++r->timer_gen;  // its pending timer, if any, is stale now
    retire_id(r);
    r->remaining = 0;
    --g_active;
    r->finished.store(1, std::memory_order_release);
    finished_now.push_back(r);
}

// After a reply or a wait that ran out: the next request one gap later, or
// the end of the ping.
void request_over(ping_request* r, int64_t now, std::vector<ping_request*>& finished_now) {
    retire_id(r);
    if (r->remaining > 0)
        set_timer(r, now + kGapMs);
    else
        finish(r, finished_now);
}

// Registers r's next request and builds it in packet; under the lock. The
// socket to send it on (see transmit), or -1 when none can go out: the
// request then simply gets no reply.
int prepare_echo(ping_request* r, uint8_t packet[kEchoSize]) {
    // A free identifier: one still awaited is never handed out again, so a
    // late reply can only ever match its own request.
    int id = -1;
    for (int tries = 0; tries < kIds && id < 0; ++tries) {
        auto candidate = static_cast<uint16_t>(g_pid + g_send_counter);
        ++g_send_counter;
        if (!g_by_id[candidate]) id = candidate;
    }
    const int family = r->target.ss_family;
    r->sent_at.store(tick_ms(), std::memory_order_relaxed);
    r->sent_ns.store(wall_ns(), std::memory_order_relaxed);
    r->echo_id = id;
    r->awaiting = 1;
    --r->remaining;
    set_timer(r, r->sent_at.load(std::memory_order_relaxed) + r->wait_ms);
    if (id < 0) return -1;
    g_by_id[id] = r;
    ping_build_echo(packet, static_cast<uint16_t>(id), static_cast<uint16_t>(r->remaining + 1), g_tag, family);
    return family == AF_INET6 ? g_fd6 : g_fd;
}

// Sends a request that prepare_echo built; with or without the lock. The
// send times are taken again right before the send, so that a wait between
// the two steps never counts as round trip. A failed send is not noticed:
// the request simply gets no reply.
void transmit(ping_request* r, int fd, const uint8_t packet[kEchoSize]) {
    if (fd < 0) return;
    r->sent_at.store(tick_ms(), std::memory_order_relaxed);
    r->sent_ns.store(wall_ns(), std::memory_order_relaxed);
    sendto(fd, packet, kEchoSize, 0, reinterpret_cast<const sockaddr*>(&r->target), r->target_len);
}

void send_echo(ping_request* r) {
    uint8_t packet[kEchoSize];
    transmit(r, prepare_echo(r, packet), packet);
}

bool from_target(const ping_request* r, const ping_reply& reply) {
    if (reply.family != r->target.ss_family) return false;
    if (reply.family == AF_INET6)
        return memcmp(reply.from, &reinterpret_cast<const sockaddr_in6*>(&r->target)->sin6_addr, 16) == 0;
    return memcmp(reply.from, &reinterpret_cast<const sockaddr_in*>(&r->target)->sin_addr, 4) == 0;
}

// The request a reply answers, or null. The datagram socket carries the
// kernel's identifier in the header; the copy in the payload is ours in
// both kinds.
ping_request* match(const ping_reply& reply, int kind) {
    if (reply.tag != g_tag) return nullptr;
    ping_request* r = g_by_id[reply.payload_id];
    if (!r || !r->in_use || r->echo_id != reply.payload_id) return nullptr;
    if (kind == PING_SOCKET_RAW && reply.id != r->echo_id) return nullptr;
    return from_target(r, reply) ? r : nullptr;
}

void credit(ping_request* r, const ping_reply& reply, std::vector<ping_request*>& finished_now) {
    int64_t rtt_ns = reply.stamped ? reply.stamp_ns - r->sent_ns.load(std::memory_order_relaxed) : -1;
    if (rtt_ns < 0) rtt_ns = (tick_ms() - r->sent_at.load(std::memory_order_relaxed)) * 1000000;  // no stamp, or the wall clock moved
    r->rtt_sum_us += static_cast<uint64_t>(rtt_ns / 1000);
    r->ttl_sum += static_cast<unsigned>(reply.ttl);
    ++r->replies;
    // One reply per request: the identifier is retired, so a duplicate of
    // this reply (read in the same round or a later one) matches nothing and
    // cannot stand in for the reply of a request that was lost.
    request_over(r, tick_ms(), finished_now);
}

void receive_waiting(int fd, int family, int kind, std::vector<ping_request*>& finished_now, int max_reads) {
    if (fd < 0 || !g_area) return;
    ping_reply replies[kRecvBatch];
    for (int read = 0; read < max_reads;) {
        int echoes = 0;
        int got = ping_socket_recv_many(*g_area, fd, family, kind, replies, kRecvBatch, &echoes);
        if (got <= 0) return;
        read += got;
        for (int i = 0; i < echoes; ++i)
            if (ping_request* r = match(replies[i], kind)) credit(r, replies[i], finished_now);
        if (got < kRecvBatch) return;  // the socket is drained
    }
}

// Reads the datagrams waiting on either socket, up to max_reads from each;
// under the lock.
void receive_all(std::vector<ping_request*>& finished_now, int max_reads = kMaxReadsPerRound) {
    receive_waiting(g_fd, AF_INET, g_kind.load(), finished_now, max_reads);
    receive_waiting(g_fd6, AF_INET6, g_kind6.load(), finished_now, max_reads);
}

// One round of the worker; the milliseconds it may sleep before the next.
int round(std::vector<ping_request*>& finished_now) {
    mutex_guard guard(g_lock.load(), kLockMs, __FILE__, __LINE__);
    if (!guard) return kGapMs;
    g_worker_wakes_at = 0;  // running: no caller needs to wake it
    receive_all(finished_now);

    const int64_t now = tick_ms();
    while (!g_timers.empty() && g_timers.front().when <= now) {
        ping_timer t = g_timers.front();
        std::pop_heap(g_timers.begin(), g_timers.end(), std::greater<>{});
        g_timers.pop_back();
        ping_request* r = t.r;
        if (!r->in_use || t.gen != r->timer_gen) continue;  // stale
        if (r->awaiting) {
            // The wait counts from the send itself, which a caller may have
            // made a little after registering the request.
            const int64_t due = r->sent_at.load(std::memory_order_relaxed) + r->wait_ms;
            if (due > now)
                set_timer(r, due);
            else
                request_over(r, now, finished_now);  // the wait for the reply ran out
        } else
            g_due.push_back(r);  // its next request is due
    }
    prune_timers();

    int sent = 0;
    for (; g_due_head < g_due.size() && sent < kSendsPerRound; ++g_due_head, ++sent) send_echo(g_due[g_due_head]);
    if (g_due_head == g_due.size()) {
        g_due.clear();
        g_due_head = 0;
    }
    // Loopback and near hosts answer at once: read before sending more.
    if (sent > 0) receive_all(finished_now);
    int wait = kIdleWaitMs;
    if (g_due_head < g_due.size())
        wait = 0;
    else if (!g_timers.empty())
        wait = static_cast<int>(std::clamp<int64_t>(g_timers.front().when - tick_ms(), 0, kIdleWaitMs));
    g_worker_wakes_at = tick_ms() + wait;
    g_wake_needed = false;
    return wait;
}

// Wakes the callers of the pings finished while the lock was held, but for
// self (a caller that already has its outcome).
void wake_callers(std::vector<ping_request*>& finished_now, const ping_request* self = nullptr) {
    for (ping_request* r : finished_now)
        if (r != self) wake_finished(r->finished);
    finished_now.clear();
}

// On the way out: every ping still going is over with what arrived.
void finish_all() {
    std::vector<ping_request*> finished_now;
    for (;;) {
        mutex_guard guard(g_lock.load(), kLockMs, __FILE__, __LINE__);
        if (!guard) continue;
        for (ping_request* r = g_list; r; r = r->next)
            if (r->in_use && !r->finished.load(std::memory_order_relaxed)) finish(r, finished_now);
        g_due.clear();
        g_due_head = 0;
        g_timers.clear();
        std::fill(std::begin(g_by_id), std::end(g_by_id), nullptr);
        break;
    }
    wake_callers(finished_now);
}

void ping_worker(void*) {
    std::vector<ping_request*> finished_now;
    while (g_stop.load() == 0) {
        int wait = round(finished_now);
        wake_callers(finished_now);
        if (wait == 0) continue;
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {g_fd, g_fd6, g_wake_fd.load()})
            if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
        if (poll(fds, n, wait) <= 0) continue;
        uint64_t count;
        if (read(g_wake_fd.load(), &count, sizeof count) < 0 && g_stop.load() == 0) {
            // Woken by a reply alone. In a burst the callers read most
            // replies themselves as they send: a short pause lets the rest
            // gather, so the worker does not wake once per reply. Round
            // trips come from the kernel's receive stamps, not from when
            // the reply is read.
            sleep_ms(kGatherMs);
        }
    }
    finish_all();
    // No caller registers a request once finish_all has run; the ones that
    // did may still be sending on the sockets.
    while (g_senders.load() != 0) sleep_ms(1);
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
    // A plain address needs no resolver: the same address the resolver
    // would return, without its cost on every ping of a burst.
    *out = sockaddr_storage{};
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    if (inet_pton(AF_INET, name.c_str(), &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        *len = sizeof(sockaddr_in);
        return true;
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET6, name.c_str(), &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        *len = sizeof(sockaddr_in6);
        return true;
    }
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
    ping_request* r = nullptr;
    if (!g_free.empty()) {
        r = g_free.back();
        g_free.pop_back();
    } else {
        r = new ping_request;
        r->next = g_list;
        g_list = r;
        // The slot's return to the free list then never allocates.
        if (++g_slots > g_free.capacity()) g_free.reserve(2 * g_slots);
    }
    ++r->timer_gen;  // no timer of the slot's earlier ping can fire for this one
    r->in_use = 1;
    r->remaining = r->replies = r->wait_ms = 0;
    r->target = sockaddr_storage{};
    r->target_len = 0;
    r->sent_at.store(0, std::memory_order_relaxed);
    r->sent_ns.store(0, std::memory_order_relaxed);
    r->rtt_sum_us = 0;
    r->ttl_sum = 0;
    r->echo_id = -1;
    r->awaiting = 0;
    r->finished.store(0, std::memory_order_relaxed);
    return r;
}

// The outcome of a finished ping, and its slot back on the free list;
// under the lock. Whether the final reply came or not, the replies that did
// arrive count.
int collect(ping_request* r, int* avg_ttl, int* avg_rtt_ms, int* avg_rtt_us) {
    int replies = r->replies;
    if (replies > 0) {
        if (avg_ttl) *avg_ttl = static_cast<int>(r->ttl_sum / static_cast<unsigned>(replies));
        uint64_t us = r->rtt_sum_us / static_cast<uint64_t>(replies);
        if (avg_rtt_ms) *avg_rtt_ms = static_cast<int>(us / 1000);
        if (avg_rtt_us) *avg_rtt_us = static_cast<int>(std::min<uint64_t>(us, 2147483647));
    }
    r->in_use = 0;
    g_free.push_back(r);
    return replies;
}

}  // namespace

bool ping_start() {
    if (!g_lock.load()) g_lock.store(MUTEX_NEW("ping"));
    if (!g_lock.load()) return false;
    if (g_stop.load() != -1) return true;
    if (g_wake_fd.load() < 0) g_wake_fd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    {
        mutex_guard guard(g_lock.load(), kLockMs, __FILE__, __LINE__);
        if (!guard) return false;
        if (!g_area) g_area = ping_recv_area_new();
        if (!g_area) return false;
    }
    g_pid = static_cast<unsigned>(getpid());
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
    wake_worker();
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

    // At least one gap per request; the product stays within int.
    const int wait_ms = std::max(std::clamp(timeout_s, 0, 1000000) * 1000, kGapMs);
    // Pings this caller's reads finished; their callers are woken once the
    // lock is released.
    thread_local std::vector<ping_request*> finished_now;
    ping_request* r = nullptr;
    int replies = -1;
    bool wake = false;
    uint8_t packet[kEchoSize];
    int fd = -1;
    {
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (!guard) return -1;
        if (g_stop.load() != 0) return -1;  // no worker: nobody would ever answer
        // No socket of the host's family: no request could be sent.
        if ((target.ss_family == AF_INET6 ? g_kind6 : g_kind).load() == PING_SOCKET_NONE) return -1;
        r = take_slot();
        r->remaining = count;
        r->wait_ms = wait_ms;
        r->target = target;
        r->target_len = target_len;
        ++g_active;
        fd = prepare_echo(r, packet);
        g_senders.fetch_add(1);
        wake = g_wake_needed;
        g_wake_needed = false;
    }
    if (wake) wake_worker();
    wake = false;
    // The first request goes out from here, outside the lock, which callers
    // hold only for short steps however many ping at once.
    transmit(r, fd, packet);
    g_senders.fetch_sub(1);
    // A near host has answered by now: when the lock is free, this caller
    // reads the waiting replies itself and is done without waiting for the
    // worker. When it is taken, its holder or the worker reads them.
    {
        mutex_guard guard(lock, 0, __FILE__, __LINE__);
        if (guard) {
            // Its own family's socket: the other one's replies are for others.
            if (target.ss_family == AF_INET6)
                receive_waiting(g_fd6, AF_INET6, g_kind6.load(), finished_now, kRecvBatch);
            else
                receive_waiting(g_fd, AF_INET, g_kind.load(), finished_now, kRecvBatch);
            if (r->finished.load(std::memory_order_relaxed)) replies = collect(r, avg_ttl, avg_rtt_ms, avg_rtt_us);
            wake = g_wake_needed;
            g_wake_needed = false;
        }
    }
    if (wake) wake_worker();
    wake_callers(finished_now, replies >= 0 ? r : nullptr);
    if (replies >= 0) return replies;

    // The worker or another caller finishes the ping: when its last reply
    // came or its last wait ran out, or when the worker stops.
    wait_finished(r->finished);

    // The slot is read and freed under the lock; holders keep it for one
    // round or a few field reads, so this wait ends.
    for (;;) {
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (guard) return collect(r, avg_ttl, avg_rtt_ms, avg_rtt_us);
    }
}

void ping_force_socket_kind(int kind) { g_forced_kind.store(kind); }

int ping_slot_count() {
    lib_mutex* lock = g_lock.load();
    if (!lock) return 0;  // no ping was ever registered
    // The list is read under the lock only; holders keep it for one round
    // or a few field reads, so waiting again ends.
    for (;;) {
        mutex_guard guard(lock, kLockMs, __FILE__, __LINE__);
        if (!guard) continue;
        int n = 0;
        for (ping_request* r = g_list; r; r = r->next) ++n;
        return n;
    }
}

lib_mutex* ping_lock() { return g_lock.load(); }
