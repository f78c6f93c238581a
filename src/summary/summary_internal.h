// Internals of the summary file layer: the in-memory index of record times
// and run times by test id, and the file identity it was built from.
#pragma once

#include "summary/summary.h"

#include <endian.h>
#include <sys/stat.h>

#include <cstring>

#include <string>
#include <unordered_map>
#include <vector>

// The three values of a record, read where they lie in a buffer.
inline int32_t summary_le32(const unsigned char* p) {
    uint32_t u;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(le32toh(u));
}
inline summary_record summary_decode_at(const unsigned char* p) {
    return summary_record{summary_le32(p), summary_le32(p + 4), summary_le32(p + 8)};
}

// What the index keeps of one record; the id is the key it is filed under.
struct summary_entry {
    time32 time;
    int32_t run_time;
};

struct summary_id_records {
    std::vector<summary_entry> entries;  // file order
    bool ordered = true;                 // times never decrease along entries
};

// The file state an index describes: any change of device, inode, size or
// modification time that the layer did not make itself means a rebuild.
struct summary_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_sec = 0;
    long mtime_nsec = 0;
};

summary_identity summary_identity_of(const struct stat& st);
bool summary_identity_equal(const summary_identity& a, const summary_identity& b);

struct summary_index {
    bool valid = false;
    summary_identity identity;
    std::unordered_map<int32_t, summary_id_records> by_id;
};

// Rebuilds index from the open file fd whose state is st. False on a read
// error (index left invalid).
bool summary_index_build(summary_index& index, int fd, const struct stat& st);

// Reads id's records alone from the open file fd whose state is st, in one
// pass, keeping nothing else. False on a read error.
bool summary_records_of(int fd, const struct stat& st, int32_t id, summary_id_records* out);

// Files one record that was appended to the end of the indexed file.
void summary_index_append(summary_index& index, const summary_record& r);

// Drops what a trim with this cutoff and id filter left out of the file.
void summary_index_filter(summary_index& index, time32 cutoff,
                          const std::function<bool(int32_t)>& keep_id);

// The scan figures of one id's records (null: none) from period_start on.
void summary_index_compute(const summary_id_records* records, time32 period_start,
                           summary_stats* stats, int n, time32* fail_times,
                           std::vector<summary_node>* list);

struct summary_file {
    std::string folder;
    lib_mutex* lock = nullptr;
    bool owns_lock = false;
    bool indexed = true;  // off: each scan reads its id's records alone
    summary_index index;
};
