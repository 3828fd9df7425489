// Group commit of the durable log: one sync thread makes the writes of many operations stable
// at once, and the messages that reveal them leave only after.
//
// An operation of a durable log that shares a group writes its records as always and, instead
// of waiting for its own fdatasync, names the files it wrote (Covers). Whoever would reveal
// what was written (the hub's answer to a terminal, a leg to the switch) hands the reveal to
// the group (After): it runs once every write named before it is on stable storage, in the
// order the reveals were handed over, on the sync thread (or at once on the caller's thread
// when nothing is waiting). The sync thread takes every file named since its last round,
// runs fdatasync of each, and then runs the reveals the round covered; a failed round hands
// its failure to each of them, which must then not reveal anything.
//
// Files are held by a duplicate of their descriptor from Covers to the end of the round, so a
// file closed, renamed over or deleted meanwhile is still synced. Descriptors are told apart
// by device and inode: a file written by many operations of a round is synced once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "qxpr/file.h"
#include "qxpr/result.h"

namespace nbibllog {

class SyncGroup {
 public:
  // Receives QX_OK when the writes it waited for are on stable storage, or the failure of the
  // round that covered them.
  using Reveal = std::function<void(QX_RESULT)>;

  // Figures since the group was made.
  struct Figures {
    std::uint64_t rounds = 0;    // rounds that synced at least one file
    std::uint64_t syncs = 0;     // fdatasync calls
    std::uint64_t covered = 0;   // Covers calls (files named by operations)
    std::uint64_t reveals = 0;   // reveals run
    std::uint64_t held = 0;      // of them, run after a round rather than at once
    std::uint64_t failed = 0;    // rounds that failed
  };

  // Starts the sync thread.
  SyncGroup();
  // Drains (every file named is synced, every reveal run) and stops the thread.
  ~SyncGroup();
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  // Names `file` as written by the calling operation: the next round syncs it. QX_OK, or the
  // failure of duplicating or looking at its descriptor (QX_EINVAL for a closed file): the
  // caller then syncs the file itself. The file stays the caller's.
  QX_RESULT Covers(QX_FILE* file);

  // Names the folder `path` as changed by the calling operation (a file created or found in
  // it whose name may not be on stable storage yet): the next round runs fsync of it. A
  // folder whose sync fails is synced again by every round until one succeeds. QX_OK, or the
  // failure of opening it (the caller then syncs it itself).
  QX_RESULT CoversFolder(const char* path);

  // Runs `reveal` once every file named before this call is synced: at once, on this thread,
  // when nothing is waiting (no file named since the last round, no reveal queued); otherwise
  // queued behind the reveals before it and run by the sync thread after the round that
  // covers it. Reveals never run concurrently with each other.
  void After(Reveal reveal);

  // After, and then waits until `reveal` has run: for a message that must have left before the
  // caller's next write (an undo, which a record already showing the undo would never repeat).
  void AfterAndWait(Reveal reveal);

  // Waits until every file named before the call is synced and every reveal queued before it
  // has run.
  void Drain();

  Figures figures() const;

 private:
  struct Pending {
    std::uint64_t ticket;  // the writes named before it
    Reveal reveal;
  };
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Held {
    int fd;       // a descriptor of the group's own
    bool folder;  // fsync (a folder) rather than fdatasync
  };
  using Round = std::map<FileId, Held>;

  // Adds `fd` (the group's own from now on) as `id` unless it is there already (then `fd` is
  // closed), takes a ticket and wakes the sync thread.
  void Name(const FileId& id, Held held);

  void Loop();
  // Syncs every descriptor of `round` at once (a failure does not stop the others) and closes
  // them, except the folders whose sync failed, which are left in `*retry`; QX_OK or the first
  // failure.
  static QX_RESULT SyncRound(const Round& round, Round* retry);
  // The result a reveal of `ticket` gets: the failure of the round that covered it, or QX_OK.
  QX_RESULT ResultFor(std::uint64_t ticket) const;
  // With `l` held and releasing_ clear: runs, in order and with `l` released around each,
  // every queued reveal whose files are synced, including those queued meanwhile.
  // `after_round`: called by the sync thread (counts them as held).
  void RunReady(std::unique_lock<std::mutex>& l, bool after_round);

  mutable std::mutex lock_;
  std::condition_variable wake_;   // the sync thread: files named, or stopping
  std::condition_variable done_;   // Drain: a round ended
  Round dirty_;                    // named since the last round
  std::uint64_t named_ = 0;        // tickets handed out: files named so far
  std::uint64_t synced_ = 0;       // every file named up to this ticket is synced
  std::deque<Pending> pending_;    // reveals waiting, in order
  bool releasing_ = false;         // a thread is in RunReady: reveals run one at a time
  bool stop_ = false;
  // The last failed round covered the tickets (failed_from_, failed_upto_]. Rounds end in
  // order and the reveals a round covers run before the next round starts, so a reveal ready
  // to run belongs to the last round or to none that failed.
  std::uint64_t failed_from_ = 0;
  std::uint64_t failed_upto_ = 0;
  QX_RESULT failed_rc_ = QX_OK;
  Figures figures_;
  std::thread thread_;
};

}  // namespace nbibllog
