// Collects what the channel reports through its warning hook, for tests
// that check which warnings a connection gave. Each test file gets its own
// list; clear it when installing the hook.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_warnings;

int capture_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int capture_warning(const char* fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    g_warnings.emplace_back(buf);
    return 0;
}

}  // namespace
