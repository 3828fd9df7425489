// Shared file handles with a delayed close.
//
// The transaction log appends to a few files many times a second from several threads.
// Instead of opening and closing a file per record, one handle per file, access and options is
// shared by all threads, kept open for a while after its last use (the keep time), flushed a
// few seconds after writes, and checked against the file on disk, so that a file deleted,
// renamed or replaced by another program is opened again:
// - deleted, or replaced by another file renamed over (or made at) its path: the open file has
//   no name left, which an open asks of the descriptor (uses of one handle less than
//   BK_SHAREDFILE_NAME_CHECK_US apart share one answer); the use writes to the file the path
//   names;
// - moved away (the open file keeps a name, elsewhere): noticed by a look-up of the path, made
//   at most every BK_SHAREDFILE_PATH_CHECK_US by the opens and every few seconds by the
//   closer. Uses within that time write to the moved file, under its new name.
// Another program may still act between an open and the writes that follow it: a caller that
// must not count a write into a file without its name as done asks BK_SharedFileCheck after
// writing (under its lock on the file, when the other programs take that lock too).
//
// Records live in a bounded keyed table (biblkovra/radix.h): an open hands the caller the
// record, held, and other threads wanting the same file wait until it is released. A closer
// thread, started once by BK_SharedFileStart, carries out the delayed closes, flushes and checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/file.h"
#include "qxpr/result.h"

struct BK_SHAREDFILE;

// Longest path a shared handle takes.
inline constexpr std::size_t BK_SHAREDFILE_MAX_PATH = 1024;

// Uses of one handle closer together than this (microseconds) share one answer to whether
// its file still has a name.
inline constexpr std::int64_t BK_SHAREDFILE_NAME_CHECK_US = 10;
// The path of a handle is looked up at most this often (microseconds) by the opens.
inline constexpr std::int64_t BK_SHAREDFILE_PATH_CHECK_US = 100'000;

// Sets how far apart (microseconds) the uses of a handle may be and still share one answer to
// whether the file has a name, and how often the opens look up the path; the defaults are the
// two constants above. Tests of the calls an operation makes set both to 0, so that every use
// asks and the calls do not depend on how fast the machine runs them; they put the defaults
// back after. Any thread.
void BK_SharedFileCheckIntervals(std::int64_t name_us, std::int64_t path_us);

// Creates the table (at most `max_records` records; 0 means 12 000) and the closer's queue and
// starts the closer thread. Runs once per process; later calls return QX_OK (or the failure
// of the first, which the next call tries again).
QX_RESULT BK_SharedFileStart(std::size_t max_records);

// Opens (or reuses) the shared handle of `path` in `mode` (QX_FileOpen's access and creation
// bits) with `options` (null: QX_FileOpen's defaults) and holds its record for the caller, who
// uses BK_SharedFileHandle and gives the record back with BK_SharedFileRelease. One handle is
// shared per path, access and the options that shape the handle (appending, write-through,
// buffering): a caller never gets a handle opened with other ones. The creation bits act only
// when the handle is opened. A handle found open whose file has lost its name (see above) is
// closed and the path opened again. The file stays open `keep_ms` after its last release.
// QX_ENAMETOOLONG for a path over BK_SHAREDFILE_MAX_PATH; the failure of the open otherwise.
// Starts the closer with the defaults when BK_SharedFileStart was not called.
QX_RESULT BK_SharedFileOpen(BK_SHAREDFILE** record, const char* path, std::uint32_t mode,
                            const QX_FILE_OPTIONS* options, std::uint32_t keep_ms);

// Whether the file of the held `record` still has the name it was opened under, asked now of
// the descriptor and of the path: QX_OK; QX_ESTALE when it was deleted, replaced, moved away,
// or either status call failed, the record then being marked so that the next open opens the
// path again (the handle stays usable by the holder until its release). QX_EINVAL for a null
// record or one without an open file. Costs two status calls, one of them a path look-up.
QX_RESULT BK_SharedFileCheck(BK_SHAREDFILE* record);

// The cheaper half of BK_SharedFileCheck, for a writer that asks after every write: whether
// the open file still has a name at all, asked now of the descriptor (one status call, no path
// look-up). QX_OK; QX_ESTALE when it was deleted or replaced by a file renamed over its path
// (records written into it would be lost), or the status call failed, the record then being
// marked as BK_SharedFileCheck marks it. A file moved away keeps a name and passes. QX_EINVAL
// for a null record or one without an open file.
QX_RESULT BK_SharedFileLinked(BK_SHAREDFILE* record);

// The open handle of a held record. Only the holder uses it, until its release.
QX_FILE* BK_SharedFileHandle(BK_SHAREDFILE* record);

// Gives the record back and schedules its flush and delayed close.
QX_RESULT BK_SharedFileRelease(BK_SHAREDFILE* record);

// Opens a private duplicate of the shared handle of `path` into `file` (which must not be
// open): the same open file, with a file position of its own. The shared record is released
// before this returns. The caller closes the duplicate with BK_SharedFileReleasePrivate.
QX_RESULT BK_SharedFileOpenPrivate(QX_FILE* file, const char* path, std::uint32_t mode,
                                   const QX_FILE_OPTIONS* options, std::uint32_t keep_ms);

// Closes a private duplicate; the shared handle stays open for its keep time.
QX_RESULT BK_SharedFileReleasePrivate(QX_FILE* file);

// How many shared handles are open now (for tests and statistics).
std::size_t BK_SharedFileOpenCount();
