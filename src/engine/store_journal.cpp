// The journal of acknowledged changes. Writing trevalo.dat whole for every
// command would cost a command on a large store as much as a save; instead a
// change that a command (or the window's OK) reports as done is appended to
// trevalo.jnl beside the store and synced before the answer goes out. The
// next load replays it, and every save of the whole store starts it afresh.
//
// The file: a header line naming the trevalo.dat it extends (device, inode,
// size and modification time in nanoseconds), then records, each a line
// "C <bytes> <hash>" followed by exactly <bytes> bytes of payload: a line
// "D" with the ids deleted, comma-separated, then the changed tests in the
// store's own format. <hash> is the payload's BLAKE2b-128 in hex. A record
// cut short by a crash, or that does not match its hash, ends the replay:
// it was never acknowledged. A journal that names another trevalo.dat is
// older than the store (a save ended before the journal was started anew)
// and is ignored.
#include "engine/store_internal.h"
#include "engine/results_internal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kJournal = "trevalo.jnl";
constexpr const char* kMagic = "TRVJ 1";
// A journal larger than this asks for a save of the whole store, which
// starts it afresh: the next load replays less.
constexpr off_t kCompactBytes = off_t{8} << 20;
constexpr size_t kHashBytes = 16;

}  // namespace

std::string store_journal_header(const struct stat& st) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %ju %ju %jd %jd\n", kMagic, static_cast<uintmax_t>(st.st_dev),
                  static_cast<uintmax_t>(st.st_ino), static_cast<intmax_t>(st.st_size),
                  static_cast<intmax_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    return text;
}

namespace {

// The header a journal of the store as it is on disk now must carry; empty
// when there is no store.
std::string current_identity(const lib_folder& home) {
    struct stat st;
    if (fstatat(home.fd(), "trevalo.dat", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return "";
    return store_journal_header(st);
}

std::string hash_hex(const std::string& payload) {
    unsigned char hash[kHashBytes];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       nullptr, 0);
    char hex[2 * kHashBytes + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

// The journal in the home folder, never through a link; -1 without one.
int open_journal(const std::shared_ptr<const lib_folder>& home, int flags) {
    return home ? home->open_at(kJournal, flags) : -1;
}

// Reads straight into text: the engine thread that loads the store has a
// 64,000-byte stack, no room for a buffer.
bool read_all(int fd, std::string* text) {
    constexpr size_t kChunk = 65536;
    for (;;) {
        const size_t had = text->size();
        text->resize(had + kChunk);
        ssize_t n = read(fd, text->data() + had, kChunk);
        text->resize(had + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

// The payload of a commit: the ids deleted, then the tests as they are now.
// Tests that are not in the list or are marked for deletion count as
// deleted: a save leaves them out as well. Caller holds mutex_tvtests and
// the result lock.
bool build_payload(const std::vector<int>& ids, secret_key& key, std::string* payload) REQUIRES(mutex_tvtests) {
    std::string deleted, tests;
    for (int id : ids) {
        const test_rec* t = store_find_locked(id);
        if (!t || !store_saved(t)) {
            deleted += (deleted.empty() ? "" : ",") + std::to_string(id);
        } else if (!store_write_test(tests, t, key)) {
            return false;
        }
    }
    *payload = "D" + deleted + "\n" + tests;
    return true;
}

}  // namespace

std::string store_journal_record(const std::string& payload) {
    return "C " + std::to_string(payload.size()) + " " + hash_hex(payload) + "\n" + payload;
}

journal_replay store_journal_read(int dat_fd) {
    journal_replay out;
    struct stat st;
    int fd = open_journal(engine_home_dir(), O_RDONLY);
    if (fd < 0) return out;
    std::string text;
    bool read = read_all(fd, &text);
    close(fd);
    if (!read || text.empty() || fstat(dat_fd, &st) != 0) return out;
    const std::string header = store_journal_header(st);
    if (text.compare(0, header.size(), header) != 0) return out;  // another store's, or damaged
    size_t at = header.size();
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) break;
        char kind = 0;
        size_t bytes = 0;
        char hash[2 * kHashBytes + 2] = {};
        const std::string line = text.substr(at, eol - at);
        if (std::sscanf(line.c_str(), "%c %zu %33s", &kind, &bytes, hash) != 3 || kind != 'C') break;
        if (bytes > text.size() - eol - 1) break;  // cut short
        std::string payload = text.substr(eol + 1, bytes);
        if (hash_hex(payload) != hash) break;
        size_t first_end = payload.find('\n');
        if (payload.empty() || payload[0] != 'D' || first_end == std::string::npos) break;
        journal_record r;
        for (size_t p = 1; p < first_end;) {
            size_t comma = payload.find(',', p);
            if (comma == std::string::npos || comma > first_end) comma = first_end;
            int id = lib_read_int(payload.substr(p, comma - p));
            if (id > 0) r.deleted.push_back(id);
            p = comma + 1;
        }
        r.tests = payload.substr(first_end + 1);
        out.records.push_back(std::move(r));
        at = eol + 1 + bytes;
    }
    out.complete = at == text.size();
    return out;
}

void store_journal_start() {
    std::shared_ptr<const lib_folder> home = engine_home_dir();
    const std::string header = home ? current_identity(*home) : "";
    int fd = open_journal(home, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        lib_message(LIB_ERR, "Could not start %s afresh: %s", store_path(kJournal).c_str(), strerror(errno));
        return;
    }
    if (!header.empty() && (!lib_write_all(fd, header.data(), header.size()) || fdatasync(fd) != 0))
        lib_message(LIB_ERR, "Could not start %s afresh: %s", store_path(kJournal).c_str(), strerror(errno));
    close(fd);
}

bool tst_commit_all(std::string* err) { return tst_save(err); }

bool tst_commit_ids(const std::vector<int>& ids, std::string* err) {
    if (ids.empty()) return true;
    tst_store_init();
    {
        lib_plain_guard one_at_a_time(store_save_lock);
        // Appended only to a journal of the trevalo.dat on disk now; without
        // one, the whole store is written instead, which starts one.
        std::shared_ptr<const lib_folder> home = engine_home_dir();
        const std::string header = home ? current_identity(*home) : "";
        int fd = header.empty() ? -1 : open_journal(home, O_RDWR | O_APPEND);
        if (fd >= 0) {
            std::string start(header.size(), '\0');
            ssize_t n = pread(fd, start.data(), start.size(), 0);
            struct stat st;
            if (n != static_cast<ssize_t>(start.size()) || start != header || fstat(fd, &st) != 0) {
                close(fd);
                fd = -1;
            } else {
                std::string payload;
                bool built = false;
                secret_key key(cfg_folder());
                {
                    mutex_guard guard(mutex_tvtests, STORE_LIST_WAIT_MS, __FILE__, __LINE__);
                    if (guard) {
                        lib_plain_guard results(result_text_mutex());
                        built = build_payload(ids, key, &payload);
                    }
                }
                bool ok = built;
                if (ok) {
                    const std::string record = store_journal_record(payload);
                    ok = lib_write_all(fd, record.data(), record.size()) && fdatasync(fd) == 0;
                }
                const int saved = errno;
                close(fd);
                if (ok) {
                    if (st.st_size > kCompactBytes) tst_request_save();
                    return true;
                }
                if (!built) {
                    if (err) *err = "The test list was busy or a password could not be protected; the change was not saved.";
                    return false;
                }
                // A journal that cannot take the record: the whole store may still be written.
                lib_message(LIB_ERR, "Could not add to %s: %s", store_path(kJournal).c_str(), strerror(saved));
            }
        }
    }
    return tst_save(err);
}
