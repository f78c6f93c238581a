// The body of a scrape in the Prometheus text exposition format (0.0.4).
#include <charconv>
#include <cstdint>

#include "engine/engine.h"
#include "metrics/metrics.h"

#ifndef TREVALO_VERSION
// Turns an engine snapshot into the text of one scrape. The label set of each test is built first,
// escaped, and then shared by the per-test families, which walk the tests in the same order;
// figures for the whole program follow. Everything is appended to one string, and a family's
// header always comes before its samples. Only taking the snapshot can report failure, so
// formatting starts once that has succeeded.
#define TREVALO_VERSION "unknown"
#endif

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there
// are not one (overlong forms, surrogates and code points above U+10FFFF
// included).
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them starts a sequence.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 followed by a byte below A0 would encode a code point under U+0800, which fits in two
        // bytes; ED followed by A0 or more would be a surrogate, from U+D800 on.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // The same for four bytes: F0 with a second byte below 90 is overlong, and F4 with one
        // above 8F passes U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before its later bytes are read.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

void append_int(std::string* out, int64_t v) {
    // The longest value, INT64_MIN, takes 20 characters, so the conversion cannot run out of room.
    // It writes no terminator, hence the append up to r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
}

// Milliseconds as seconds with three decimals.
void append_ms_as_seconds(std::string* out, int64_t ms) {
    // 1005 gives "1", then the digits 0, 0 and 5: "1.005". ms must not be negative, as the
    // remainders would then not be digits.
    append_int(out, ms / 1000);
    char frac[4] = {static_cast<char>('0' + ms % 1000 / 100), static_cast<char>('0' + ms % 100 / 10),
                    static_cast<char>('0' + ms % 10), 0};
    out->push_back('.');
    out->append(frac, 3);
}

// The help text is written unescaped, so it must hold no line feed or backslash.
void family(std::string* out, const char* name, const char* type, const char* help) {
    *out += "# HELP ";
    *out += name;
    *out += ' ';
    *out += help;
    *out += "\n# TYPE ";
    *out += name;
    *out += ' ';
    *out += type;
    *out += '\n';
}

// labels is either a complete set with its braces or empty, for a metric without labels.
void sample(std::string* out, const char* name, const std::string& labels, int64_t value) {
    *out += name;
    *out += labels;
    *out += ' ';
    append_int(out, value);
    *out += '\n';
}

// One family of per-test samples; value returns false for a test that has no
// sample in it (a test that has not run yet has no result).
template <typename Value>
void test_family(std::string* out, const engine_snapshot& snap, const std::vector<std::string>& labels,
                 const char* name, const char* type, const char* help, Value value) {
    // The header is written even when no test yields a sample.
    family(out, name, type, help);
    // labels[i] must belong to snap.tests[i], so both lists keep the same order and length.
    for (size_t i = 0; i < snap.tests.size(); ++i) value(out, name, labels[i], snap.tests[i]);
}

}  // namespace

void metrics_append_label_value(std::string* out, const std::string& value) {
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            if (c == '\\') *out += "\\\\";
            else if (c == '"') *out += "\\\"";
            else if (c == '\n') *out += "\\n";
            else out->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t n = utf8_length(value, i);
        // Only the one byte is skipped, so valid text after it survives: E2 82 41 becomes two
        // replacement characters and then "A".
        if (n == 0) {
            *out += "\xEF\xBF\xBD";  // U+FFFD for one byte that is not UTF-8
            ++i;
        } else {
            out->append(value, i, n);
            i += n;
        }
    }
}

