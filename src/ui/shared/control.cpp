// The control channel of a running monitor: a Unix socket in its home
// folder through which the command line reaches the tests the monitor
// holds. Only the monitor's own user and root may use it: the socket is
// the owner's alone, and every peer's credentials are checked as well.
// One request per connection: a line of JSON in; out a line of JSON with
// the status and the length of the output, then the output itself.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/shared/shared.h"

namespace {

// Longest request accepted, and how long a peer may take to send each part
// of it.
constexpr size_t kMaxRequest = UI_CONTROL_MAX_REQUEST;
// Longest answer a command line accepts from the monitor: a listing of many
// tests in JSON is several megabytes (10,000 tests take about 3 MB).
constexpr size_t kMaxReply = size_t{1} << 30;
constexpr int kRequestWaitMs = 5000;
// How long a command waits for a starting monitor to read its store.
constexpr int kLoadWaitMs = 50000;
// How long a command line waits for the monitor's answer; a run's answer
// comes when the run has ended, however long that takes.
constexpr int kReplyWaitMs = 60000;
// How long the monitor waits for a peer to take more of its answer. A peer
// that stopped reading gives its thread back after this.
constexpr int kAnswerSendWaitMs = kReplyWaitMs;

struct control_server {
    std::mutex mu;
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::thread thread;
    // One thread per command; each says when it is done, and the next
    // connection joins the finished ones, so a monitor that serves many
    // commands keeps no ended threads. The connection's descriptor stays in
    // the record, under mu, until the thread closes it: the end of the
    // program shuts it down, so that a peer that never reads its answer
    // cannot hold the exit.
    struct connection {
        int fd = -1;
        bool done = false;
    };
    struct worker {
        std::thread thread;
        std::shared_ptr<connection> conn;
    };
    std::vector<worker> workers;
    std::string path;
    std::function<void()> raise;
};
control_server& server() {
    static control_server s;
    return s;
}

bool fill_address(const std::string& path, sockaddr_un* sa) {
    *sa = sockaddr_un{};
    sa->sun_family = AF_UNIX;
    if (path.size() >= sizeof sa->sun_path) return false;
    std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits up to wait_ms (-1: for ever) for bytes and reads what has come
// into buf: the count, 0 at EOF, -1 on a failure or when none came in time.
ssize_t read_some(int fd, char* buf, size_t size, int wait_ms) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        ssize_t n = recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Reads until a LF, EOF, limit bytes or the deadline; false on a failure.
// What came after the LF is left in *rest, when given; *too_long (when
// given) says that the limit was passed.
bool read_line(int fd, std::string* text, int wait_ms, size_t limit, std::string* rest = nullptr,
               bool* too_long = nullptr) {
    char buf[65536];
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf, wait_ms);
        if (n < 0) return false;
        if (n == 0) return !text->empty();
        // Only the new bytes are searched: a long answer arrives in many pieces.
        const size_t from = text->size();
        text->append(buf, static_cast<size_t>(n));
        size_t lf = text->find('\n', from);
        if (lf != std::string::npos) {
            if (rest) rest->assign(*text, lf + 1);
            text->resize(lf);
            return true;
        }
        if (text->size() > limit) {
            if (too_long) *too_long = true;
            return false;
        }
    }
}

