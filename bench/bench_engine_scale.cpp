// links: engine script channel ping lib
// The whole engine at scale: N FTP-type tests (interval 60 s, MAXTESTS 200,
// DELAYSTART off) against a loopback greeting server on 64 loopback
// addresses, for a fixed time, side by side with a small thread-per-probe
// client doing the same work (connect, read the greeting, send "quit",
// close). The server runs in a child process, so this process's CPU time is
// the engine's, then the client's.
//
//   bench_engine_scale [--seconds S] [N ...]      (default: 90 s; 6000 20000 60000)
//   bench_engine_scale --console [--out FILE] [--seconds S] [N ...]
//   bench_engine_scale --idle N [--seconds S]     CPU of N tests of which none is due
//
// Prints for each N: the time to the first result, the first round (every
// test once) in results per second, results per second and CPU per result
// over the whole window and after the first round (a window longer than the
// interval: a monitor that has run a while, every log file in place), how
// many of the runs after a test's first came on time (and the longest time
// between two runs of one test), the exit time, and the references'
// figures; the ratio of CPU per result to the thread-per-probe client's is
// the figure that counts. A window longer than the interval shows whether the schedule
// holds: `--seconds 660 100000` holds 100,000 tests for ten minutes after
// their first round. Not run by the test command: one size takes its window
// plus the exit.
//
// By default the engine runs in this process with its rows kept in memory.
// --console runs the real program instead (`trevalo --headless`), its console
// lines going to FILE (default: a file in its home folder; /dev/null as the
// service has it), and takes its CPU from /proc. Each size is then followed by
// three references doing the same probes against the same server: a client
// that starts a thread per probe (200 at a time); the floor, 200 persistent
// threads that only connect, read the greeting and close; and the floor with
// the files that every run keeps (its test's log file and its statistics
// record) and the program's timed connect and graceful close, the least CPU
// per result that any monitor keeping those files can reach.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/lifecycle.h"

#ifndef TREVALO_BIN
#define TREVALO_BIN "trevalo"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void raise_open_files() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// The probes' targets: as many loopback addresses as a real list has hosts,
// more or less. Every connection to one address and port takes a local port
// that then waits in TIME_WAIT for a minute; with a single target a burst of
// tens of thousands of probes exhausts the local ports, and connect() then
// spends most of its time searching for a free one, whoever the prober is.
constexpr int kTargets = 64;

in_addr_t target_address(long n) { return htonl((127u << 24) | (3u << 16) | static_cast<uint32_t>(n % kTargets + 1)); }

std::string target_text(long n) { return "127.3.0." + std::to_string(n % kTargets + 1); }

