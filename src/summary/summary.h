// The summary statistics file: fixed 12-byte records, appended, scanned and
// trimmed under a lock. Depends only on lib.
#pragma once

#include "lib/lib.h"

// tvtsum.dat in the home folder: one 12-byte record per result, no header,
// in the order the results happened. Each record is three signed 32-bit
// little-endian values: test id (0 for temporary records), time of the
// result, run time in seconds (0 or more) or -1 for a failure. A short last
// record is ignored. Every access goes through a summary_file under its lock
// (mutex_summary for the program's own file, 10 s on every call).
//
// The program's scans ask for a period that only moves forward (now minus
// the statistics period, or the time of the last report). The layer keeps
// one sliding window per file: per test id, aggregates of the records from
// the period start on (counts, run time sum, sliding least and greatest run
// time, failure runs, the latest failure streak, the newest failure times),
// whose size follows the tests and the distinct values in the period, never
// the number of records. The window is built by one sequential reading of
// the file at first use; an append adds its record, and a scan whose start
// has moved forward reads the records the start has passed, once each, and
// takes them out. A start that moved back, more failure times than are kept,
// a trim, or a file changed behind the layer's back (replaced, truncated,
// grown by someone else) mean a fresh reading of the file. A record older
// than one written before it (a clock set back, damaged bytes) makes the
// window inexact for the period starts between the two times: a scan with
// such a start reads the id's records from the file. A scan that asks for the list of
// records reads the id's records from the file as well (from the window's
// start on while the window is exact).

#include <functional>
#include <vector>

constexpr int SUMMARY_RECORD_SIZE = 12;

struct summary_record {
    int32_t id;
    time32 time;
    int32_t run_time;  // -1 for a failure
};

// One record of a scan's list: run_time is 0 for a failure.
struct summary_node {
    time32 time;
    int32_t run_time;
    bool success;
};

// Figures of one test over a period; all 0 when nothing was found.
struct summary_stats {
    int successes;
    int failures;
    int seq_failures;   // longest run of consecutive failures
    int delay_min;      // least run time of the successes
    int delay_max;
    int delay_avg;      // whole seconds
    int uptime;         // 100 * successes / results, rounded down
    time32 streak_start;  // first failure of the latest failure streak
    time32 streak_end;    // the success that ended it; 0 while it lasts
};

// Writes r as 12 little-endian bytes / reads 12 bytes into r.
void summary_encode(const summary_record& r, unsigned char out[SUMMARY_RECORD_SIZE]);
summary_record summary_decode(const unsigned char in[SUMMARY_RECORD_SIZE]);

struct summary_file;

// A summary file tvtsum.dat in folder, guarded by lock (a new lock of its
// own when lock is null). Opens nothing yet; never null.
summary_file* summary_new(const std::string& folder, lib_mutex* lock);
void summary_free(summary_file* file);
// Points the layer at another folder (drops the window); takes the lock.
void summary_set_folder(summary_file* file, const std::string& folder);

// With indexed off (a program that scans once, such as a single foreground
// run), the window is dropped and each scan reads the file for its id alone,
// keeping nothing: memory then follows that id's records, not the file's.
// On by default. Takes the lock.
void summary_set_indexed(summary_file* file, bool indexed);

// Appends one record, creating the file when missing. A short last record
// left by an earlier failed write is cut off first so that records stay
// aligned. Records from many threads at once are written together by the
// one that holds the lock. 1 when appended, or queued because the lock was
// not had in time (the next call that takes the lock writes it); 0 when the
// file cannot be opened or written (the queued records are lost).
int summary_add(summary_file* file, int32_t id, time32 time, int32_t run_time);
// Queues one record for the next holder of the lock to write (an add, a
// flush or a scan) without waiting for the lock.
void summary_add_later(summary_file* file, int32_t id, time32 time, int32_t run_time);
// Writes any queued records now. 1 when none is left; 0 when the lock or
// the file cannot be had. summary_free flushes too.
int summary_flush(summary_file* file);

// Rewrites the file through tvtsum.new, keeping the records whose id passes
// keep_id and whose time is not before cutoff, then renames the new file
// over tvtsum.dat. keep_id is called under the summary lock, at most once per
// id: it must not take locks that are held while scanning. 1 when the file
// was rewritten; 0 otherwise, with tvtsum.dat unchanged.
int summary_trim(summary_file* file, time32 cutoff, const std::function<bool(int32_t)>& keep_id);

// Figures of id's records whose time is not before period_start, in file
// order. fail_times receives the n newest failure times, newest first, 0
// where there are fewer (n <= 0: none); list, when given, receives every
// record found, newest first. Returns 0 when the file cannot be opened (all
// figures 0); 1 otherwise, and 1 with all figures 0 when the lock cannot be
// had. Records whose run time is below -1 are damaged and not counted.
int summary_scan(summary_file* file, int32_t id, time32 period_start, summary_stats* stats,
                 int n, time32* fail_times, std::vector<summary_node>* list);

// summary_add of one record, then summary_scan of id without a list, under
// one hold of the lock: a result's record and the figures that include it.
// The result is summary_scan's: the record is lost, as with summary_add,
// when the file cannot be written, and stays queued with all figures 0 and
// 1 returned when the lock cannot be had.
int summary_add_scan(summary_file* file, int32_t id, time32 time, int32_t run_time, time32 period_start,
                     summary_stats* stats, int n, time32* fail_times);

// One test's part of a batch scan.
struct summary_scan_result {
    int32_t id;
    summary_stats stats;
    std::vector<summary_node> list;  // newest first
};

// The figures and list of each id in ids, exactly as summary_scan gives them
// with n = 0 and a list, read from the file in one pass for all of them.
// results receives one entry per id, in the order of ids. The result code
// is summary_scan's; every entry's figures and list are empty when it is 0
// or the lock cannot be had.
int summary_scan_lists(summary_file* file, const std::vector<int32_t>& ids, time32 period_start,
                       std::vector<summary_scan_result>* results);
