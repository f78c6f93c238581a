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

int ping_socket_recv(int fd, int family, int kind, ping_reply* out) {
    uint8_t buf[512];
    alignas(cmsghdr) char control[256];
    sockaddr_storage from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return -1;

    *out = ping_reply{};
    out->family = family;
    if (family == AF_INET6)
        memcpy(out->from, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, 16);
    else
        memcpy(out->from, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, 4);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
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

    size_t len = static_cast<size_t>(n);
    const uint8_t* icmp = buf;
    if (family == AF_INET && kind == PING_SOCKET_RAW) {
        // The IP header's own length field, not an assumed 20 bytes: options
        // would otherwise shift every field read below.
        if (len < 20) return 0;
        size_t ihl = static_cast<size_t>(buf[0] & 0x0f) * 4;
        if (ihl < 20 || len < ihl) return 0;
        out->ttl = buf[8];
        icmp = buf + ihl;
        len -= ihl;
    }
    const uint8_t reply_type = family == AF_INET6 ? kEchoReply6 : kEchoReply;
    if (len < 14 || icmp[0] != reply_type || icmp[1] != 0) return 0;
    out->id = read_le16(icmp + 4);
    memcpy(&out->tag, icmp + 8, 4);
    out->payload_id = read_le16(icmp + 12);
    return 1;
}
