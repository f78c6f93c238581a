// Shared by the ping sources and their tests only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/lib.h"

constexpr int kEchoSize = 45;  // bytes of ICMP message sent

// One ping in progress, or a free slot kept for the next one. Guarded by the
// "ping" lock, but for `finished`, which the caller waits on.
struct ping_request {
    int in_use = 0;       // 1 while a caller owns the slot
    int remaining = 0;    // echo requests still to send
    int replies = 0;      // replies matched so far
    int wait_ms = 0;      // how long each request waits for its reply
    sockaddr_storage target{};  // AF_INET or AF_INET6, port 0
    socklen_t target_len = 0;
    ping_request* next = nullptr;  // every slot ever made, newest first
    // Of the latest send: monotonic ms, and wall-clock ns against the
    // kernel's receive stamp. Atomic: a caller stamps its first request
    // outside the lock.
    std::atomic<int64_t> sent_at{0};
    std::atomic<int64_t> sent_ns{0};
    uint64_t rtt_sum_us = 0;  // round-trip times of the matched replies, microseconds
    unsigned ttl_sum = 0;     // time-to-live values of the matched replies
    int echo_id = -1;         // identifier awaiting its reply (16 bits); -1 when none is awaited
    int awaiting = 0;         // 1 from a send until its reply came or its wait ran out
    uint32_t timer_gen = 0;   // tells the slot's current timer from stale ones; kept across reuse
    std::atomic<int> finished{0};  // 1 once the worker is done with the ping; the caller waits on it
};

// RFC 1071 Internet checksum over len bytes, words read in machine order;
// store it with memcpy.
uint16_t ping_checksum(const uint8_t* data, size_t len);

// Builds the 45-byte echo request: type 8 (ICMPv4) or 128 (ICMPv6, family
// AF_INET6), code 0, identifier and sequence low byte first. An ICMPv4
// request is checksummed here; the system fills in an ICMPv6 checksum,
// which covers the addresses too. The payload carries tag and the
// identifier so that replies can be matched where the kernel rewrites the
// identifier, and replies to another program's requests are never taken
// for ours.
void ping_build_echo(uint8_t out[kEchoSize], uint16_t id, uint16_t seq, uint32_t tag, int family = AF_INET);

// One echo reply as read from the socket.
struct ping_reply {
    int family = 0;          // AF_INET or AF_INET6
    uint8_t from[16] = {};   // sender's address: 4 bytes for IPv4, 16 for IPv6
    int ttl = 0;             // time-to-live, or the IPv6 hop limit
    uint16_t id = 0;          // identifier in the ICMP header
    uint16_t payload_id = 0;  // identifier copy in the payload
    uint32_t tag = 0;         // payload tag
    bool stamped = false;     // stamp_ns holds the kernel's receive time
    int64_t stamp_ns = 0;     // wall clock, ns
};

// Opens a non-blocking ICMP (family AF_INET) or ICMPv6 (AF_INET6) socket of
// the kind wanted (PING_SOCKET_RAW or _DGRAM, or 0 for raw and then
// datagram); the descriptor, or -1. *kind gets the kind opened.
int ping_socket_open(int family, int want, int* kind);
// Buffers for reading a batch of datagrams (about 60 KB: kept off the stack);
// one reader at a time. Null when out of memory.
struct ping_recv_area;
ping_recv_area* ping_recv_area_new();
void ping_recv_area_free(ping_recv_area* area);
// The most datagrams one ping_socket_recv_many call reads.
constexpr int kRecvBatch = 64;
// Reads up to max (at most kRecvBatch) waiting datagrams from a socket of
// that family and kind in one call. Returns how many were read (0 when none
// was waiting); the echo replies among them go to the front of out, their
// number to *replies.
int ping_socket_recv_many(ping_recv_area& area, int fd, int family, int kind, ping_reply* out, int max,
                          int* replies);

// Tests only: forces the socket kind of the next ping_start (0 any,
// PING_SOCKET_RAW, PING_SOCKET_DGRAM, or -1 to open none).
void ping_force_socket_kind(int kind);
// How long a step waits for the "ping" lock, which guards the request list
// and the timers.
constexpr int kPingLockMs = 1000;
// Tests only: number of slots in the request list, read under that lock
// however long it takes.
int ping_slot_count();
// Tests only: that lock; null before the first ping_start.
lib_mutex* ping_lock();
