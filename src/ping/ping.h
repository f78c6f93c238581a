// ICMP ping service: one background worker with one ICMP socket and one
// ICMPv6 socket serves every ping of the program; callers block in
// ping_host until their ping is over. A caller sends its first echo request
// itself and reads the replies already waiting, so that a burst of pings to
// near hosts does not queue behind the worker; the worker sends the later
// requests, reads the replies nobody read and ends the waits that run out.
#pragma once

// Which socket the worker uses.
enum ping_socket_kind_t {
    PING_SOCKET_NONE = 0,   // none could be opened: ping_host returns -1
    PING_SOCKET_RAW = 1,    // raw ICMP socket (root or CAP_NET_RAW)
    PING_SOCKET_DGRAM = 2,  // unprivileged ICMP datagram socket (net.ipv4.ping_group_range)
};

// Creates the "ping" lock, opens the sockets and starts the worker. True
// when the lock exists and the worker was started, or had no socket to run
// with (see ping_socket_kind and ping_socket_kind6). A second call while running does nothing. Call
// before any ping_host, from one thread.
bool ping_start();
// Asks the worker to stop and waits (10 ms sleeps) until it has ended its
// current pass. Returns at once when no worker runs.
void ping_stop();
// The socket kind the running worker uses for ICMPv4; PING_SOCKET_NONE when
// stopped or when it has none.
int ping_socket_kind();
// The same for ICMPv6: the worker pings IPv6 hosts on a socket of its own.
int ping_socket_kind6();

// Sends count echo requests to host (a name, an IPv4 address, or an IPv6
// address bare or in brackets), waiting timeout_s seconds for each reply,
// and blocks until the ping is over. A name's first IPv4 address is pinged,
// or its first IPv6 address when it has no IPv4 one. Returns the number of
// replies that arrived (0..count), or -1 when the host cannot be resolved,
// the "ping" lock cannot be had within 1000 ms, or no worker runs with a
// socket of the host's family. The averages of the replies (0 without any) go
// to the non-null outputs: time-to-live, round-trip time in whole ms and in
// whole microseconds. Any thread; takes the "ping" lock for short steps.
int ping_host(const char* host, int count, int timeout_s, int* avg_ttl, int* avg_rtt_ms,
              int* avg_rtt_us = nullptr);
