// The HTTP side of the metrics endpoint: libmicrohttpd on a socket of our
// own, so that a failed bind reports its real reason.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "metrics/metrics.h"
#include "settings/settings.h"

namespace {

// How long a scrape waits for the tests lock before it answers 503.
constexpr int kListWaitMs = 100;
// A scraper that sends or reads nothing for this long is dropped.
constexpr unsigned kIdleSeconds = 10;
// Scrapers served at the same time; the rest wait in the listen queue.
constexpr unsigned kConnections = 8;

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

struct metrics_server {
    std::mutex mutex;  // start and stop
    MHD_Daemon* daemon = nullptr;
    int port = 0;
};

metrics_server& server() {
    static metrics_server s;
    return s;
}

void free_body(void* body) { delete static_cast<std::string*>(body); }

MHD_Result answer(MHD_Connection* connection, unsigned status, std::string* body, const char* type = kTextType) {
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), free_body, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// Every request gets its answer at its first call: GET or HEAD of /metrics a
// scrape, anything else 404. A request body is never read.
MHD_Result on_request(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char*, size_t*, void**) {
    const bool read = strcmp(method, MHD_HTTP_METHOD_GET) == 0 || strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!read || strcmp(url, "/metrics") != 0)
        return answer(connection, MHD_HTTP_NOT_FOUND, new std::string("Not found: the metrics are at GET /metrics\n"));
    auto* body = new std::string;
    if (!metrics_render(body, kListWaitMs)) {
        *body = "The test list is busy; try again.\n";
        return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, body);
    }
    return answer(connection, MHD_HTTP_OK, body, kMetricsType);
}

std::string address_text(const std::string& bind, int port) {
    bool v6 = bind.find(':') != std::string::npos;
    return (v6 ? "[" + bind + "]" : bind) + ":" + std::to_string(port);
}

// A listening socket on bind:port, or -1 with *err.
int listen_on(const std::string& bind, int port, int* family, std::string* err) {
    addrinfo hints{};  // either family: the address says which
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(bind.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        *err = "Metrics endpoint: METRICSBIND \"" + bind + "\" is not a numeric IP address";
        return -1;
    }
    *family = found->ai_family;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) error = errno;
    }
    freeaddrinfo(found);
    if (error != 0) {
        if (fd >= 0) close(fd);
        *err = "Metrics endpoint: cannot listen on " + address_text(bind, port) + ": " + strerror(error);
        return -1;
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

}  // namespace

bool metrics_start(std::string* err) {
    std::string port_text = cfg_get("METRICSPORT");
    int port = lib_read_int(port_text);
    if (!cfg_is_set("METRICSPORT") || port_text == "0") return true;
    if (port < 1 || port > 65535 || std::to_string(port) != port_text) {
        *err = "Metrics endpoint: METRICSPORT \"" + port_text + "\" is not a port from 1 to 65535; the endpoint is off";
        return false;
    }
    std::string bind = cfg_is_set("METRICSBIND") ? cfg_get("METRICSBIND") : METRICS_DEFAULT_BIND;
    return metrics_start_at(bind, port, err);
}

bool metrics_start_at(const std::string& bind, int port, std::string* err) {
    metrics_server& s = server();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.daemon) return true;
    int family = AF_INET;
    int fd = listen_on(bind, port, &family, err);
    if (fd < 0) return false;
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    // The daemon owns the socket from here and closes it when it stops.
    s.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, nullptr,
                                MHD_OPTION_LISTEN_SOCKET, fd,
                                MHD_OPTION_CONNECTION_LIMIT, kConnections,
                                MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                MHD_OPTION_END);
    if (!s.daemon) {
        close(fd);
        *err = "Metrics endpoint: the HTTP server could not start on " + address_text(bind, port);
        return false;
    }
    s.port = bound_port(fd);
    return true;
}

void metrics_stop() {
    metrics_server& s = server();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.daemon) return;
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    s.port = 0;
}

int metrics_port() {
    metrics_server& s = server();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.port;
}
