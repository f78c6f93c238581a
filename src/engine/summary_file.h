// The program's own summary file: every counted result of every test.
#pragma once

#include "engine/store.h"
#include "summary/summary.h"

// The program's own summary file: HOMEDIR/tvtsum.dat under mutex_summary.
extern lib_mutex* mutex_summary;
// Creates mutex_summary when it does not exist yet. Any thread; idempotent.
void tst_summary_init();
// Appends one result (run_time -1 for a failure); 1 when appended or
// queued for the next holder of the summary lock, 0 when the file cannot be
// written. Test workers.
int tst_summary_add(int id, time32 time, int run_time);
// The program's summary layer, for tests that read its counters.
summary_file* tst_summary_file();
// Writes results still queued; at the end of the engine.
int tst_summary_flush();
// Off for a program that runs one test once: its scans then read that test's
// records alone instead of every test's (see summary_set_indexed).
void tst_summary_set_indexed(bool indexed);
// Keeps the records of the last KEEPSTATS days whose id names a test in the
// list. The ids are collected under the tests lock, which is released before
// the summary lock is taken. 1 when the file was rewritten. Engine thread.
int tst_summary_trim();
// summary_scan over the statistics period: REPORTPERIOD days back from now,
// or from the time REPORTLAST when REPORTPERIOD is 0. Any thread.
int tst_summary_scan(int id, summary_stats* stats, int n, time32* fail_times,
                     std::vector<summary_node>* list);
// tst_summary_add, then tst_summary_scan without a list, under one hold of
// the summary lock (summary_add_scan). When the lock cannot be had in time,
// the record stays queued and the figures are 0. Test workers.
int tst_summary_add_scan(int id, time32 time, int run_time, summary_stats* stats, int n, time32* fail_times);
// Tests only: how long the scans above wait for the summary lock; 0 or
// less restores the usual 10 seconds.
void tst_summary_set_lock_wait(int ms);


