// Calendar rules of the scheduler: when a test is due, the daily disable
// window and the periodic report trigger.
#include <cstdint>

#include "engine/engine_internal.h"

namespace {
constexpr int REPORT_WEEKLY = 1;
constexpr int REPORT_MONTHLY = 2;

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month0) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 < 0 || month0 > 11) return 31;
    if (month0 == 1 && leap_year(year)) return 29;
    return days[month0];
}

// Which schedule letters the interval text holds, read the way the store
// reads it: a number, the digits after it, then the letter.
struct schedule_letters {
    bool day = false, weekday = false, hour = false, minute = false;
};
schedule_letters letters_of(const std::string& text) {
    schedule_letters l;
    const char* p = text.c_str();
    while (*p) {
        while (*p >= '0' && *p <= '9') ++p;
        switch (*p) {
        case 'D': l.day = true; break;
        case 'd': l.weekday = true; break;
        case 'h': l.hour = true; break;
        case 'm': l.minute = true; break;
        default: break;
        }
        if (*p) ++p;
    }
    return l;
}
}  // namespace

bool engine_due(const test_rec* test, time32 now, const struct tm& local) {
    if (test->interval >= 0)
        return test->interval >= 1 && static_cast<int64_t>(now) >= static_cast<int64_t>(test->last_run) + test->interval &&
               now >= test->first_due;
    if (test->interval != -1) return false;
    schedule_letters l = letters_of(test->schedule_text);
    if (l.minute && local.tm_min != test->schedule.tm_min) return false;
    if (l.hour && local.tm_hour != test->schedule.tm_hour) return false;
    if (l.weekday && local.tm_wday != test->schedule.tm_wday) return false;
    if (l.day && local.tm_mday != test->schedule.tm_mday) return false;
    return now / 60 != test->last_run / 60;
}

bool tst_window_disabled(const struct tm& local) {
    if (cfg_get_int("DISABLEBYTIME") == 0) return false;
    cfg_times times = cfg_decoded_times();
    // Compared as minutes of the day: the window is [from, to), and spans
    // midnight when it ends earlier in the day than it starts, also within
    // the same hour (22:30 to 22:15).
    int from = times.disable_from.hour * 60 + times.disable_from.minute;
    int to = times.disable_to.hour * 60 + times.disable_to.minute;
    int now = local.tm_hour * 60 + local.tm_min;
    if (from <= to) return from <= now && now < to;
    return now >= from || now < to;
}

bool tst_report_due(time32 now, const struct tm& local) {
    engine_state& e = engine();
    if (now / 60 == e.last_report / 60) return false;
    cfg_clock at = cfg_decoded_times().report;
    if (local.tm_hour != at.hour || local.tm_min != at.minute) return false;
    int interval = cfg_get_int("REPORTINTERVAL");
    if (interval == REPORT_WEEKLY && local.tm_wday != at.wday) return false;
    if (interval == REPORT_MONTHLY) {
        int last = days_in_month(local.tm_year + 1900, local.tm_mon);
        int day = at.mday > last ? last : at.mday;
        if (local.tm_mday != day) return false;
    }
    e.last_report = now;
    return true;
}
