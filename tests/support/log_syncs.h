// Watches the syncs of SQLite's write-ahead logs in the test's process:
// log_syncs.cc defines fdatasync, which SQLite calls to sync a file, in
// front of the C library's. A program linked with it counts every sync of a
// file whose name ends in "-wal", and can make those syncs fail with EIO;
// built as a library and preloaded into a program, it makes them fail when
// ZEPRTL_TEST_FAIL_LOG_SYNCS is set.
// Thread safety: every function may run on any thread.

#ifndef ZEPRTL_TESTS_SUPPORT_LOG_SYNCS_H_
#define ZEPRTL_TESTS_SUPPORT_LOG_SYNCS_H_

// The syncs of logs so far, failed ones included.
long LogSyncs();

// While `fail`, every sync of a log fails with EIO and syncs nothing.
void FailLogSyncs(bool fail);

#endif  // ZEPRTL_TESTS_SUPPORT_LOG_SYNCS_H_
