// Group commit: the sync thread and the ordered reveals.
#include "nbibllog/sync_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "qxpr/file_syscalls.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

constexpr char kCategory[] = "NBIBLLOG";

}  // namespace

// The sync thread runs Loop from construction on, and Loop is the only place where synced_ moves
// forward.
SyncGroup::SyncGroup() : thread_([this] { Loop(); }) {}

SyncGroup::~SyncGroup() {
  // Draining first means every file named and every reveal queued before destruction is synced and
  // run; Loop returns only when stop_ is set and dirty_ is empty.
  Drain();
  {
    std::lock_guard l(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

QX_RESULT SyncGroup::Covers(QX_FILE* file) {
  if (file == nullptr || file->marker != QX_FILE_MARKER) return QX_EINVAL;
  // Flushing puts the buffered bytes in the kernel before the sync; the duplicate below is owned
  // and closed by the group, so the caller may close its file meanwhile.
  if (const QX_RESULT rc = QX_FileFlush(file); rc != QX_OK) return rc;
  struct stat st{};
  if (::fstat(file->fd, &st) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
  const int copy = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return QX_TRACE_ERRNO(kCategory, "dup", errno);
  Name({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
       {copy, false});
  return QX_OK;
}

QX_RESULT SyncGroup::CoversFolder(const char* path) {
  if (path == nullptr) return QX_EINVAL;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return QX_TRACE_ERRNO(kCategory, "open folder", errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return QX_TRACE_ERRNO(kCategory, "fstat", e);
  }
  Name({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
       {fd, true});
  return QX_OK;
}

void SyncGroup::Name(const FileId& id, Held held) {
  std::lock_guard l(lock_);
  // Files are keyed by device and inode, so naming a file already waiting keeps the first
  // descriptor and closes the new one; named_ still grows, so each call takes a ticket.
  if (!dirty_.emplace(id, held).second) ::close(held.fd);
  ++named_;
  ++figures_.covered;
  wake_.notify_one();
}

void SyncGroup::After(Reveal reveal) {
  std::unique_lock l(lock_);
  // The ticket is the number of names so far: after 5 names with synced_ at 3, the reveal waits
  // for the round that takes synced_ to 5 or more.
  pending_.push_back(Pending{named_, std::move(reveal)});
  // While another thread is releasing, it finds this reveal in its own loop, in order.
  if (!releasing_ && pending_.front().ticket <= synced_) RunReady(l, false);
}

void SyncGroup::AfterAndWait(Reveal reveal) {
  auto ran = std::make_shared<bool>(false);
  After([this, ran, r = std::move(reveal)](QX_RESULT rc) {
    r(rc);
    // Setting the flag under the lock means the waiter below cannot miss it between its check and
    // its sleep; RunReady's notify_all wakes it.
    std::lock_guard l(lock_);
    *ran = true;
  });
  std::unique_lock l(lock_);
  wake_.notify_one();
  done_.wait(l, [&] { return *ran; });
}

void SyncGroup::Drain() {
  std::unique_lock l(lock_);
  // Only names made before this call are waited for; later ones do not hold it up.
  const std::uint64_t target = named_;
  wake_.notify_one();
  done_.wait(l, [&] {
    return synced_ >= target && !releasing_ &&
           (pending_.empty() || pending_.front().ticket > target);
  });
}

SyncGroup::Figures SyncGroup::figures() const {
  std::lock_guard l(lock_);
  return figures_;
}

void SyncGroup::Loop() {
  std::unique_lock l(lock_);
  for (;;) {
    wake_.wait(l, [&] { return stop_ || !dirty_.empty(); });
    if (dirty_.empty()) return;  // stopping, nothing left
    Round files;
    files.swap(dirty_);
    // This round covers tickets from+1 through upto, the names made before dirty_ was taken.
    const std::uint64_t from = synced_;
    const std::uint64_t upto = named_;
    // Names and reveals queued while the lock is down go to the next round.
    l.unlock();
    Round retry;
    const QX_RESULT rc = SyncRound(files, &retry);
    l.lock();
    // Failed folders go back for the next round; if the same folder was named again meanwhile, the
    // newer descriptor is kept.
    for (const auto& [id, held] : retry)
      if (!dirty_.emplace(id, held).second) ::close(held.fd);
    ++figures_.rounds;
    figures_.syncs += files.size();
    if (rc != QX_OK) {
      ++figures_.failed;
      // Only the latest failed range is kept: from 3 and upto 7 make tickets 4 through 7 reveal
      // rc.
      failed_from_ = from;
      failed_upto_ = upto;
      failed_rc_ = rc;
    }
    // synced_ moves on after a failure too, so the reveals still run and carry the failure through
    // ResultFor.
    synced_ = upto;
    // The reveals of this round run before the next round starts (ResultFor relies on it).
    done_.wait(l, [&] { return !releasing_; });
    RunReady(l, true);
    done_.notify_all();
  }
}

namespace {

// fsync (a folder) or fdatasync of `fd`: QX_OK or the failure.
QX_RESULT SyncOne(int fd, bool folder) {
  const auto& sys = qxpr::Sys();
  if (qxpr::RetryIntr([&] { return folder ? sys.fsync(fd) : sys.fdatasync(fd); }) == 0) {
    return QX_OK;
  }
  return QX_TRACE_ERRNO(kCategory, folder ? "fsync" : "fdatasync", errno);
}

}  // namespace

QX_RESULT SyncGroup::SyncRound(const Round& round, Round* retry) {
  // The files are synced at once, each on a thread of its own but the first: the round takes
  // about one sync time rather than one per file, and the journal commits the size changes of
  // the appended files together.
  std::vector<QX_RESULT> results(round.size(), QX_OK);
  std::vector<std::thread> helpers;
  std::size_t i = 0;
  for (const auto& [id, held] : round) {
    // The results follow the map's order, so the second pass pairs each result with its file.
    QX_RESULT* out = &results[i++];
    if (i == 1) continue;  // the first is this thread's
    try {
      helpers.emplace_back([held, out] { *out = SyncOne(held.fd, held.folder); });
    } catch (const std::system_error&) {
      *out = SyncOne(held.fd, held.folder);  // no thread to be had: synced here, in turn
    }
  }
  if (!round.empty()) results[0] = SyncOne(round.begin()->second.fd, round.begin()->second.folder);
  for (std::thread& t : helpers) t.join();
  QX_RESULT first = QX_OK;
  i = 0;
  for (const auto& [id, held] : round) {
    const QX_RESULT rc = results[i++];
    if (rc != QX_OK && first == QX_OK) first = rc;
    // Only folders are kept for a retry; every other descriptor is closed here.
    if (rc != QX_OK && held.folder) {
      retry->emplace(id, held);
    } else {
      ::close(held.fd);
    }
  }
  return first;
}

QX_RESULT SyncGroup::ResultFor(std::uint64_t ticket) const {
  return ticket > failed_from_ && ticket <= failed_upto_ ? failed_rc_ : QX_OK;
}

void SyncGroup::RunReady(std::unique_lock<std::mutex>& l, bool after_round) {
  // releasing_ keeps reveals in ticket order: while one thread runs them, After and Loop leave the
  // rest to it.
  releasing_ = true;
  while (!pending_.empty() && pending_.front().ticket <= synced_) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    const QX_RESULT rc = ResultFor(p.ticket);
    ++figures_.reveals;
    if (after_round) ++figures_.held;
    // The reveal runs without the lock, so it may lock the group itself, as AfterAndWait's wrapper
    // does.
    l.unlock();
    p.reveal(rc);
    l.lock();
  }
  releasing_ = false;
  done_.notify_all();
}

}  // namespace nbibllog
