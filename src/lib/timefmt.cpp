// Time and date texts. Names are English whatever the process locale, and the
// "#" flag and the %c/%x/%X forms follow the Windows run-time library that
// the program's date formats were written for.
#include "lib/lib.h"

#include <locale.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The "C" locale, made once; it gives the English names and is never freed.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Rewrites a Windows-style format into one glibc reads the same way.
std::string translate_format(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '\0') {
            out += '%';
            break;
        }
        bool alt = p[1] == '#';
        char conv = alt ? p[2] : p[1];
        if (conv == '\0') {  // a lone "%#" at the end
            out += "%#";
            break;
        }
        p += alt ? 2 : 1;
        switch (conv) {
        case 'c':
            out += alt ? "%A, %B %d, %Y %H:%M:%S" : "%m/%d/%y %H:%M:%S";
            break;
        case 'x':
            out += alt ? "%A, %B %d, %Y" : "%m/%d/%y";
            break;
        case 'X':
            out += "%H:%M:%S";
            break;
        case 'd': case 'e': case 'H': case 'I': case 'j': case 'm': case 'M':
        case 'S': case 'U': case 'V': case 'W': case 'y': case 'Y':
            // "#" drops leading zeros and blanks; glibc spells that "-".
            out += alt ? "%-" : "%";
            out += conv;
            break;
        default:
            // Everywhere else "#" has no effect (glibc would change case).
            out += '%';
            out += conv;
            break;
        }
    }
    return out;
}

}  // namespace

struct tm* local_time(time32 t, struct tm* out) {
    if (!out) return nullptr;
    time_t value = t;
    return localtime_r(&value, out);
}

char* time_text(time32 t, char buf[27]) {
    memset(buf, 0, 27);
    struct tm tm;
    if (!local_time(t, &tm)) return buf;
    if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return buf;
    snprintf(buf, 27, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[tm.tm_wday], kMonths[tm.tm_mon],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

size_t lib_strftime(char* buf, size_t size, const char* format, const struct tm* tm) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    locale_t loc = c_locale();
    if (!format || !tm || loc == static_cast<locale_t>(0)) return 0;
    std::string glibc_format = translate_format(format);
    size_t n = strftime_l(buf, size, glibc_format.c_str(), tm, loc);
    if (n == 0) buf[0] = '\0';
    return n;
}

std::string date_text(time32 t, const char* format) {
    struct tm tm;
    if (!local_time(t, &tm)) return std::string();
    char buf[255];
    size_t n = lib_strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

int64_t tick_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}
