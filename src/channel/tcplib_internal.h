// Shared by the channel's sources only.
#pragma once

#include "channel/channel.h"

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

// Sets the failure detail, printf-style.
void tcp_set_detail(tcp_channel* ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The system's text for err (errno value, or negative getaddrinfo code).
void tcp_errno_text(int err, char* buf, size_t size);
