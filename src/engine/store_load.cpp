// Reading the test store trevalo.dat. Each record is a header line ("%"),
// the test's parameter lines, and per action an action line ("@") with the
// action's parameter lines. Lines that do not fit are skipped; a record of
// an unknown type is dropped with all its lines.
#include "engine/store_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Lines longer than this keep their first MAX_LINE characters; the rest of
// such a line is skipped, never read as a line of its own.
constexpr size_t MAX_LINE = 4095;
// The same for a line that starts "SCRIPT=": the script of a custom-script
// test, escaped (at most two characters for each of its own).
constexpr size_t MAX_SCRIPT_LINE = 7 + 2 * STORE_MAX_SCRIPT;

class line_reader {
public:
    explicit line_reader(FILE* f) : f_(f) {}

    // The next line without its LF; false at the end of the file.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                end_ = fread(buf_.data(), 1, buf_.size(), f_);
                pos_ = 0;
                if (end_ == 0) {
                    if (line.size() > MAX_LINE && !line.starts_with("SCRIPT=")) line.resize(MAX_LINE);
                    return any;
                }
            }
            any = true;
            const char* start = buf_.data() + pos_;
            const char* lf = static_cast<const char*>(memchr(start, '\n', end_ - pos_));
            size_t n = lf ? static_cast<size_t>(lf - start) : end_ - pos_;
            if (line.size() < MAX_SCRIPT_LINE) line.append(start, std::min(n, MAX_SCRIPT_LINE - line.size()));
            pos_ += n;
            if (lf) {
                ++pos_;
                if (line.size() > MAX_LINE && !line.starts_with("SCRIPT=")) line.resize(MAX_LINE);
                return true;
            }
        }
    }

private:
    FILE* f_;
    // On the heap: the engine thread that loads the store has a 64,000-byte stack.
    std::vector<char> buf_ = std::vector<char>(65536);
    size_t pos_ = 0, end_ = 0;
};

// Splits at TABs, skipping empty fields (two TABs count as one); keeps at
// most max fields and returns how many there are in all.
size_t split_fields(const char* text, std::string* fields, size_t max) {
    size_t count = 0;
    while (*text) {
        const char* tab = strchr(text, '\t');
        size_t n = tab ? static_cast<size_t>(tab - text) : strlen(text);
        if (n > 0) {
            if (count < max) fields[count].assign(text, n);
            ++count;
        }
        if (!tab) break;
        text = tab + 1;
    }
    return count;
}

// The interval field: numbers each followed by a letter D (day of month),
// d (weekday), h (hour) or m (minute) make a schedule; without any letter
// the last number read is the interval in seconds.
void parse_interval(test_rec* t, const char* text) {
    int letters = 0, last = 0;
    const char* p = text;
    while (*p) {
        last = lib_read_int(p);
        while (*p >= '0' && *p <= '9') ++p;
        switch (*p) {
        case 'D': t->schedule.tm_mday = last; ++letters; break;
        case 'd': t->schedule.tm_wday = last; ++letters; break;
        case 'h': t->schedule.tm_hour = last; ++letters; break;
        case 'm': t->schedule.tm_min = last; ++letters; break;
        default: break;
        }
        if (*p) ++p;
    }
    if (letters > 0) {
        t->interval = -1;
    } else {
        t->interval = last;
        if (last < 60) t->set_enabled(false);
    }
}

