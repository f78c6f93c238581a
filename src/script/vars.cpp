// Variable lists: setting, reading, default strings, word lists, prefixed
// copies and the escaped form of values.
#include "script/script.h"
#include "script/internal.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

// var_get returns a reference to this string when a name is missing, so it must outlive the call
// and stay empty.
const std::string empty_text;

// Line breaks are not blanks, so var_set_words keeps them inside a word.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

var_list::~var_list() { var_free_all(*this); }

// Frees the entries held so far, then takes both pointers from the other list. They must move
// together: a head without its shared mark would make var_free_all delete entries that belong to
// another list.
var_list& var_list::operator=(var_list&& other) noexcept {
    if (this != &other) {
        var_free_all(*this);
        head = std::exchange(other.head, nullptr);
        shared = std::exchange(other.shared, nullptr);
    }
    return *this;
}

// Makes list a view of base without copying: with head equal to shared, no entry is its own yet.
// The entries still belong to base, which must keep them for as long as list points to them.
// var_own copies them once they are to be written.
void var_share(var_list& list, const var_list& base) {
    var_free_all(list);
    list.head = list.shared = base.head;
}

// Returns an entry that may be written to. A shared entry is copied together with the shared ones
// before it, because their next links cannot change without altering the other list. With A-B-C-D
// shared from B, asking for C gives A-B'-C'-D, and shared then starts at D. Pointers to the old B
// and C no longer lead into this list.
var_entry* var_own(var_list& list, const var_entry* e) {
    if (!e) return nullptr;
    bool in_shared = false;
    for (const var_entry* s = list.shared; s && !in_shared; s = s->next) in_shared = s == e;
    if (!in_shared) return const_cast<var_entry*>(e);  // the list's own entry
    // Copy the shared entries from the start of the tail up to e, then link
    // the copies in where the tail began.
    var_entry* first = nullptr;
    var_entry** tail = &first;
    try {
        for (const var_entry* s = list.shared;; s = s->next) {
            auto fresh = std::make_unique<var_entry>();
            fresh->name = s->name;
            fresh->value = s->value;
            fresh->default_flag = s->default_flag;
            *tail = fresh.release();
            if (s == e) break;
            tail = &(*tail)->next;
        }
    } catch (const std::bad_alloc&) {
        while (first) delete std::exchange(first, first->next);
        // Nothing has been linked in yet, so a failed allocation leaves the list unchanged.
        return nullptr;
    }
    var_entry* copy = *tail;
    copy->next = e->next;
    // When the list has no entries of its own, head itself is the link that gets replaced.
    var_entry** link = &list.head;
    while (*link != list.shared) link = &(*link)->next;
    *link = first;
    list.shared = e->next;
    return copy;
}

// var_get asks here before it looks in the list, so these names win over entries called the same.
// The strings are static, which keeps the returned pointers valid.
const std::string* scr_special_value(std::string_view name) {
    static const std::string crlf = "\r\n", lf = "\n", cr = "\r", qt = "\"";
    if (name.size() < 2 || name.size() > 4) return nullptr;
    if (name == "crlf") return &crlf;
    if (name == "lf") return &lf;
    if (name == "cr") return &cr;
    if (name == "qt") return &qt;
    return nullptr;
}

// The first match wins, so an entry added at the head hides a later one of the same name, also one
// in the shared tail.
const var_entry* var_find(const var_list& list, std::string_view name) {
    for (const var_entry* e = list.head; e; e = e->next)
        if (e->name == name) return e;
    return nullptr;
}

var_entry* var_find_own(var_list& list, std::string_view name) { return var_own(list, var_find(list, name)); }

