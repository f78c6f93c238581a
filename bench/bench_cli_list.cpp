// links: lib
// `trevalo list` with 10,000 tests, timed from the outside: the whole program
// started with posix_spawn and waited for, its output going to /dev/null.
// A temporary settings file and home folder hold a store of 10,000 FTP tests
// on a closed loopback port, interval 3600 s and DELAYSTART on, so no test
// runs while the figures are taken. Measured twice: with no monitor (the
// program loads the store itself) and beside a `--headless` monitor on the
// same home folder (the command goes through its control socket).
//
//   bench_cli_list [--runs N] [--tests T]       (default: 10 runs, 10000 tests)
//
// Prints the median and max wall time of each case (the median against the
// 100 ms goal) and the median CPU time of the command itself. The exit
// status says only whether the program could be measured (every run listed
// every test), not whether it met the goal. Not run by the test command.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double kGoalMs = 100.0;

std::string root, home, ini;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A loopback port that nothing listens on: bound once by the kernel's
// choice, then released.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("closed port");
        std::exit(1);
    }
    close(fd);
    return ntohs(a.sin_port);
}

void write_store(int tests) {
    const std::string port = std::to_string(closed_port());
    std::string text;
    for (int id = 1; id <= tests; ++id)
        text += "%" + std::to_string(id) + "\tFTP\t-1\t3600\tNone\t0\nDESCRIPTION=ftp " + std::to_string(id) +
                "\nHOST=127.0.0.1\nPORT=" + port + "\n";
    write_file(home + "/trevalo.dat", text);
}

// Starts trevalo -conf=INI args with stdout to out_path (or /dev/null).
pid_t spawn(const std::vector<std::string>& args, const std::string& out_path) {
    std::vector<std::string> all = {TREVALO_BIN, "-conf=" + ini};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (root + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, TREVALO_BIN, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for pid; its exit status (-1: it did not exit normally) and, with
// cpu_ms, the CPU time it used in milliseconds.
int wait_exit(pid_t pid, double* cpu_ms = nullptr) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (cpu_ms)
        *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of `list` (with --json when json), output to /dev/null; its wall
// time in milliseconds, or a negative figure when it failed; its CPU time
// in cpu_ms.
double timed_list(bool json, double* cpu_ms) {
    std::vector<std::string> args = {"list"};
    if (json) args.push_back("--json");
    auto start = clock_type::now();
    pid_t pid = spawn(args, "/dev/null");
    if (pid < 0) return -1;
    int status = wait_exit(pid, cpu_ms);
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    return status == 0 ? ms : -1;
}

// How many tests one run of `list` (json or not) shows; -1 when it failed.
int listed_rows(bool json) {
    std::vector<std::string> args = {"list"};
    if (json) args.push_back("--json");
    const std::string out = root + "/out";
    pid_t pid = spawn(args, out);
    if (pid < 0 || wait_exit(pid) != 0) return -1;
    std::string text = read_file(out);
    int rows = 0;
    if (json) {
        for (size_t at = text.find("\"id\":"); at != std::string::npos; at = text.find("\"id\":", at + 1)) ++rows;
    } else {
        rows = static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;  // less the heading
    }
    return rows;
}

struct figures {
    double median = 0, max = 0, cpu_median = 0;
    bool ok = true;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

figures measure(bool json, int runs) {
    std::vector<double> ms, cpu;
    figures f;
    for (int i = 0; i < runs; ++i) {
        double c = 0;
        double t = timed_list(json, &c);
        if (t < 0) f.ok = false;
        ms.push_back(t);
        cpu.push_back(c);
    }
    f.median = median_of(ms);
    f.max = *std::max_element(ms.begin(), ms.end());
    f.cpu_median = median_of(cpu);
    return f;
}

// The command's own CPU time is printed beside the wall time: on a busy
// machine the wall time carries the waits for a core.
bool report(const char* label, const figures& f) {
    const bool pass = f.ok && f.median < kGoalMs;
    std::printf("%-34s %10.1f %10.1f %10.1f   %s\n", label, f.median, f.max, f.cpu_median,
                !f.ok ? "FAILED (a run did not exit 0)" : pass ? "pass" : "over 100 ms");
    return f.ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10, tests = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--tests") == 0) tests = std::max(1, std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/trevalo_bench_list_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    root = tmpl;
    home = root + "/home";
    ini = root + "/trevalo.ini";
    std::filesystem::create_directories(home);
    write_file(ini, "HOMEDIR=" + home + "\r\nDELAYSTART=1\r\nTIMEOUT=5\r\n");
    write_store(tests);

    bool ok = true;
    std::printf("trevalo list with %d tests, %d runs each (wall time of the whole program, ms)\n", tests, runs);
    std::printf("%-34s %10s %10s %10s   goal %.0f ms\n", "case", "median", "max", "cpu", kGoalMs);

    // (a) No monitor: the command loads the store itself.
    if (listed_rows(false) != tests || listed_rows(true) != tests) {
        std::fprintf(stderr, "list without a monitor did not show %d tests:\n%s", tests,
                     read_file(root + "/err").c_str());
        ok = false;
    } else {
        ok &= report("list, no monitor", measure(false, runs));
        ok &= report("list --json, no monitor", measure(true, runs));
    }

    // (b) Beside a headless monitor: the command goes through its socket.
    pid_t monitor = spawn({"--headless"}, root + "/monitor.out");
    bool ready = false;
    auto give_up = clock_type::now() + std::chrono::seconds(60);
    while (monitor > 0 && !ready && clock_type::now() < give_up) {
        int status = 0;
        if (waitpid(monitor, &status, WNOHANG) == monitor) {
            monitor = -1;
            break;
        }
        if (std::filesystem::exists(home + "/trevalo.sock") && listed_rows(false) == tests) ready = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        std::fprintf(stderr, "the monitor did not answer list with %d tests:\n%s", tests,
                     read_file(root + "/monitor.out").c_str());
        ok = false;
    } else if (listed_rows(true) != tests) {
        std::fprintf(stderr, "list --json beside the monitor did not show %d tests\n", tests);
        ok = false;
    } else {
        ok &= report("list, beside a monitor", measure(false, runs));
        ok &= report("list --json, beside a monitor", measure(true, runs));
    }
    if (monitor > 0) {
        kill(monitor, SIGTERM);
        wait_exit(monitor);
    }
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
