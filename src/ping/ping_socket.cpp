// The ICMP socket: opening it, the echo request on the wire, reading replies.
//
// Two kinds of socket serve:
// - a raw ICMP socket (root or CAP_NET_RAW). It sees every ICMP message the
//   host receives, its own echo requests on loopback included, so the kernel
//   is asked to pass echo replies only (ICMP_FILTER); datagrams start with
//   the IP header.
// - an unprivileged ICMP datagram socket, where net.ipv4.ping_group_range
//   admits the process's group. The kernel replaces the identifier by one of
//   its own and hands this socket only the replies that carry it; datagrams
//   start with the ICMP header, and the TTL comes as ancillary data.
// ICMPv6 sockets of either kind hand over the ICMPv6 message alone; the hop
// limit comes as ancillary data, and the system computes the checksum.
#include "ping/ping.h"
#include "ping/ping_internal.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoRequest6 = 128;
constexpr uint8_t kEchoReply6 = 129;
constexpr int kBufferBytes = 4 << 20;  // holds a burst of thousands of replies

void set_buffer(int fd, int force_opt, int opt) {
    int size = kBufferBytes;
    // The forced form passes net.core.rmem_max/wmem_max but needs CAP_NET_ADMIN.
    if (setsockopt(fd, SOL_SOCKET, force_opt, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, opt, &size, sizeof size);
}

int open_kind(int family, int kind) {
    int type = kind == PING_SOCKET_RAW ? SOCK_RAW : SOCK_DGRAM;
    int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) return -1;
    int on = 1;
    if (family == AF_INET6) {
        if (kind == PING_SOCKET_RAW) {
            // A raw ICMPv6 socket sees all ICMPv6 traffic, neighbour
            // discovery included: only echo replies are wanted.
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(kEchoReply6, &filter);
            setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        }
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    } else if (kind == PING_SOCKET_RAW) {
        icmp_filter filter{};
        filter.data = ~(1U << kEchoReply);
        setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    }
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    set_buffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
    set_buffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
    return fd;
}

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint16_t ping_checksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (; len > 1; data += 2, len -= 2) {
        uint16_t word;
        memcpy(&word, data, 2);
        sum += word;
    }
    if (len == 1) {
        const uint8_t last[2] = {data[0], 0};
        uint16_t word;
        memcpy(&word, last, 2);
        sum += word;
    }
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void ping_build_echo(uint8_t out[kEchoSize], uint16_t id, uint16_t seq, uint32_t tag, int family) {
    memset(out, 0, kEchoSize);
    out[0] = family == AF_INET6 ? kEchoRequest6 : kEchoRequest;
    out[1] = 0;
    out[4] = static_cast<uint8_t>(id & 0xff);
    out[5] = static_cast<uint8_t>(id >> 8);
    out[6] = static_cast<uint8_t>(seq & 0xff);
    out[7] = static_cast<uint8_t>(seq >> 8);
    memcpy(out + 8, &tag, 4);
    out[12] = out[4];
    out[13] = out[5];
    for (int i = 14; i < kEchoSize; ++i) out[i] = static_cast<uint8_t>(i);
    if (family == AF_INET6) return;
    uint16_t sum = ping_checksum(out, kEchoSize);
    memcpy(out + 2, &sum, 2);
}

int ping_socket_open(int family, int want, int* kind) {
    *kind = PING_SOCKET_NONE;
    const int order[2] = {PING_SOCKET_RAW, PING_SOCKET_DGRAM};
    for (int k : order) {
        if (want != 0 && want != k) continue;
        int fd = open_kind(family, k);
        if (fd >= 0) {
            *kind = k;
            return fd;
        }
    }
    return -1;
}

namespace {

constexpr int kBatch = kRecvBatch;

// Parses one datagram of n bytes read into msg: true when it is an echo
// reply (filled in).
bool parse(const msghdr& msg, const uint8_t* buf, size_t n, int family, int kind, ping_reply* out) {
    *out = ping_reply{};
    out->family = family;
    const auto* from = static_cast<const sockaddr_storage*>(msg.msg_name);
    if (family == AF_INET6)
        memcpy(out->from, &reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr, 16);
    else
        memcpy(out->from, &reinterpret_cast<const sockaddr_in*>(from)->sin_addr, 4);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec ts;
            memcpy(&ts, CMSG_DATA(c), sizeof ts);
            out->stamped = true;
            out->stamp_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        } else if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) &&
                   c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl;
            memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            out->ttl = ttl;
        }
    }

    size_t len = n;
    const uint8_t* icmp = buf;
    if (family == AF_INET && kind == PING_SOCKET_RAW) {
        // The IP header's own length field, not an assumed 20 bytes: options
        // would otherwise shift every field read below.
        if (len < 20) return false;
        size_t ihl = static_cast<size_t>(buf[0] & 0x0f) * 4;
        if (ihl < 20 || len < ihl) return false;
        out->ttl = buf[8];
        icmp = buf + ihl;
        len -= ihl;
    }
    const uint8_t reply_type = family == AF_INET6 ? kEchoReply6 : kEchoReply;
    if (len < 14 || icmp[0] != reply_type || icmp[1] != 0) return false;
    out->id = read_le16(icmp + 4);
    memcpy(&out->tag, icmp + 8, 4);
    out->payload_id = read_le16(icmp + 12);
    return true;
}

}  // namespace

// The buffers of one batch read.
struct ping_recv_area {
    uint8_t buf[kBatch][512];
    alignas(cmsghdr) char control[kBatch][256];
    sockaddr_storage from[kBatch];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
};

ping_recv_area* ping_recv_area_new() { return new (std::nothrow) ping_recv_area; }

void ping_recv_area_free(ping_recv_area* area) { delete area; }

int ping_socket_recv_many(ping_recv_area& b, int fd, int family, int kind, ping_reply* out, int max,
                          int* replies) {
    *replies = 0;
    if (max > kBatch) max = kBatch;
    if (max <= 0) return 0;
    for (int i = 0; i < max; ++i) {
        b.iov[i] = iovec{b.buf[i], sizeof b.buf[i]};
        msghdr& m = b.msgs[i].msg_hdr;
        m = msghdr{};
        m.msg_name = &b.from[i];
        m.msg_namelen = sizeof b.from[i];
        m.msg_iov = &b.iov[i];
        m.msg_iovlen = 1;
        m.msg_control = b.control[i];
        m.msg_controllen = sizeof b.control[i];
        b.msgs[i].msg_len = 0;
    }
    int n = recvmmsg(fd, b.msgs, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i)
        if (parse(b.msgs[i].msg_hdr, b.buf[i], b.msgs[i].msg_len, family, kind, &out[*replies])) ++*replies;
    return n;
}
