// Timed reading, line assembly and writing on an open channel.
//
// The socket is non-blocking from its connection on: every wait is a poll
// with a time-out of its own, and no mode switch is paid per operation. On a TLS connection the receive and send
// go through the session, and the waits ask for what the session needs: a
// read may have to wait until the socket takes data, a write until it has
// some, and decrypted bytes the session holds count as readable. Waits use poll, which unlike select has no
// limit on descriptor numbers; POLLPRI plays the exception condition.
#include "channel/tcplib_internal.h"
#include "lib/lib.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr short kReadable = POLLIN | POLLERR | POLLHUP;

// poll on one socket; the number of ready descriptors (0 on time-out, -1 on
// failure) and the events seen.
int poll_one(int sk, short events, int timeout_ms, short* revents) {
    pollfd p{};
    p.fd = sk;
    p.events = events;
    int rc = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    *revents = rc > 0 ? p.revents : 0;
    return rc;
}

int socket_error(int sk) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sk, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

// One receive; the last error follows the attempt: set when it failed,
// cleared when it returned data or an orderly close.
int recv_once(tcp_channel* ch, char* dst, int room) {
    if (ch->tls) return tcp_tls_read(ch, dst, room);
    ssize_t r = recv(ch->sk, dst, static_cast<size_t>(room), 0);
    ch->last_error = r < 0 ? errno : 0;
    return static_cast<int>(r);
}

}  // namespace

bool tcp_check_open(tcp_channel* ch) {
    if (!ch || ch->sk == -1) return false;
    short ev = 0;
    if (poll_one(ch->sk, POLLIN | POLLPRI, 0, &ev) <= 0) return true;
    if (ev & kReadable) return true;
    if (ev & POLLPRI) {
        ch->last_error = socket_error(ch->sk);
        if (tcp_would_block(ch)) return true;
        char text[1001];
        tcp_errno_text(ch->last_error, text, sizeof text);
        lib_message(LIB_INFO, "tcp_check_open got except event on socket (%s)\n", text);
        tcp_socket_close(ch);
        return false;
    }
    return true;
}

bool tcp_wait_read(tcp_channel* ch, int timeout_ms) {
    if (!ch || ch->sk == -1) return true;
    if (tcp_tls_readable(ch)) return true;
    const short wanted = tcp_tls_wait_events(ch, POLLIN);
    for (int zero_exceptions = 0;;) {
        short ev = 0;
        if (poll_one(ch->sk, wanted | POLLPRI, timeout_ms, &ev) <= 0) return false;
        if (ev & (kReadable | wanted)) return true;
        if ((ev & POLLPRI) && zero_exceptions < 3 && socket_error(ch->sk) == 0) {
            tcp_warn_hook()("tcp: got except event with error value zero, so trying select again sk=%d\n", ch->sk);
            ++zero_exceptions;
            continue;
        }
        return true;
    }
}

int tcp_recv_timed(tcp_channel* ch, char* dst, int room, int timeout_ms) {
    if (!ch) return 0;
    ch->last_error = 0;
    if (ch->sk == -1) {
        tcp_set_detail(ch, "socket invalid");
        return 0;
    }
    channel_mode(ch, 0);
    int r = recv_once(ch, dst, room);
    if (r <= 0 && !tcp_check_open(ch)) {
        tcp_set_detail(ch, "open check");
        return 0;
    }
    if (r <= 0) {
        long start = tcp_seconds();
        if (!tcp_wait_read(ch, timeout_ms)) {
            r = -2;
            tcp_set_detail(ch, "after %d seconds", static_cast<int>(tcp_seconds() - start));
        } else {
            bool would_block = true;
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (!tcp_check_open(ch)) {
                    tcp_set_detail(ch, "open check2");
                    return 0;  // left non-blocking; the next operation switches it
                }
                r = recv_once(ch, dst, room);
                if (r > 0) {
                    would_block = false;
                    break;
                }
                if (!(r < 0 && tcp_would_block(ch))) {
                    // Orderly close (0) or a reset: the connection is over.
                    would_block = false;
                    tcp_socket_close(ch);
                    break;
                }
                sleep_ms(100);
            }
            if (would_block) {
                r = -2;
                tcp_set_detail(ch, "after %d seconds", static_cast<int>(tcp_seconds() - start));
            }
        }
    }
    return r;
}