// Reads until *text holds exactly size bytes; false on EOF before, a
// failure or the deadline. Bytes beyond size are not read.
bool read_exactly(int fd, std::string* text, size_t size, int wait_ms) {
    // Grown as the bytes come: a length in a damaged header claims no memory.
    text->reserve(std::min(size, size_t{64} << 20));
    char buf[1 << 16];
    while (text->size() < size) {
        ssize_t n = read_some(fd, buf, std::min(sizeof buf, size - text->size()), wait_ms);
        if (n <= 0) return false;
        text->append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether the peer on fd is root or this process's own user.
bool peer_trusted(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

// A command waits for the monitor to have read its store: before, the list
// is empty or partly there.
bool store_ready() {
    for (int waited = 0; tst_loading(); waited += 10) {
        if (waited >= kLoadWaitMs) return false;
        sleep_ms(10);
    }
    return true;
}

void serve_one(int fd) {
    ui_command_result result;
    std::string request;
    ui_command command;
    bool too_long = false;
    const bool trusted = peer_trusted(fd);
    const bool read = trusted && read_line(fd, &request, kRequestWaitMs, kMaxRequest, nullptr, &too_long);
    if (!trusted) {
        result.status = 77;
        result.err = "trevalo: not allowed: the monitor belongs to another user\n";
    } else if (too_long) {
        result.status = 1;
        result.err = "trevalo: the request is longer than the monitor takes (" + std::to_string(kMaxRequest >> 20) +
                     " MiB)\n";
    } else if (!read || !ui_command_from_json(request, &command)) {
        result.status = 64;
        result.err = "trevalo: the monitor could not read the request\n";
    } else if (command.name == "raise") {
        std::function<void()> raise;
        {
            std::lock_guard<std::mutex> g(server().mu);
            raise = server().raise;
        }
        if (raise) raise();
    } else if (!store_ready()) {
        result.status = 1;
        result.err = "trevalo: the monitor is still reading its tests; try again\n";
    } else {
        // The answer goes out once the change is on disk.
        result = ui_command_execute(command);
        ui_command_commit(&result);
    }
    // The output follows the header as it is, unescaped.
    if (write_all(fd, ui_result_header(result) + "\n")) write_all(fd, result.out);
}

// Serves the connection and closes it, under the server's lock so that the
// end of the program never shuts down a descriptor that was reused.
void serve_connection(const std::shared_ptr<control_server::connection>& conn) {
    serve_one(conn->fd);
    std::lock_guard<std::mutex> g(server().mu);
    close(conn->fd);
    conn->fd = -1;
    conn->done = true;
}

void accept_loop(int listen_fd, int stop_fd) {
    for (;;) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const timeval send_wait = {kAnswerSendWaitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
        std::lock_guard<std::mutex> g(server().mu);
        auto& workers = server().workers;
        std::erase_if(workers, [](control_server::worker& w) {
            if (!w.conn->done) return false;
            w.thread.join();
            return true;
        });
        auto conn = std::make_shared<control_server::connection>();
        conn->fd = fd;
        workers.push_back({std::thread([conn] { serve_connection(conn); }), conn});
    }
}

}  // namespace

std::string ui_control_path(const std::string& home) { return home + "/trevalo.sock"; }

bool ui_control_start(std::string* err) {
    control_server& s = server();
    ui_control_finish();
    s.path = ui_control_path(engine_home_folder());
    // Bound under a name of its own and renamed once it listens, owner-only:
    // a command line never finds the socket before it answers.
    const std::string fresh = s.path + ".new";
    sockaddr_un sa;
    if (!fill_address(fresh, &sa)) {
        *err = "No control channel: the path " + s.path + " is too long for a socket";
        return false;
    }
    // The home folder's lock is ours: a socket left there is a dead
    // monitor's. Anything else by those names is left alone.
    for (const std::string& name : {s.path, fresh}) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) continue;
        if (!S_ISSOCK(st.st_mode)) {
            *err = "No control channel: " + name + " is not a socket";
            return false;
        }
        unlink(name.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || chmod(fresh.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0 || rename(fresh.c_str(), s.path.c_str()) != 0 || pipe2(s.stop_pipe, O_CLOEXEC) != 0) {
        *err = "No control channel at " + s.path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        unlink(fresh.c_str());
        return false;
    }
    s.listen_fd = fd;
    s.thread = std::thread(accept_loop, fd, s.stop_pipe[0]);
    return true;
}

void ui_control_stop() {
    control_server& s = server();
    if (s.listen_fd < 0) return;
    (void)!write(s.stop_pipe[1], "x", 1);
    s.thread.join();
    close(s.listen_fd);
    close(s.stop_pipe[0]);
    close(s.stop_pipe[1]);
    unlink(s.path.c_str());
    s.listen_fd = s.stop_pipe[0] = s.stop_pipe[1] = -1;
}

void ui_control_finish() {
    ui_control_stop();
    std::vector<control_server::worker> workers;
    {
        std::lock_guard<std::mutex> g(server().mu);
        workers.swap(server().workers);
        // The engine has finished: what is left is an answer that a peer
        // is not taking, or a request it is slow to send.
        for (control_server::worker& w : workers)
            if (w.conn->fd >= 0) shutdown(w.conn->fd, SHUT_RDWR);
    }
    for (control_server::worker& w : workers) w.thread.join();
}

void ui_control_set_raise(std::function<void()> raise) {
    std::lock_guard<std::mutex> g(server().mu);
    server().raise = std::move(raise);
}

bool ui_control_call(const std::string& home, const ui_command& command, ui_command_result* result,
                     std::string* err, bool* not_listening) {
    if (not_listening) *not_listening = false;
    const std::string path = ui_control_path(home);
    sockaddr_un sa;
    if (!fill_address(path, &sa)) {
        *err = "the path " + path + " is too long for a socket";
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = strerror(errno);
        return false;
    }
    bool ok = false;
    std::string header;
    size_t out_bytes = 0;
    const int wait_ms = command.name == "run" ? -1 : kReplyWaitMs;
    std::string request = ui_command_to_json(command) + "\n";
    if (request.size() > kMaxRequest) {
        *err = "the request is longer than the monitor takes (" + std::to_string(kMaxRequest >> 20) + " MiB)";
    } else if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        if (not_listening) *not_listening = e == ENOENT || e == ECONNREFUSED;
        *err = "cannot reach the monitor at " + path + ": " + strerror(e);
    } else if (!peer_trusted(fd)) {
        // Whoever answers there must be root or ourselves.
        *err = "the socket " + path + " is answered by another user";
    } else if (!write_all(fd, request) ||
               !read_line(fd, &header, wait_ms, kMaxReply, &result->out)) {
        *err = "the monitor at " + path + " gave no answer";
    } else if (!ui_result_header_read(header, result, &out_bytes) || out_bytes > kMaxReply ||
               result->out.size() > out_bytes) {
        *err = "the monitor at " + path + " gave an answer that cannot be read";
    } else if (!read_exactly(fd, &result->out, out_bytes, wait_ms)) {
        *err = "the answer of the monitor at " + path + " was cut short";
    } else {
        ok = true;
    }
    close(fd);
    return ok;
}
