// Library messages: formatted, cut at 999 characters and handed to an
// optional receiver. No message log is kept, so without a receiver the text
// is dropped.
#include "lib/lib.h"

#include <atomic>

namespace {
std::atomic<lib_message_hook> g_hook{nullptr};
}

void lib_set_message_hook(lib_message_hook hook) { g_hook.store(hook); }

void lib_message(int level, const char* fmt, ...) {
    lib_message_hook hook = g_hook.load();
    if (!hook || !fmt) return;
    char text[1000];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    hook(level, text);
}

const char* lib_level_tag(int level) {
    switch (level) {
    case LIB_ERR: return "Err";
    case LIB_INFO: return "Info";
    default: return "dbg";
    }
}