// The greeting server, in a child process: one epoll loop over a listening
// socket on each target address (one port for all), that greets each
// connection and closes it once the client has gone. Returns the child's pid.
pid_t start_server(int* port) {
    std::vector<int> listeners;
    for (int attempt = 0; attempt < 50 && listeners.size() < kTargets; ++attempt) {
        for (int fd : listeners) close(fd);
        listeners.clear();
        int want = 0;  // the port the first address got, for the others
        for (int n = 0; n < kTargets; ++n) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = target_address(n);
            sa.sin_port = htons(static_cast<uint16_t>(want));
            if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4096) != 0) {
                close(fd);
                break;  // that port is taken on this address: start again on another
            }
            socklen_t len = sizeof sa;
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
            want = ntohs(sa.sin_port);
            listeners.push_back(fd);
        }
        *port = want;
    }
    if (listeners.size() < kTargets) std::exit(2);
    pid_t pid = fork();
    if (pid != 0) {
        for (int fd : listeners) close(fd);
        return pid;
    }
    raise_open_files();
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : listeners) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint64_t>(fd) | (1ull << 32);  // the high bit marks a listener
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    static const char greeting[] = "220 bench FTP ready\r\n";
    std::vector<epoll_event> ready(1024);
    for (;;) {
        int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < n; ++i) {
            const int fd = static_cast<int>(ready[i].data.u64 & 0xffffffffu);
            if (ready[i].data.u64 >> 32) {
                for (;;) {
                    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    (void)!send(c, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.u64 = static_cast<uint64_t>(c);
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            char buf[256];
            ssize_t got;
            while ((got = recv(fd, buf, sizeof buf, 0)) > 0) {
            }
            if (got == 0 || (got < 0 && errno != EAGAIN)) close(fd);  // closing also leaves the epoll set
        }
    }
}

long summary_records(const std::string& home) {
    struct stat st {};
    if (stat((home + "/tvtsum.dat").c_str(), &st) != 0) return 0;
    return static_cast<long>(st.st_size / 12);
}

struct figures {
    double first_result = -1, first_round = -1, per_second = 0, cpu_ms = 0, exit = 0, idle_percent = 0, startup_cpu = 0;
    // CPU per result after the first round: every test's log file and
    // statistics exist by then, as in a monitor that has been running; -1
    // when no result came after it within the window.
    double later_cpu_ms = -1;
    long results = 0;
    long repeats = 0, late = 0;  // runs after a test's first, and those that came late
    long longest_gap = 0;        // the longest time between two runs of one test, in seconds
};

// The bench's tests run every kInterval seconds; a run more than kLateBy
// seconds behind its test's previous run plus the interval is late (the
// records keep whole seconds, and a run's time is taken as it starts).
constexpr int kInterval = 60;
constexpr int kLateBy = 2;

// Whether the tests kept their schedule: the time between two runs of each
// test, from the summary file's records (12 bytes: id, time, run time).
void measure_schedule(const std::string& home, figures* out) {
    FILE* f = std::fopen((home + "/tvtsum.dat").c_str(), "rb");
    if (!f) return;
    std::vector<int64_t> last;  // by test id: the time of its latest run, 0 before the first
    unsigned char rec[12];
    while (std::fread(rec, 1, sizeof rec, f) == sizeof rec) {
        const uint32_t id = rec[0] | rec[1] << 8 | rec[2] << 16 | static_cast<uint32_t>(rec[3]) << 24;
        const int64_t time = rec[4] | rec[5] << 8 | rec[6] << 16 | static_cast<uint32_t>(rec[7]) << 24;
        if (id >= 10'000'000) continue;
        if (id >= last.size()) last.resize(id + 1, 0);
        if (last[id] != 0) {
            const int64_t gap = time - last[id];
            ++out->repeats;
            if (gap > kInterval + kLateBy) ++out->late;
            out->longest_gap = std::max<long>(out->longest_gap, static_cast<long>(gap));
        }
        last[id] = time;
    }
    std::fclose(f);
}

// Watches the summary file until the window ends: when the first result and
// the whole first round came, and how many results there were.
// cpu gives the CPU seconds the program has used so far.
void watch_window(const std::string& home, int tests, int seconds, clock_type::time_point start,
                  const std::function<double()>& cpu, figures* out) {
    long round_results = 0;
    double round_cpu = 0;
    while (seconds_since(start) < seconds) {
        long n = summary_records(home);
        if (n > 0 && out->first_result < 0) out->first_result = seconds_since(start);
        if (n >= tests && out->first_round < 0) {
            out->first_round = seconds_since(start);
            round_results = n;
            round_cpu = cpu();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out->results = summary_records(home);
    if (out->first_round >= 0 && out->results > round_results)
        out->later_cpu_ms = (cpu() - round_cpu) * 1000.0 / static_cast<double>(out->results - round_results);
    measure_schedule(home, out);
}

// Settings and a store of `tests` FTP tests on the port in home.
void write_home(const std::string& home, int tests, int port, bool idle) {
    std::string ini = "HOMEDIR=" + home + "\r\nMAXTESTS=200\r\nTIMEOUT=30\r\nDELAYSTART=" + (idle ? "1" : "0") + "\r\n";
    FILE* f = std::fopen((home + "/trevalo.ini").c_str(), "wb");
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
    std::string store;
    for (int id = 1; id <= tests; ++id)
        store += "%" + std::to_string(id) + "\tFTP\t-1\t" + (idle ? "3600" : std::to_string(kInterval)) + "\tNone\t0\nDESCRIPTION=ftp " +
                 std::to_string(id) + "\nHOST=" + target_text(id) + "\nPORT=" + std::to_string(port) + "\n";
    f = std::fopen((home + "/trevalo.dat").c_str(), "wb");
    std::fwrite(store.data(), 1, store.size(), f);
    std::fclose(f);
}

// idle: every test's first run lies an hour ahead (DELAYSTART on), so the
// window measures what the engine costs while nothing is due.
figures run_engine(int tests, int port, int seconds, bool idle = false) {
    char tmpl[] = "/tmp/trevalo_bench_engine_XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(2);
    const std::string home = tmpl;
    write_home(home, tests, port, idle);
    std::string conf = "-conf=" + home + "/trevalo.ini";
    char* argv[] = {const_cast<char*>("trevalo"), conf.data(), nullptr};
    // The rows are kept as the console monitor keeps them.
    static memory_screen rows;
    engine_options options;
    options.argc = 2;
    options.argv = argv;
    options.scr = &rows;
    std::string err;
    figures out;
    if (!engine_open(options, &err)) std::fprintf(stderr, "settings: %s\n", err.c_str());
    double cpu0 = cpu_seconds();
    auto start = clock_type::now();
    if (!engine_start(&err)) {
        std::fprintf(stderr, "engine: %s\n", err.c_str());
        std::exit(2);
    }
    if (idle) {
        // Start-up (the load, the rows, the first passes) is not idling.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        out.startup_cpu = cpu_seconds() - cpu0;
        cpu0 = cpu_seconds();
        start = clock_type::now();
    }
    // Idle, this thread only sleeps: its polling would be counted too.
    if (idle) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    watch_window(home, tests, seconds, start, cpu_seconds, &out);
    const double cpu = cpu_seconds() - cpu0;
    out.idle_percent = 100.0 * cpu / seconds;
    out.per_second = static_cast<double>(out.results) / seconds;
    out.cpu_ms = out.results ? cpu * 1000.0 / static_cast<double>(out.results) : 0;
    const auto stop = clock_type::now();
    engine_request_exit();
    while (!engine_finished(&err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out.exit = seconds_since(stop);
    engine_close();
    std::filesystem::remove_all(home);
    return out;
}

// The CPU seconds process pid has used so far (user and system), from /proc.
double process_cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char text[1024] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = '\0';
    // Fields after the command name, which is in parentheses and may hold blanks.
    const char* p = std::strrchr(text, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same tests run by the real program, `trevalo --headless`, with its
// console lines going to out_path (empty: a file in its home folder).
figures run_console(int tests, int port, int seconds, const std::string& out_path) {
    char tmpl[] = "/tmp/trevalo_bench_console_XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(2);
    const std::string home = tmpl;
    write_home(home, tests, port, false);
    const std::string out_file = out_path.empty() ? home + "/console.out" : out_path;
    const std::string conf = "-conf=" + home + "/trevalo.ini";
    const auto start = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0 || null_fd < 0) _exit(2);
        dup2(null_fd, 0);
        dup2(fd, 1);
        dup2(null_fd, 2);
        execl(TREVALO_BIN, "trevalo", conf.c_str(), "--headless", static_cast<char*>(nullptr));
        _exit(127);
    }
    figures out;
    if (pid < 0) return out;
    const double cpu0 = process_cpu_seconds(pid);
    watch_window(home, tests, seconds, start, [pid] { return process_cpu_seconds(pid); }, &out);
    const double cpu = process_cpu_seconds(pid) - cpu0;
    out.per_second = static_cast<double>(out.results) / seconds;
    out.cpu_ms = out.results ? cpu * 1000.0 / static_cast<double>(out.results) : 0;
    const auto stop = clock_type::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    out.exit = seconds_since(stop);
    std::filesystem::remove_all(home);
    return out;
}

// One probe: connect, read the greeting, send "quit", close. True when the
// greeting came.
bool probe(int port, long target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = target_address(target);
    bool greeted = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        char buf[256];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got > 3 && std::strncmp(buf, "220", 3) == 0) {
            (void)!send(fd, "quit\r\n", 6, MSG_NOSIGNAL);
            greeted = true;
        }
    }
    close(fd);
    return greeted;
}

// What every run of a test must do whoever runs it, beside its probe: its
// log file (opened for appending, created in the first round, the run's
// first lines written before the connection and the rest at its end) and its
// 12-byte statistics record, written under one lock after a look that the
// file is still the one held. The probe connects with a time-out and closes
// gracefully, as the program's channel does.
struct run_files {
    std::string folder;
    int tests = 1;
    std::mutex summary_lock;
    int summary_fd = -1;
};

bool probe_as_a_run(int port, long target, run_files& files) {
    char path[64];
    std::snprintf(path, sizeof path, "/TVT%05ld_00.log", target % files.tests + 1);
    const int log = open((files.folder + path).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    static const char started[] =
        "2805: Test \"ftp 2805\" started Fri Dec 18 04:38:23 2026\n2805: tst_run_connect(127.3.0.54,40000)\n";
    (void)!write(log, started, sizeof started - 1);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = target_address(target);
    bool greeted = false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        rc = poll(&p, 1, 200) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (rc == 0) {
        char buf[256];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) == 1) got = recv(fd, buf, sizeof buf, 0);
        }
        if (got > 3 && std::strncmp(buf, "220", 3) == 0) {
            (void)!send(fd, "quit\r\n", 6, MSG_NOSIGNAL);
            greeted = true;
        }
    }
    int unsent = 0;
    ioctl(fd, SIOCOUTQ, &unsent);
    shutdown(fd, SHUT_WR);
    close(fd);
    {
        std::lock_guard<std::mutex> lock(files.summary_lock);
        struct stat st {};
        stat((files.folder + "/tvtsum.dat").c_str(), &st);
        const unsigned char record[12] = {};
        (void)!write(files.summary_fd, record, sizeof record);
        fstat(files.summary_fd, &st);
    }
    static const char ended[] =
        "2805: tst_run_readln(220 bench FTP ready) - matched 220\n2805: tst_run_send(quit)\n"
        "2805: STATS - success 1, failure 0, seqfailure 0\n2805: Finished Fri Dec 18 04:38:23 2026\n\n\1";
    (void)!write(log, ended, sizeof ended - 1);
    close(log);
    return greeted;
}