int tcp_fill(tcp_channel* ch, int timeout_ms, int maxline) {
    if (!ch) return 0;
    if (ch->inbf.size() < static_cast<size_t>(ch->maxinbf)) ch->inbf.resize(static_cast<size_t>(ch->maxinbf));
    char* b = ch->inbf.data();
    if (ch->inupto > 0) {
        memmove(b, b + ch->inupto, static_cast<size_t>(ch->inlen - ch->inupto));
        ch->inlen -= ch->inupto;
        ch->inupto = 0;
        b[ch->inlen] = '\0';
    }
    int room = ch->maxinbf - ch->inlen - 2;
    if (room <= 0 && ch->maxinbf <= maxline && ch->maxinbf <= INT_MAX / 2) {
        ch->maxinbf *= 2;
        ch->inbf.resize(static_cast<size_t>(ch->maxinbf));
        b = ch->inbf.data();
        room = ch->maxinbf - ch->inlen - 2;
    }
    if (room <= 0) {
        // Not reached from tcp_readline, which returns such a line's head
        // first; the rest of the line is skipped so it never passes as a line.
        tcp_warn_hook()("No end of line in input buffer inupto=%d inlen=%d maxinbf=%d max=%d\n", ch->inupto,
                        ch->inlen, ch->maxinbf, maxline);
        ch->inupto = 0;
        ch->inlen = 0;
        ch->skip_line = 1;
        room = ch->maxinbf - 10;
    }

    char* dst = b + ch->inlen;
    int got = 0;
    if (timeout_ms <= 1000) {
        got = tcp_recv_timed(ch, dst, room, timeout_ms);
    } else {
        int slices = timeout_ms / 1000;
        for (int i = 0; i < slices; ++i) {
            long start = tcp_seconds();
            got = tcp_recv_timed(ch, dst, room, 1000);
            if (got > 0) break;
            long spent = tcp_seconds() - start;
            tcp_set_detail(ch, "after %d seconds", static_cast<int>(spent));
            if (got == 0) break;
            if (tcp_would_block(ch) && spent == 0) sleep_ms(100);
            if (got == -2 || tcp_would_block(ch)) {
                if (ch->close_now) {
                    tcp_warn_hook()("Fake channel close for tcp_set_exit\n");
                    got = 0;
                    break;
                }
                continue;
            }
            break;
        }
    }
    if (got <= 0) return 0;
    ch->inlen += got;
    b[ch->inlen] = '\0';
    return 1;
}

namespace {

// The line [line, line+n) into dst: NUL bytes dropped, at most len-1 characters.
void copy_line(const char* line, int n, char* dst, int len) {
    int out = 0;
    for (int i = 0; i < n && out < len - 1; ++i)
        if (line[i] != '\0') dst[out++] = line[i];
    dst[out] = '\0';
}

}  // namespace

int tcp_readline(tcp_channel* ch, char* dst, int len) {
    if (!ch || !dst || len <= 0) return 0;
    const int linesize = std::max(len, 2000);
    const int timeout = ch->read_timeout > 0 ? ch->read_timeout : 540000;
    const int maxline = len > INT_MAX - 100 ? INT_MAX : len + 100;
    const long long start = tcp_millis();
    bool filled = false;
    for (;;) {
        if (ch->maxinbf <= linesize || ch->inbf.size() < static_cast<size_t>(ch->maxinbf)) {
            ch->maxinbf = std::max(ch->maxinbf, linesize);
            ch->inbf.resize(static_cast<size_t>(ch->maxinbf));
        }
        char* b = ch->inbf.data();
        b[ch->inlen] = '\0';
        char* held = b + ch->inupto;
        const int n = ch->inlen - ch->inupto;
        // memchr, not strchr: a NUL must not hide the line feed after it.
        char* lf = static_cast<char*>(memchr(held, '\n', static_cast<size_t>(n)));
        if (ch->skip_line) {
            ch->inupto = lf ? static_cast<int>(lf - b) + 1 : ch->inlen;
            if (lf) {
                ch->skip_line = 0;
                continue;
            }
        } else if (lf) {
            int linelen = static_cast<int>(lf - held);
            if (linelen > 0 && held[linelen - 1] == '\r') --linelen;
            copy_line(held, linelen, dst, len);
            ch->inupto = static_cast<int>(lf - b) + 1;
            return 1;
        } else if (n >= ch->maxinbf - 2 && ch->maxinbf > maxline) {
            // The buffer is full of one line: its head is that line, and the
            // rest up to its line feed is dropped, never a line of its own.
            tcp_warn_hook()("No end of line in input buffer inupto=%d inlen=%d maxinbf=%d max=%d\n", ch->inupto,
                            ch->inlen, ch->maxinbf, maxline);
            copy_line(held, n, dst, len);
            ch->inupto = ch->inlen;
            ch->skip_line = 1;
            return 1;
        }

        long long waited = tcp_millis() - start;
        if (filled && waited >= timeout) {
            // Bytes came but no line end within the time-out: the same state
            // as a silent peer, so the caller's further attempts go on, and
            // the unfinished line stays held for them.
            ch->last_error = EAGAIN;
            tcp_set_detail(ch, "after %d seconds", static_cast<int>((waited + 500) / 1000));
            return 0;
        }
        if (!tcp_fill(ch, static_cast<int>(std::max<long long>(timeout - waited, 1)), maxline)) {
            if (tcp_is_open(ch) && tcp_would_block(ch))
                tcp_set_detail(ch, "after %d seconds", static_cast<int>((tcp_millis() - start + 500) / 1000));
            return 0;
        }
        filled = true;
    }
}

