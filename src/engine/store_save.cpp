// Writing the test store. The whole store goes to trevalo.tmp, is flushed
// to disk and then renamed over trevalo.dat in one step, so a crash at any
// moment leaves either the old or the new store, never none.
#include "engine/store_internal.h"
#include "engine/results_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// True when the file name in the home folder holds exactly text. A save
// that would write what is already there (a single run, an exit without
// edits) then leaves the store alone instead of rewriting and syncing it.
bool file_holds(const lib_folder& home, const char* name, const std::string& text) {
    int fd = home.open_at(name, O_RDONLY);
    if (fd < 0) return false;
    struct stat st = {};
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size();
    std::string buf(64 * 1024, '\0');
    size_t at = 0;
    while (same && at < text.size()) {
        ssize_t got = read(fd, buf.data(), std::min(buf.size(), text.size() - at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || std::memcmp(buf.data(), text.data() + at, static_cast<size_t>(got)) != 0) same = false;
        else at += static_cast<size_t>(got);
    }
    close(fd);
    return same;
}

void append_int(std::string& out, int v) { out += std::to_string(v); }

// "%id\tKEY\t-1|0\tinterval\tdepends\torder\n"
void write_header(std::string& out, const test_rec* t) REQUIRES(mutex_tvtests) {
    const char* key = "";
    tst_type_by_id(t->type, nullptr, &key, nullptr, nullptr);
    out += '%';
    append_int(out, t->id);
    out += '\t';
    out += key;
    out += '\t';
    out += t->enabled() ? "-1" : "0";
    out += '\t';
    if (t->interval == -1) {
        out += store_schedule_text(t);
    } else {
        append_int(out, t->interval);
    }
    out += '\t';
    if (t->depends.empty() && !t->gateway) {
        out += "None";
    } else {
        bool first = true;
        for (int id : t->depends) {
            if (!first) out += ',';
            append_int(out, id);
            first = false;
        }
        if (t->gateway) out += first ? "G" : ",G";
    }
    out += '\t';
    append_int(out, t->order);
    out += '\n';
}

// NAME=value lines of the entries that are not defaults. False when a
// password cannot be protected: it is never written in the clear.
bool write_vars(std::string& out, const var_list& vars, secret_key& key, int type, bool of_action) {
    for (const var_entry* e = vars.head; e; e = e->next) {
        if (e->default_flag) continue;
        std::string value = e->value.substr(0, store_max_value(type, of_action, e->name));
        if (e->name == SECRET_NAME) {
            std::string sealed;
            if (!key.protect(value, &sealed)) return false;
            value = std::move(sealed);
        }
        var_encode_escapes(value);
        // A name that begins like a header or an action line would be read
        // back as one: the loader drops leading blanks of a parameter line.
        if (!e->name.empty() && (e->name[0] == '%' || e->name[0] == '@')) out += ' ';
        out += e->name;
        out += '=';
        out += value;
        out += '\n';
    }
    return true;
}

}  // namespace

bool store_write_test(std::string& out, const test_rec* t, secret_key& key) {
    write_header(out, t);
    if (!write_vars(out, t->vars, key, t->type, false)) return false;
    for (const action_rec* a = t->actions; a; a = a->next) {
        out += '@';
        out += tst_action_keyword(a->action);
        out += '\t';
        append_int(out, a->enabled);
        out += '\t';
        append_int(out, a->after);
        out += '\t';
        append_int(out, a->repeat ? a->repeat_every : -a->repeat_every);
        out += '\t';
        append_int(out, a->notify_success);
        out += '\n';
        if (!write_vars(out, a->vars, key, t->type, true)) return false;
    }
    return true;
}

// One save at a time, from the copy to the rename: two saves that overlap
// would both write trevalo.tmp, and the one that copied the list first could
// rename last and put back an older store. A commit to the journal takes it
// as well, so that a journal never holds a change older than the store.
lib_plain_mutex store_save_lock;

bool store_saved(const test_rec* t) { return !t->delete_mark; }

bool tst_save(std::string* err) {
    lib_plain_guard one_at_a_time(store_save_lock);
    auto fail = [err](std::string text) {
        if (err) *err = std::move(text);
        return false;
    };
    std::string text;
    bool built = false, protected_ok = true;
    secret_key key(cfg_folder());
    {
        mutex_guard guard(mutex_tvtests, STORE_LIST_WAIT_MS, __FILE__, __LINE__);
        if (guard) {
            std::unordered_set<int> ids = store_ids();
            // Running tests publish results meanwhile, under the result lock.
            // A test reported deleted is not written: once the store is
            // replaced it is gone whatever happens next.
            lib_plain_guard results(result_text_mutex());
            for (test_rec* t = store().head; t && protected_ok; t = t->next) {
                store_drop_missing_depends(t, ids);
                if (store_saved(t)) protected_ok = store_write_test(text, t, key);
            }
            built = true;
        }
    }
    // On any failure trevalo.dat is left as it was.
    if (!built) return fail("The test list was busy; trevalo.dat was not saved.");
    if (!protected_ok) return fail("Could not protect a password for trevalo.dat; the store was not saved.");
    lib_path_refusal refused;
    std::shared_ptr<const lib_folder> home = engine_home_dir(&refused);
    if (!home) return fail("Could not write trevalo.tmp (" + refused.text() + "); trevalo.dat was kept as it was.");
    if (file_holds(*home, "trevalo.dat", text)) {
        // What the journal holds is in the store already.
        store_journal_start();
        return true;
    }
    if (!home->write_file_synced("trevalo.tmp", text, LIB_PRIVATE_MODE))
        return fail("Could not write trevalo.tmp (" + std::string(strerror(errno)) + "); trevalo.dat was kept as it was.");
    if (!home->rename_at("trevalo.tmp", "trevalo.dat")) {
        bool denied = errno == EACCES || errno == EPERM;
        return fail(denied ? "You do not have permission to rename trevalo.tmp to trevalo.dat"
                           : "Could not rename trevalo.tmp to trevalo.dat");
    }
    home->sync();  // makes the rename itself durable
    // The journal named the store just replaced: until it starts afresh a
    // crash finds it naming another store, and the new one holds it all.
    store_journal_start();
    return true;
}