// Stores the value as given and does not look for an existing entry; var_set does the lookup and
// the decoding. Adding at the head leaves the shared tail untouched.
var_entry* var_add(var_list& list, std::string_view name, std::string_view value) {
    try {
        auto fresh = std::make_unique<var_entry>();
        fresh->name.assign(name);
        fresh->value.assign(value);
        fresh->next = list.head;
        list.head = fresh.release();
        return list.head;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

var_entry* var_set(var_list& list, std::string_view name, std::string_view value, int raw) {
    try {
        var_entry* e = nullptr;
        if (const var_entry* found = var_find(list, name)) {
            // Callers may mark the entry they get back: it must be the list's own.
            e = var_own(list, found);
            if (!e) return nullptr;
            // Setting the value already stored does not clear the default flag.
            if (e->value == value) return e;
            e->default_flag = 0;
            e->value.assign(value);
        } else {
            e = var_add(list, name, value);
            if (!e) return nullptr;
        }
        if (!raw) var_decode_escapes(e->value);
        return e;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const std::string& var_get(const var_list& list, std::string_view name) {
    if (const std::string* special = scr_special_value(name)) return *special;
    const var_entry* e = var_find(list, name);
    return e ? e->value : empty_text;
}

// Splits at '&' and then at the first '=', and stores values without decoding escapes. "a=1&&b"
// sets a to "1", skips the empty item, gives b the value "1" because it has no '=', and returns 2.
// Names already in the list are overwritten.
int var_apply_defaults(var_list& list, std::string_view params) {
    int applied = 0;
    while (!params.empty()) {
        size_t amp = params.find('&');
        std::string_view item = params.substr(0, amp);
        params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view("1") : item.substr(eq + 1);
        if (var_entry* e = var_set(list, name, value, 1)) {
            // This has to follow var_set, which clears the flag when it changes a value.
            e->default_flag = 1;
            ++applied;
        }
    }
    return applied;
}

// Stores the whole line as "0" and its words from "1" on. The line "say  hi" gives "1" = "say" and
// "2" = "hi", and returns 2.
int var_set_words(var_list& list, std::string_view line) {
    var_set(list, "0", line, 0);
    int words = 0;
    char name[16];
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) break;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        snprintf(name, sizeof name, "%d", ++words);
        var_set(list, name, line.substr(start, i - start), 0);
    }
    return words;
}

// The result owns all its entries and shares no tail, so it does not depend on the source list.
// Adding at the head reverses the order.
var_list var_copy_prefixed(const var_list& list, std::string_view prefix, int flag) {
    var_list copy;
    try {
        for (const var_entry* e = list.head; e; e = e->next) {
            std::string name;
            name.reserve(prefix.size() + e->name.size());
            name.append(prefix).append(e->name);
            if (name.size() > 999) name.resize(999);
            // Two long names may become equal once cut; the first one wins.
            if (var_find(copy, name)) continue;
            auto fresh = std::make_unique<var_entry>();
            fresh->name = std::move(name);
            fresh->value = e->value;
            fresh->default_flag = flag;
            fresh->next = copy.head;
            copy.head = fresh.release();
        }
    } catch (const std::bad_alloc&) {
        // The copy holds what could be made.
    }
    return copy;
}

// Copies only the list's own entries, in order, and shares the tail. The tail is linked last, so
// after a failed allocation the copy ends with the entries made so far.
var_list var_copy(const var_list& list) {
    var_list copy;
    var_entry** tail = &copy.head;
    try {
        for (const var_entry* e = list.head; e != list.shared; e = e->next) {
            auto fresh = std::make_unique<var_entry>();
            fresh->name = e->name;
            fresh->value = e->value;
            fresh->default_flag = e->default_flag;
            *tail = fresh.release();
            tail = &(*tail)->next;
        }
        *tail = copy.shared = list.shared;
    } catch (const std::bad_alloc&) {
    }
    return copy;
}

var_entry* var_merge(var_list& target, const var_list& source) {
    // Source values are already decoded; decoding them a second time would
    // turn a stored backslash sequence into a control character.
    for (const var_entry* e = source.head; e; e = e->next) {
        // The very same entry (a tail both lists share) has nothing to give.
        if (var_find(target, e->name) == e) continue;
        // The flag is copied separately because var_set does not take it over from the source.
        if (var_entry* t = var_set(target, e->name, e->value, 1)) t->default_flag = e->default_flag;
    }
    return target.head;
}

void var_clear_prefixed(var_list& list, std::string_view prefix) {
    for (const var_entry* e = list.head; e; e = e->next) {
        // Skipping values that are already empty avoids copying shared entries for nothing.
        if (e->value.empty() || std::string_view(e->name).substr(0, prefix.size()) != prefix) continue;
        var_entry* own = var_own(list, e);
        if (!own) return;
        own->value.clear();
        // Going on from the copy keeps the walk in this list; its next link leads to the remaining
        // entries.
        e = own;
    }
}

void var_free_all(var_list& list) {
    var_entry* e = list.head;
    var_entry* shared = list.shared;
    // Both pointers are cleared, so a second call finds nothing to delete. The loop below stops at
    // the shared tail, which another list owns.
    list.head = list.shared = nullptr;
    while (e != shared) {
        var_entry* next = e->next;
        delete e;
        e = next;
    }
}

// Works in place, since the output never gets longer than the input. An unknown sequence or a
// backslash at the end stays as it is: "\t" becomes a tab, while "\x" keeps both characters.
std::string& var_decode_escapes(std::string& text) {
    size_t in = text.find('\\');
    if (in == std::string::npos) return text;
    size_t out = in;
    while (in < text.size()) {
        char c = text[in++];
        if (c == '\\' && in < text.size()) {
            char n = text[in];
            char decoded = n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : n == '\\' ? '\\' : 0;
            if (decoded) {
                c = decoded;
                ++in;
            }
        }
        text[out++] = c;
    }
    text.resize(out);
    return text;
}

std::string& var_encode_escapes(std::string& text) {
    size_t extra = 0;
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\t' || c == '\\') ++extra;
    if (!extra) return text;
    size_t in = text.size();
    // A tab between a and b makes 3 characters with 1 extra, so writing starts from position 4 and
    // reading from 3. The write position never falls behind the read position, so no unread
    // character is overwritten.
    size_t out = in + extra;
    try {
        text.resize(out);
    } catch (const std::bad_alloc&) {
        return text;
    }
    // Fill from the back so the text grows in place.
    while (in > 0) {
        char c = text[--in];
        char code = c == '\r' ? 'r' : c == '\n' ? 'n' : c == '\t' ? 't' : c == '\\' ? '\\' : 0;
        if (code) {
            text[--out] = code;
            text[--out] = '\\';
        } else {
            text[--out] = c;
        }
    }
    return text;
}