// Dependencies: ids and "G" (the gateway check) separated by ","; "None"
// or anything else not starting with a digit or "G" means none. An id read
// twice is kept once; the ids keep the order the file gives them, so that
// a save and a load give back the order the user chose.
// The records being read belong to the loader alone until tst_load links
// them into the list under mutex_tvtests, so their guarded fields are
// written here without it.
void parse_depends(test_rec* t, const std::string& field) NO_THREAD_SAFETY_ANALYSIS {
    if (field.empty() || !((field[0] >= '0' && field[0] <= '9') || field[0] == 'G')) return;
    size_t start = 0;
    for (;;) {
        size_t comma = field.find(',', start);
        std::string item = field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty() && item[0] == 'G') {
            t->gateway = 1;
        } else {
            int id = lib_read_int(item);
            if (std::find(t->depends.begin(), t->depends.end(), id) == t->depends.end()) t->depends.push_back(id);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

}  // namespace

std::string store_schedule_text(const test_rec* t) {
    std::string out;
    std::string seen;
    for (const char* p = t->schedule_text.c_str(); *p; ++p) {
        char letter = *p;
        if (std::strchr("Ddhm", letter) == nullptr || seen.find(letter) != std::string::npos) continue;
        seen += letter;
        int value = letter == 'D' ? t->schedule.tm_mday
                  : letter == 'd' ? t->schedule.tm_wday
                  : letter == 'h' ? t->schedule.tm_hour
                                  : t->schedule.tm_min;
        out += std::to_string(value);
        out += letter;
    }
    // No letter: nothing would make the test due; "0" reads back that way.
    return out.empty() ? std::string("0") : out;
}

namespace {

struct loader {
    test_rec* head = nullptr;  // tests read so far, newest first
    test_rec* test = nullptr;  // current record: a test ...
    action_rec* action = nullptr;  // ... or one of its actions, the last of the test's so far
    // The names of the current record's parameters, so that a record with
    // tens of thousands of lines loads in linear time.
    const var_list* indexed = nullptr;
    std::unordered_map<std::string, const var_entry*> names;
    static constexpr size_t kWalkedEntries = 64;

    // Sets a parameter as var_set(..., 1) would: in a short list by a walk,
    // in a long one through the index (built once per record, which costs
    // more than the walks for a test's usual dozen or two parameters).
    void set_param(var_list& vars, std::string_view name, std::string_view value) {
        if (indexed != &vars) {
            size_t entries = 0;
            const var_entry* found = nullptr;
            for (const var_entry* e = vars.head; e && entries < kWalkedEntries; e = e->next, ++entries)
                if (!found && e->name == name) found = e;  // the first one counts
            if (entries < kWalkedEntries) {
                if (!found)
                    var_add(vars, name, value);
                else if (found->value != value)
                    change(vars, found, value);
                return;
            }
            names.clear();
            for (const var_entry* e = vars.head; e; e = e->next) names.emplace(e->name, e);  // the first one counts
            indexed = &vars;
        }
        auto it = names.find(std::string(name));
        if (it == names.end()) {
            if (var_entry* e = var_add(vars, name, value)) names.emplace(e->name, e);
        } else if (it->second->value != value) {
            // A shared default changed: the entries copied in its place are
            // not in the index, which is built again at the next parameter.
            if (change(vars, it->second, value) != it->second) indexed = nullptr;
        }
    }

    // Gives the entry its stored value (the list's own copy of a shared
    // default, which the value replaces); returns the entry changed.
    static const var_entry* change(var_list& vars, const var_entry* found, std::string_view value) {
        var_entry* own = var_own(vars, found);
        if (!own) return found;
        own->default_flag = 0;
        own->value.assign(value);
        return own;
    }
    int highest_id = 0;
    secret_key key{cfg_folder()};

    // A new record, still the loader's own (see parse_depends).
    void header(const char* rest) NO_THREAD_SAFETY_ANALYSIS {
        std::string f[6];
        size_t n = split_fields(rest, f, 6);
        if (n < 4) return;  // the current record carries on
        test = nullptr;
        action = nullptr;
        indexed = nullptr;
        int id = lib_read_int(f[0]);
        // A record dropped below still takes its id: logs and summary
        // records may carry it.
        if (id > highest_id) highest_id = id;
        int script_kind = 0;
        const char* defaults = nullptr;
        int type = tst_type_by_key(f[1].c_str(), &script_kind, &defaults, nullptr);
        if (type < 0) return;  // unknown type: the record is dropped
        auto t = std::make_unique<test_rec>();
        t->id = id;
        t->log_enabled = 1;
        var_share(t->vars, tst_default_vars(type, script_kind == 0));
        t->lock.make_lazily();
        t->type = type;
        t->script_kind = script_kind;
        t->set_enabled(f[2][0] != '0');
        t->schedule_text = f[3];
        parse_interval(t.get(), f[3].c_str());
        if (n >= 5) parse_depends(t.get(), f[4]);
        if (n >= 6) t->order = lib_read_int(f[5]);
        t->next = head;
        head = test = t.release();
    }

    // Frees the records read, still the loader's own: they never reached
    // the list, so no other thread can see them.
    void discard() NO_THREAD_SAFETY_ANALYSIS {
        while (head) {
            test_rec* next = head->next;
            store_free_test(head);
            head = next;
        }
        test = nullptr;
        action = nullptr;
    }

    void action_line(const char* rest) {
        if (!test) return;
        std::string f[5];
        if (split_fields(rest, f, 5) < 5) return;
        auto a = std::make_unique<action_rec>();
        a->action = tst_action_by_keyword(f[0].c_str());
        a->enabled = f[1][0] != '0';
        a->after = lib_read_int(f[2]);
        if (a->after == 0) a->after = 3;
        int repeat = lib_read_int(f[3]);
        if (repeat == 0) {
            a->repeat_every = 3;
        } else if (repeat < 0) {
            a->repeat_every = repeat == INT_MIN ? INT_MAX : -repeat;
        } else {
            a->repeat_every = repeat;
            a->repeat = 1;
        }
        a->notify_success = f[4][0] != '0';
        // Appended: the actions fire in the order the user gave them, after
        // any number of saves and loads.
        action_rec** tail = action ? &action->next : &test->actions;
        while (*tail) tail = &(*tail)->next;
        *tail = action = a.release();
        indexed = nullptr;
    }

    void parameter(std::string& line) {
        if (!test) return;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) return;
        size_t e = line.find_last_not_of(" \t\r\n");
        // Blanks and line ends only ("\t\r\r" and the like): nothing to read.
        if (e == std::string::npos || e < b) return;
        std::string_view text(line.data() + b, e + 1 - b);
        if (text[0] == '#') return;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view name = text.substr(0, eq), value = text.substr(eq + 1);
        // Longer names and values are never written back whole: keeping
        // them would make a test change on its way through the file.
        if (name.size() > STORE_MAX_VALUE) return;
        var_list& vars = action ? action->vars : test->vars;
        if (name == SECRET_NAME) {
            std::string plain;
            if (secret_is_protected(value)) {
                // Without the key the value is lost, not the test.
                if (!key.reveal(value, &plain)) plain.clear();
                set_param(vars, name, plain);
                return;
            }
            // A plain value is accepted; the next save protects it.
        }
        std::string decoded(value);
        var_decode_escapes(decoded);
        const size_t max = store_max_value(test->type, action != nullptr, name);
        if (decoded.size() > max) {
            decoded.resize(max);
            // The cut may end the value in blanks, which a line never keeps
            // at its end: without them the value reads back the same after
            // a save.
            while (!decoded.empty() && decoded.back() == ' ') decoded.pop_back();
        }
        set_param(vars, name, decoded);
    }

    // Replays the journal's records over the tests read from the store: a
    // changed test takes the place of the one read, a new one goes to the
    // front as a new test does, a deleted one goes. Every id the journal
    // names stays taken, as a record dropped from the file does.
    void replay(const journal_replay& journal) NO_THREAD_SAFETY_ANALYSIS {
        std::deque<test_rec*> slots;  // list order; a deque keeps each slot where it is
        std::unordered_map<int, test_rec**> by_id;
        for (test_rec* t = head; t; t = t->next) {
            slots.push_back(t);
            by_id.emplace(t->id, &slots.back());
        }
        for (const journal_record& r : journal.records) {
            for (int id : r.deleted) {
                highest_id = std::max(highest_id, id);
                auto it = by_id.find(id);
                if (it == by_id.end()) continue;
                store_free_test(*it->second);
                *it->second = nullptr;
                by_id.erase(it);
            }
            int highest = 0;
            for (test_rec* t : store_parse_text(r.tests, &highest)) {
                auto it = by_id.find(t->id);
                if (it != by_id.end()) {
                    store_free_test(*it->second);
                    *it->second = t;
                } else {
                    slots.push_front(t);
                    by_id.emplace(t->id, &slots.front());
                }
            }
            highest_id = std::max(highest_id, highest);
        }
        head = nullptr;
        test_rec** tail = &head;
        for (test_rec* t : slots) {
            if (!t) continue;
            *tail = t;
            tail = &t->next;
        }
        *tail = nullptr;
        test = nullptr;
        action = nullptr;
    }

    void read(FILE* f) {
        line_reader reader(f);
        std::string line;
        while (reader.next(line)) {
            // Lines are texts: anything after a NUL is noise.
            line.resize(strlen(line.c_str()));
            if (line.empty()) continue;
            if (line[0] == '%' || line[0] == '@') {
                size_t end = line.find_last_not_of("\r\n");
                line.resize(end == std::string::npos ? 0 : end + 1);
                if (line.empty()) continue;
                if (line[0] == '%') header(line.c_str() + 1);
                else action_line(line.c_str() + 1);
            } else {
                parameter(line);
            }
        }
    }
};

// Ids name log files and summary records, so they must be unique and
// positive: the first test in the file keeps an id, a repeated, zero or
// negative one gets a fresh id. loaded is newest first (the file's last
// record first). Caller holds mutex_tvtests.
void assign_ids(const std::vector<test_rec*>& loaded, int highest_read) REQUIRES(mutex_tvtests) {
    store_state& s = store();
    if (highest_read > s.highest_id) s.highest_id = highest_read;
    std::vector<test_rec*> renumber;
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        test_rec* t = *it;
        if (t->id <= 0 || s.by_id.count(t->id)) {
            renumber.push_back(t);
            continue;
        }
        s.by_id[t->id] = t;
        if (t->id > s.highest_id) s.highest_id = t->id;
    }
    for (test_rec* t : renumber) {
        int old = t->id;
        t->id = store_new_id();
        lib_message(LIB_ERR, "trevalo.dat: a test with the id %d that is %s was given the id %d", old,
                    old <= 0 ? "not positive" : "already taken", t->id);
        if (t->id != 0) s.by_id[t->id] = t;
    }
}