int socket_write(tcp_channel* ch, const char* data, int count) {
    if (!ch) return -1;
    if (ch->tls) return tcp_tls_write(ch, data, count);
    // MSG_NOSIGNAL: a peer that has gone away yields EPIPE, not SIGPIPE.
    return static_cast<int>(send(ch->sk, data, static_cast<size_t>(count), MSG_NOSIGNAL));
}

bool tcp_wait_write(tcp_channel* ch, int timeout_ms) {
    if (!ch || ch->sk == -1) return false;
    short ev = 0;
    const short wanted = tcp_tls_wait_events(ch, POLLOUT);
    int rc = poll_one(ch->sk, wanted, timeout_ms, &ev);
    if (rc < 0) {
        tcp_record_errno(ch);
        return false;
    }
    if (rc == 0) return false;
    int err = socket_error(ch->sk);
    if (err != 0) {
        ch->last_error = err;
        return false;
    }
    return (ev & wanted) != 0;
}

int tcp_write_timed(tcp_channel* ch, const char* data, int count, int timeout_ms) {
    long start = tcp_seconds();
    long progress = start;
    if (!ch || ch->sk == -1 || !data || count <= 0) return 0;
    channel_mode(ch, 0);
    int sent = 0;
    while (sent < count) {
        int r = socket_write(ch, data + sent, count - sent);
        if (r > 0) {
            sent += r;
            progress = tcp_seconds();
            continue;
        }
        tcp_record_errno(ch);
        if (!tcp_would_block(ch)) {
            lib_message(LIB_INFO, "Closing as error on socket_write %d\n", ch->last_error);
            tcp_socket_close(ch);
            break;
        }
        sleep_ms(1);
        if (tcp_wait_write(ch, timeout_ms)) {
            long idle = tcp_seconds() - progress;
            if (idle > timeout_ms / 1000) {
                lib_message(LIB_INFO, "Closing as timeout on write %d %d seconds\n", static_cast<int>(idle),
                            timeout_ms / 1000);
                break;
            }
            if (ch->close_now) {
                lib_message(LIB_INFO, "tcp: Closing channel on write due to close_now setting\n");
                break;
            }
            continue;
        }
        if (tcp_would_block(ch)) break;
        lib_message(LIB_INFO, "Closing as error on tcp_wait_write %d\n", ch->last_error);
        tcp_socket_close(ch);
        break;
    }
    long now = tcp_seconds();
    if (sent == 0)
        tcp_warn_hook()("Unable to send any data upto=0 len=%d, waited %d (%d) seconds\n", count,
                        static_cast<int>(now - progress), static_cast<int>(now - start));
    if (sent < count && now - progress > 10)
        lib_message(LIB_INFO, "tcp: Slow write %d (%d) seconds, %d/%d bytes sent\n", static_cast<int>(now - progress),
                    static_cast<int>(now - start), sent, count);
    return sent;
}

bool tcp_printf(tcp_channel* ch, const char* fmt, ...) {
    if (!ch || ch->sk == -1 || !fmt) return false;
    const int timeout = ch->write_timeout > 0 ? ch->write_timeout : 600000;
    char text[4000];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    int len = std::clamp(n, 0, static_cast<int>(sizeof text) - 1);
    if (len == 0) return true;
    int sent = tcp_write_timed(ch, text, len, timeout);
    if (sent < len) {
        char err[1001];
        tcp_errno_text(ch->last_error, err, sizeof err);
        tcp_warn_hook()("tcp_printf: failed only %d sent %s\n", sent, err);
        tcp_socket_close(ch);
        return false;
    }
    return sent > 0;
}
