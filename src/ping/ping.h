// ICMP ping service: one background worker with one ICMP socket serves every
// ping of the program; callers block in ping_host until their ping is over.
#pragma once

// Which socket the worker uses.
enum ping_socket_kind_t {
    PING_SOCKET_NONE = 0,   // none could be opened: ping_host returns -1
    PING_SOCKET_RAW = 1,    // raw ICMP socket (root or CAP_NET_RAW)
    PING_SOCKET_DGRAM = 2,  // unprivileged ICMP datagram socket (net.ipv4.ping_group_range)
};

// Creates the "ping" lock, opens the socket and starts the worker. True when
// the lock exists and the worker was started, or had no socket to run with
// (see ping_socket_kind). A second call while running does nothing. Call
// before any ping_host, from one thread.
bool ping_start();
// Asks the worker to stop and waits (10 ms sleeps) until it has ended its
// current pass. Returns at once when no worker runs.
void ping_stop();
// The socket kind the running worker uses; PING_SOCKET_NONE when stopped.
int ping_socket_kind();

// Sends count echo requests to host (name or dotted address; its first IPv4
// address), waiting timeout_s seconds for each reply, and blocks until the
// ping is over. Returns the number of replies that arrived (0..count), or -1
// when the host cannot be resolved, the "ping" lock cannot be had within
// 1000 ms, or no worker runs. The averages of the replies (0 without any) go
// to the non-null outputs: time-to-live, round-trip time in whole ms and in
// whole microseconds. Any thread; takes the "ping" lock for short steps.
int ping_host(const char* host, int count, int timeout_s, int* avg_ttl, int* avg_rtt_ms,
              int* avg_rtt_us = nullptr);
