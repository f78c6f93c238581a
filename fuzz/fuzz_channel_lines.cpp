// The channel's line assembly against its contract (see tcp_readline in
// channel/channel.h). The input goes through a real socket pair, in pieces
// whose sizes the input's first byte chooses, and the peer then closes; the
// lines read with READLN's 1024-byte buffer must be exactly those of a plain
// reading of the input:
// - a line is the bytes before a LF, one CR before the LF removed;
// - NUL bytes are dropped; every line is cut to 1023 characters;
// - a line with 1998 or more bytes before its LF (2000-byte buffer) gives
//   its first 1998 bytes as one line, and the rest up to the LF is dropped;
// - a last line without a LF is not returned unless it is that long.
#include "channel/channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLen = 1024;
constexpr size_t kOverLong = 1998;

std::string as_line(const std::string& raw) {
    std::string out;
    for (char c : raw)
        if (c != '\0' && out.size() < static_cast<size_t>(kLen - 1)) out += c;
    return out;
}

std::vector<std::string> reference_lines(const std::string& in) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t lf = in.find('\n', pos);
        size_t body = (lf == std::string::npos ? in.size() : lf) - pos;
        if (body >= kOverLong) {
            lines.push_back(as_line(in.substr(pos, kOverLong)));
            lf = in.find('\n', pos + kOverLong);
            if (lf == std::string::npos) break;
            pos = lf + 1;
            continue;
        }
        if (lf == std::string::npos) break;
        std::string raw = in.substr(pos, body);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        lines.push_back(as_line(raw));
        pos = lf + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] * 16u;  // 1 .. 4081 bytes per send
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    std::thread writer([&] {
        for (size_t off = 0; off < in.size(); off += piece) {
            size_t n = std::min(piece, in.size() - off);
            size_t done = 0;
            while (done < n) {
                ssize_t w = send(sv[1], in.data() + off + done, n - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
        shutdown(sv[1], SHUT_WR);
    });

    tcp_channel* ch = nullptr;
    tcp_new(&ch);
    ch->sk = sv[0];
    ch->read_timeout = 5000;
    std::vector<std::string> got;
    char buf[kLen];
    while (tcp_readline(ch, buf, kLen)) {
        std::string line(buf);
        if (line.size() > static_cast<size_t>(kLen - 1) || line.find('\n') != std::string::npos) abort();
        got.push_back(line);
    }
    const bool timed_out = tcp_would_block(ch);
    writer.join();
    tcp_free(&ch);  // closes sv[0]
    close(sv[1]);

    if (timed_out) abort();  // the peer closed: the reads must end on that, not on a time-out
    std::vector<std::string> want = reference_lines(in);
    if (got != want) {
        fprintf(stderr, "lines: got %zu, want %zu\n", got.size(), want.size());
        for (size_t i = 0; i < got.size() && i < want.size(); ++i)
            if (got[i] != want[i]) {
                fprintf(stderr, "first difference at line %zu: got %zu bytes, want %zu\n", i, got[i].size(),
                        want[i].size());
                break;
            }
        abort();
    }
    return 0;
}