struct file_closer {
    FILE* f;
    ~file_closer() { fclose(f); }
};

}  // namespace

// The tests read here are the caller's alone until it links them: their
// links need no list lock yet.
std::vector<test_rec*> store_parse_text(const std::string& text, int* highest_id) NO_THREAD_SAFETY_ANALYSIS {
    std::vector<test_rec*> parsed;
    *highest_id = 0;
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return parsed;
    file_closer closer{f};
    loader ld;
    try {
        ld.read(f);
    } catch (const std::bad_alloc&) {
        // keep what was read
    }
    for (test_rec* t = ld.head; t; t = t->next) parsed.push_back(t);
    std::reverse(parsed.begin(), parsed.end());
    for (test_rec* t : parsed) t->next = nullptr;
    *highest_id = ld.highest_id;
    return parsed;
}

bool tst_load() {
    store_state& s = store();
    std::shared_ptr<const lib_folder> home = engine_home_dir();
    int fd = home ? home->open_at("trevalo.dat", O_RDONLY) : -1;
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f && fd >= 0) close(fd);
    if (!f) {
        s.loading = 0;
        return false;
    }
    file_closer closer{f};
    screen& scr = tst_screen();
    scr.begin_update();
    loader ld;
    bool whole = true;
    // The changes acknowledged since the store was last written whole.
    const journal_replay journal = store_journal_read(fileno(f));
    try {
        ld.read(f);
        if (!journal.records.empty()) ld.replay(journal);
    } catch (const std::bad_alloc&) {
        whole = false;  // keep what was read
    }
    std::vector<test_rec*> loaded;  // in list order
    {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        if (!guard) {
            ld.discard();
            s.loading = 0;
            scr.end_update();
            return false;
        }
        for (test_rec* t = ld.head; t; t = t->next) loaded.push_back(t);
        assign_ids(loaded, ld.highest_id);
        if (!loaded.empty()) {
            loaded.back()->next = s.head;
            s.head = ld.head;
        }
        std::unordered_set<int> ids = store_ids();
        for (test_rec* t : loaded) store_drop_missing_depends(t, ids);
        int count = 0;
        for (test_rec* t = s.head; t; t = t->next) ++count;
        s.count = count;
    }
    for (test_rec* t : loaded) {
        if (s.publish) s.publish(t);
        tst_add_row(t, false);
    }
    if (s.loaded) s.loaded();
    s.loading = 0;
    scr.sort_rows();
    scr.end_update();
    // What the journal held goes into the store, which starts it afresh; a
    // record cut short by a crash (never acknowledged) goes with it. Without
    // a journal of this store one is started, for the first change to go to.
    if (whole && !journal.records.empty()) {
        std::string err;
        if (!tst_save(&err)) lib_message(LIB_ERR, "%s", err.c_str());
    } else if (whole && !journal.complete) {
        lib_plain_guard one_at_a_time(store_save_lock);
        store_journal_start();
    }
    return whole;
}
