// Network channel: one outgoing TCP connection per test run, with an input
// buffer in which text lines are assembled, timed reads and timed writes.
// A connection may carry TLS (from the start, or after a STARTTLS exchange):
// once its handshake is done every read, write and wait goes through it.
//
// A channel belongs to one test run and is used by one thread at a time; the
// library takes no locks. The hooks are set once by tcp_init before any
// worker starts. Sockets are created close-on-exec, so programs started by
// the EXEC action never inherit a connection. Writes never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// printf-style message function: a format and its arguments.
using tcp_message_hook = int (*)(const char* fmt, ...);

// The TLS session of a connection; defined inside the channel's sources.
struct tcp_tls;

struct tcp_channel {
    int sk = -1;                 // connection's socket; -1 when not connected
    std::vector<char> inbf;      // input buffer, maxinbf bytes, NUL after the held bytes
    int maxinbf = 2000;          // capacity of inbf
    int inupto = 0;              // bytes before this are consumed
    int inlen = 0;               // bytes held
    int close_now = 0;           // set by tcp_set_exit; waits that see it give up
    // Last error recorded on this channel: an errno value (0 for none), or a
    // negative getaddrinfo code after a failed name look-up.
    int last_error = 0;
    uint16_t bind_port = 0;      // local port outgoing connections bind to; 0 = none
    int write_timeout = 0;       // ms; 0 means 600,000
    int read_timeout = 0;        // ms, bound of one line read; 0 means 540,000
    // ms, bound of tcp_open's connection attempts over all the host's
    // addresses; 0 leaves each attempt to the system's own connect time-out.
    int connect_timeout = 0;
    char fail_detail[404] = {};  // why the last read ended; never cleared
    // 1 while the rest of an over-long line (one that filled the input buffer
    // without a line feed) is dropped, up to and including its line feed.
    // Cleared when the line feed arrives and when the socket is closed.
    int skip_line = 0;
    tcp_tls* tls = nullptr;      // TLS session of the connection; null for plain TCP
    // The mode sk is in: 1 blocking, 0 non-blocking, -1 not known. Every
    // operation asks for the mode it needs, and the switch costs a system
    // call only when the socket is in the other mode.
    int8_t sk_blocking = -1;
};

// Lifecycle ------------------------------------------------------------------

// Stores the warning hook (null discards) and installs the default debug hook.
void tcp_init(tcp_message_hook warning);
// Allocates a fresh channel (2000-byte input buffer, no socket) into *chp;
// warns when *chp was not null (the old record is left to its owner). 1.
int tcp_new(tcp_channel** chp);
// Connects to host (a host text as tcp_host_port reads it; its port, when it
// has one, replaces port); local_addr (may be null) is a local address to
// bind. A name is looked up for IPv4 and IPv6 addresses alike, and they are
// tried in the resolver's order: the next one starts when the previous one
// failed or has not answered within a quarter of a second, earlier attempts
// going on meanwhile, and the first to connect wins. All of it ends after
// connect_timeout (when set) or when close_now is seen. A port outside
// 0..65535, as argument or suffix, is taken as 0 and never connects (it is
// not cut to 16 bits). True when connected; sk holds the socket or -1, and
// after a failure the last error is the last address's (ETIMEDOUT when time
// ran out). Unread input of a previous connection stays. When no descriptor
// is free the last error is EMFILE or ENFILE, so tcp_error_text starts with
// "Too many open files" (or "Too many open files in system").
bool tcp_open(tcp_channel* ch, const char* host, int port, const char* local_addr);
// Splits a host text: "name" or "a.b.c.d", either optionally followed by
// ":port"; an IPv6 address in brackets, optionally followed by ":port"
// ("[::1]:8080"); or a bare IPv6 address ("::1", "2001:db8::5"), which never
// carries a port. *name gets the host without brackets or port. Returns the
// port the text carries (0 when it is outside 0..65535), or -1 when it has none.
int tcp_host_port(const char* host, std::string* name);
// True when text is an IPv4 or IPv6 address (not a name); brackets allowed.
bool tcp_is_ip_address(const char* text);
// Closes the connection: a TLS session sends its close_notify and is freed,
// then shutdown of sending, 10-second linger. Always 1; sk is -1 afterwards.
// Harmless without a connection.
int tcp_socket_close(tcp_channel* ch);
// Closes any socket, frees the record and nulls *chp; 1, or 0 when *chp
// (or chp) was already null.
int tcp_free(tcp_channel** chp);
// Marks the channel so that read and write waits give up; stays set. 1.
int tcp_set_exit(tcp_channel* ch);
// True when ch exists and has a socket.
bool tcp_is_open(const tcp_channel* ch);
// True when the last error says "no data yet" (EAGAIN/EWOULDBLOCK/EINPROGRESS).
bool tcp_would_block(const tcp_channel* ch);
// Writes the system's text for the last error (at most 1000 characters),
// then a blank and the failure detail when there is one, into buf (at most
// size-1 characters, NUL-terminated); "Channel structure is NULL" for a null
// channel. Returns buf.
char* tcp_error_text(const tcp_channel* ch, char* buf, size_t size);
// Switches the channel's socket to blocking (1) or non-blocking (0); true on
// success. Nothing is done when the socket is in that mode already.
bool tcp_set_blocking(tcp_channel* ch, int blocking);
// FIONBIO on sk: 1 = blocking, 0 = non-blocking; false for sk -1 or failure.
bool socket_ioctl(int sk, int blocking);
// A socket not inherited by child processes, or -1.
int dupsocket(int family, int type, int protocol);