std::string metrics_format(const engine_snapshot& snap) {
    // Each test's label set is written once and used by every family.
    std::vector<std::string> labels;
    labels.reserve(snap.tests.size());
    for (const test_snapshot& t : snap.tests) {
        std::string l = "{id=\"";
        append_int(&l, t.id);
        l += "\",description=\"";
        metrics_append_label_value(&l, t.description);
        l += "\",type=\"";
        metrics_append_label_value(&l, t.type_key);
        l += "\"}";
        labels.push_back(std::move(l));
    }

    std::string out;
    size_t label_bytes = 0;
    for (const std::string& l : labels) label_bytes += l.size();
    // Only an estimate to save reallocations; the string still grows if it is exceeded. Ten tests
    // with 50 bytes of labels each reserve 2048 + 9 * (500 + 480) = 10868 bytes.
    out.reserve(2048 + 9 * (label_bytes + 48 * labels.size()));

    using T = const test_snapshot&;
    test_family(&out, snap, labels, "trevalo_test_up", "gauge",
                "Whether the last counted run of the test passed (1) or failed (0); absent until it has run since "
                "start-up.",
                [](std::string* o, const char* n, const std::string& l, T t) {
                    // Leaving the sample out keeps a test without a result from looking like a
                    // failed one.
                    if (t.has_result) sample(o, n, l, t.last_passed ? 1 : 0);
                });
    test_family(&out, snap, labels, "trevalo_test_enabled", "gauge", "Whether the test is enabled.",
                [](std::string* o, const char* n, const std::string& l, T t) { sample(o, n, l, t.enabled); });
    test_family(&out, snap, labels, "trevalo_test_last_run_timestamp_seconds", "gauge",
                "When the last run of the test ended, in seconds since 1970; absent when it never ran.",
                [](std::string* o, const char* n, const std::string& l, T t) {
                    if (t.last_run != 0) sample(o, n, l, t.last_run);
                });
    test_family(&out, snap, labels, "trevalo_test_last_run_duration_seconds", "gauge",
                "How long the script of the last counted run took; absent until it has run since start-up.",
                [](std::string* o, const char* n, const std::string& l, T t) {
                    // A negative duration means there is no counted run yet; 0 is a real duration
                    // and is written as 0.000. The line is put together here because sample writes
                    // whole numbers only.
                    if (t.last_duration_ms < 0) return;
                    *o += n;
                    *o += l;
                    *o += ' ';
                    append_ms_as_seconds(o, t.last_duration_ms);
                    *o += '\n';
                });
    // Clearing the counters makes this value fall, which Prometheus takes as a counter reset.
    test_family(&out, snap, labels, "trevalo_test_passed_total", "counter",
                "Runs that passed since start-up or the last Clear Counters (the Passed column).",
                [](std::string* o, const char* n, const std::string& l, T t) { sample(o, n, l, t.good_recent); });
    test_family(&out, snap, labels, "trevalo_test_failed_total", "counter",
                "Runs that failed since start-up or the last Clear Counters (the Failed column).",
                [](std::string* o, const char* n, const std::string& l, T t) { sample(o, n, l, t.bad_recent); });
    test_family(&out, snap, labels, "trevalo_test_consecutive_failures", "gauge",
                "Failures since the last success of the test.",
                [](std::string* o, const char* n, const std::string& l, T t) { sample(o, n, l, t.seq_fail_recent); });
    test_family(&out, snap, labels, "trevalo_test_actioned", "gauge",
                "Whether an action of the test has fired in its current failure streak.",
                [](std::string* o, const char* n, const std::string& l, T t) { sample(o, n, l, t.actioned); });

    family(&out, "trevalo_tests", "gauge", "Tests in the list.");
    sample(&out, "trevalo_tests", "", static_cast<int64_t>(snap.tests.size()));
    family(&out, "trevalo_tests_running", "gauge", "Test runs in progress.");
    sample(&out, "trevalo_tests_running", "", snap.running);
    family(&out, "trevalo_tests_queued", "gauge", "Tests waiting for a free run slot (MAXTESTS).");
    sample(&out, "trevalo_tests_queued", "", snap.queued);
    family(&out, "trevalo_queue_wait_seconds", "gauge",
           "The longest time a due test in the queue has waited while every run slot (MAXTESTS) is taken; 0 when "
           "none waits for a slot.");
    sample(&out, "trevalo_queue_wait_seconds", "", snap.queue_wait_seconds);
    family(&out, "trevalo_engine_passes_total", "counter", "Passes of the scheduler since start-up.");
    sample(&out, "trevalo_engine_passes_total", "", snap.passes);
    family(&out, "trevalo_build_info", "gauge", "The version of this Trevalo program.");
    std::string build = "{version=\"";
    // The version goes through the same escaping as other label values, so a quote in it cannot
    // break the line.
    metrics_append_label_value(&build, TREVALO_VERSION);
    build += "\"}";
    // The value is always 1; the information is in the label.
    sample(&out, "trevalo_build_info", build, 1);
    return out;
}

bool metrics_render(std::string* body, int wait_ms) {
    engine_snapshot snap;
    // The snapshot is local to the call, so concurrent scrapes share no state here, and the text
    // is built from it after tst_snapshot has returned.
    if (!tst_snapshot(&snap, wait_ms)) return false;
    *body = metrics_format(snap);
    return true;
}
