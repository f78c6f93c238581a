// Shared by the channel's sources only.
#pragma once

#include "channel/channel.h"

#include <sys/socket.h>

#include <vector>

// The hooks in force; never null (the defaults discard).
tcp_message_hook tcp_warn_hook();
tcp_message_hook tcp_debug_hook();

// Whole seconds of a monotonic clock: elapsed times are counted in seconds,
// and a change of the time of day must not stretch or cut a wait.
long tcp_seconds();
// Milliseconds of the same monotonic clock.
long long tcp_millis();

// Records errno as the channel's last error.
void tcp_record_errno(tcp_channel* ch);
// Puts ch's socket in blocking (1) or non-blocking (0) mode unless it is in
// that mode already; false when ch has no socket or the switch failed.
bool channel_mode(tcp_channel* ch, int blocking);

// Sets the failure detail, printf-style.
void tcp_set_detail(tcp_channel* ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The system's text for err (errno value, or negative getaddrinfo code).
void tcp_errno_text(int err, char* buf, size_t size);

// The TLS session's side of reads and writes (tcplib_tls.cpp). Both work on
// the non-blocking socket and set the last error as recv and send would:
// EAGAIN when the session must wait for the socket (tcp_tls_wait_events
// says for what), 0 after data or an orderly close, another errno value
// when the connection failed.
int tcp_tls_read(tcp_channel* ch, char* dst, int room);
int tcp_tls_write(tcp_channel* ch, const char* data, int count);
// True when a read would not wait: the session holds decrypted bytes, or
// the peer's close_notify came (the socket itself may stay silent after it).
bool tcp_tls_readable(const tcp_channel* ch);
// The poll events the session's last would-block read or write waits for;
// fallback when the session waits for nothing in particular.
short tcp_tls_wait_events(const tcp_channel* ch, short fallback);
// Sends close_notify without waiting and frees the session; harmless without one.
void tcp_tls_close(tcp_channel* ch);

// One address of a host, with the port to connect to already in it.
struct tcp_address {
    sockaddr_storage sa{};
    socklen_t len = 0;
};

// Time from the start of one connection attempt to the start of the next
// while the first has not answered (RFC 8305's connection attempt delay).
constexpr int kConnectStaggerMs = 250;

// Connects to the first of addrs that accepts, trying them in order as
// tcp_open describes; the connected socket (blocking), or -1 with the
// channel's last error set. host_as_given and local_addr are for the
// messages and the optional bind.
int tcp_connect_addresses(tcp_channel* ch, const std::vector<tcp_address>& addrs, const char* host_as_given,
                          int port, const char* local_addr);