// TLS ------------------------------------------------------------------------

// Starts a TLS client session on the open connection: server_name is sent as
// SNI (unless it is an IPv4 or IPv6 address, with or without brackets) and,
// with verify set, the certificate must chain to the trust store (ca_file
// when not empty, else the system's) and match server_name (a name, or an
// address as an IP address entry). TLS 1.2 at least, no
// compression, no renegotiation. False without a connection, when a session
// is already there, or when ca_file cannot be read; the reason is in err
// (at most err_size-1 characters). The handshake follows: tcp_tls_handshake.
bool tcp_tls_begin(tcp_channel* ch, const char* server_name, int verify, const char* ca_file, char* err,
                   size_t err_size);
// Goes on with the handshake for at most timeout_ms (less when close_now is
// set). 1: done, certificate accepted. -2: not finished in time; call again
// to go on. 0: failed, the connection is closed and err says why in words a
// user understands ("certificate has expired", "certificate is not yet
// valid", "certificate does not match host NAME", "self-signed
// certificate", "unable to get local issuer certificate", the server's
// alert, "the server closed the connection during the handshake", ...).
int tcp_tls_handshake(tcp_channel* ch, int timeout_ms, char* err, size_t err_size);
// True when the connection carries a finished TLS session.
bool tcp_is_tls(const tcp_channel* ch);
// The peer certificate's end of validity: true with *not_after (seconds
// since 1970) and *days_left (whole days from now, negative once it has
// passed) when a TLS session has a peer certificate.
bool tcp_tls_expiry(const tcp_channel* ch, long long* not_after, long* days_left);

// Reading --------------------------------------------------------------------

// Stores the next line in dst, NUL-terminated: 1. 0 when no complete line
// arrived within the read time-out or the channel failed.
//
// Line assembly, the contract the fuzz target checks:
// - a line is the bytes before a LF; the LF, and one CR directly before it,
//   are not part of it; a CR alone ends nothing;
// - NUL bytes are dropped: they never end or hide a line, and the line ends
//   where its LF is ("a\0b\n" is the line "ab");
// - the line is cut to len-1 characters (after NULs are dropped);
// - an over-long line, one whose first maxinbf-2 bytes (1998 with the
//   2000-byte buffer) hold no LF, is ONE line: those first bytes (NULs
//   dropped, cut to len-1, no CR removed) are returned as soon as the buffer
//   is full, and everything after them up to and including the line's LF is
//   discarded, never returned as a line of its own;
// - a last line without a LF is not returned (unless it is over-long).
//
// Time-out: the whole call waits at most about the read time-out (0 means
// 540,000 ms), also while a line trickles in without its LF. When it runs
// out with the channel still open, the last error is a would-block value
// (tcp_would_block true, so READLN's repeated attempts go on within the
// test's TIMEOUT), the bytes of the unfinished line stay held for the next
// call, and the failure detail is "after %d seconds" with the seconds this
// call really waited.
int tcp_readline(tcp_channel* ch, char* dst, int len);
// Adds received bytes to the input buffer: 1; 0 when nothing was added. A
// buffer full without a line end is discarded first (and the rest of that
// line is then skipped); tcp_readline never lets it get that far.
int tcp_fill(tcp_channel* ch, int timeout_ms, int maxline);
// Bytes received (> 0); 0 when there is no socket, it was found dead or the
// peer closed; -2 when nothing arrived in time; < 0 otherwise (channel closed).
int tcp_recv_timed(tcp_channel* ch, char* dst, int room, int timeout_ms);
// False (and the channel closed) when the socket shows a lasting exception;
// false for a channel without a socket; true otherwise.
bool tcp_check_open(tcp_channel* ch);
// True when readable, on a lasting exception, or without a socket; false on
// time-out or a failed wait.
bool tcp_wait_read(tcp_channel* ch, int timeout_ms);

// Writing --------------------------------------------------------------------

// Formats (at most 3999 characters) and sends the whole text within the write
// time-out. True when sent or empty; false without a socket or when not all
// was sent (the channel is then closed).
bool tcp_printf(tcp_channel* ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends count bytes, waiting up to timeout_ms without progress; bytes sent.
int tcp_write_timed(tcp_channel* ch, const char* data, int count, int timeout_ms);
// True when the socket became writable with no pending error (which is
// otherwise recorded); false otherwise.
bool tcp_wait_write(tcp_channel* ch, int timeout_ms);
// One non-blocking-safe send of the bytes; what send returned.
int socket_write(tcp_channel* ch, const char* data, int count);