// The floor: `threads` persistent threads probing in a loop for the given
// time; with files, each probe also keeps a run's files for one of `tests`
// tests.
figures run_floor(int port, int seconds, int threads, run_files* files = nullptr) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    const double cpu0 = cpu_seconds();
    const auto start = clock_type::now();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            for (long target = i; !stop.load(std::memory_order_relaxed); target += threads)
                if (files ? probe_as_a_run(port, target, *files) : probe(port, target))
                    done.fetch_add(1, std::memory_order_relaxed);
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& t : pool) t.join();
    figures out;
    out.results = done;
    out.per_second = static_cast<double>(done) / seconds_since(start);
    out.cpu_ms = done ? (cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(done) : 0;
    return out;
}

// The floor with a run's files, for `tests` tests' log files in a folder of
// their own.
figures run_floor_with_files(int port, int seconds, int threads, int tests) {
    run_files files;
    char folder[] = "/tmp/trevalo_bench_files_XXXXXX";
    if (!mkdtemp(folder)) return figures{};
    files.folder = folder;
    files.tests = tests;
    files.summary_fd = open((files.folder + "/tvtsum.dat").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    figures out = run_floor(port, seconds, threads, &files);
    close(files.summary_fd);
    std::filesystem::remove_all(files.folder);
    return out;
}

// What the thread-per-probe client's threads share.
struct client_state {
    std::mutex mu;
    std::condition_variable cv;
    int active = 0;
    std::atomic<long> done{0};
};

struct probe_job {
    std::shared_ptr<client_state> state;
    int port;
    long target;
};

void* run_probe_job(void* arg) {
    std::unique_ptr<probe_job> job(static_cast<probe_job*>(arg));
    if (probe(job->port, job->target)) ++job->state->done;
    std::lock_guard<std::mutex> lock(job->state->mu);
    --job->state->active;
    job->state->cv.notify_one();
    return nullptr;
}

// One thread per probe, at most `slots` at a time, for the given time. The
// detached threads share their counters through a record they co-own: the
// last one may still be unlocking it when this function returns.
figures run_client(int port, int seconds, int slots) {
    auto state = std::make_shared<client_state>();
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    const double cpu0 = cpu_seconds();
    const auto start = clock_type::now();
    for (long target = 0; seconds_since(start) < seconds; ++target) {
        {
            std::unique_lock<std::mutex> lock(state->mu);
            state->cv.wait(lock, [&] { return state->active < slots; });
            ++state->active;
        }
        // Started detached, as the program's own workers are: detaching a
        // running thread afterwards races with its exit in the C library,
        // which now and then read the freed thread record and crashed.
        auto* job = new probe_job{state, port, target};
        pthread_t handle;
        if (pthread_create(&handle, &detached, run_probe_job, job) != 0) {
            delete job;
            std::lock_guard<std::mutex> lock(state->mu);
            --state->active;
        }
    }
    pthread_attr_destroy(&detached);
    std::unique_lock<std::mutex> lock(state->mu);
    state->cv.wait(lock, [&] { return state->active == 0; });
    figures out;
    out.results = state->done;
    out.per_second = static_cast<double>(out.results) / seconds_since(start);
    out.cpu_ms = out.results ? (cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(out.results) : 0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 90;
    int idle_tests = 0;
    bool console = false;
    std::string out_path;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) idle_tests = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--console") == 0) console = true;
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out_path = argv[++i];
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = console ? std::vector<int>{20000, 60000, 100000} : std::vector<int>{6000, 20000, 60000};
    if (idle_tests > 0) {
        // Start-up included: the window begins at the engine's start.
        figures e = run_engine(idle_tests, 1, seconds, true);
        std::printf("idle, %d tests: %.2f%% of a core over %d s; start-up took %.2f s of CPU; exit %.1f s\n",
                    idle_tests, e.idle_percent, seconds, e.startup_cpu, e.exit);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    raise_open_files();
    int port = 0;
    pid_t server = start_server(&port);
    std::printf("%s, MAXTESTS 200, %d s a size\n", console ? "trevalo --headless (console lines to a file)" : "engine with its rows in memory", seconds);
    // Exit may wait for the runs in progress up to its grace period: twice
    // TIMEOUT (30 s here), at least 10 s.
    std::printf("%-7s | %-12s | %-18s | %-10s | %-13s | %-17s | %-22s | %-16s | %-22s | %-22s | %-22s | %s\n", "tests",
                "first result", "first round", "results/s", "CPU/result", "after 1st round", "runs on time (longest)",
                "exit (grace 60)", "thread per probe", "floor (200 threads)", "floor with run files",
                "CPU vs thread per probe");
    std::fflush(stdout);
    const int reference_seconds = std::min(seconds, 20);
    for (int tests : sizes) {
        // Each size in a process of its own: the engine starts once per
        // process.
        pid_t one = fork();
        if (one != 0) {
            waitpid(one, nullptr, 0);
            continue;
        }
        figures e = console ? run_console(tests, port, seconds, out_path) : run_engine(tests, port, seconds);
        figures c = run_client(port, reference_seconds, 200);
        figures f = run_floor(port, reference_seconds, 200);
        figures ff = run_floor_with_files(port, reference_seconds, 200, tests);
        char round[32] = "not within window";
        if (e.first_round >= 0) std::snprintf(round, sizeof round, "%.1f s (%.0f/s)", e.first_round, tests / e.first_round);
        char client[40], floor[40], floor_files[40];
        std::snprintf(client, sizeof client, "%.0f/s, %.3f ms", c.per_second, c.cpu_ms);
        std::snprintf(floor, sizeof floor, "%.0f/s, %.3f ms", f.per_second, f.cpu_ms);
        std::snprintf(floor_files, sizeof floor_files, "%.0f/s, %.3f ms", ff.per_second, ff.cpu_ms);
        char on_time[40] = "-";
        if (e.repeats > 0)
            std::snprintf(on_time, sizeof on_time, "%.2f%% (%ld s)",
                          100.0 * static_cast<double>(e.repeats - e.late) / static_cast<double>(e.repeats), e.longest_gap);
        char later[32] = "-";
        if (e.later_cpu_ms >= 0) std::snprintf(later, sizeof later, "%.3f ms", e.later_cpu_ms);
        std::printf("%-7d | %-12.2f | %-18s | %-10.0f | %-10.3f ms | %-17s | %-22s | %-14.1f s | %-22s | %-22s | "
                    "%-22s | %.2f\n",
                    tests, e.first_result, round, e.per_second, e.cpu_ms, later, on_time, e.exit, client, floor,
                    floor_files, c.cpu_ms > 0 ? e.cpu_ms / c.cpu_ms : 0);
        std::fflush(stdout);
        _exit(0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
