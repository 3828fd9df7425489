// Group commit: the sync thread and the ordered reveals.
#include "nbibllog/sync_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <vector>

#include "qxpr/file_syscalls.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

constexpr char kCategory[] = "NBIBLLOG";

}  // namespace

SyncGroup::SyncGroup() : thread_([this] { Loop(); }) {}

SyncGroup::~SyncGroup() {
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
  if (const QX_RESULT rc = QX_FileFlush(file); rc != QX_OK) return rc;
  struct stat st{};
  if (::fstat(file->fd, &st) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
  const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  std::lock_guard l(lock_);
  if (!dirty_.contains(id)) {
    const int copy = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return QX_TRACE_ERRNO(kCategory, "dup", errno);
    dirty_.emplace(id, copy);
  }
  ++named_;
  ++figures_.covered;
  wake_.notify_one();
  return QX_OK;
}

void SyncGroup::After(Reveal reveal) {
  std::unique_lock l(lock_);
  pending_.push_back(Pending{named_, std::move(reveal)});
  if (!releasing_ && pending_.front().ticket <= synced_) RunReady(l, false);
}

void SyncGroup::Drain() {
  std::unique_lock l(lock_);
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
    std::map<FileId, int> files;
    files.swap(dirty_);
    const std::uint64_t from = synced_;
    const std::uint64_t upto = named_;
    l.unlock();
    const QX_RESULT rc = SyncRound(files);
    l.lock();
    ++figures_.rounds;
    figures_.syncs += files.size();
    if (rc != QX_OK) {
      ++figures_.failed;
      failed_from_ = from;
      failed_upto_ = upto;
      failed_rc_ = rc;
    }
    synced_ = upto;
    // The reveals of this round run before the next round starts (ResultFor relies on it).
    done_.wait(l, [&] { return !releasing_; });
    RunReady(l, true);
    done_.notify_all();
  }
}

namespace {

// fdatasync of `fd`, then its close: QX_OK or the sync's failure.
QX_RESULT SyncAndClose(int fd) {
  QX_RESULT rc = QX_OK;
  if (qxpr::RetryIntr([&] { return qxpr::Sys().fdatasync(fd); }) != 0) {
    rc = QX_TRACE_ERRNO(kCategory, "fdatasync", errno);
  }
  ::close(fd);
  return rc;
}

}  // namespace

QX_RESULT SyncGroup::SyncRound(const std::map<FileId, int>& files) {
  // The files are synced at once, each on a thread of its own but the first: the round takes
  // about one sync time rather than one per file, and the journal commits the size changes of
  // the appended files together.
  std::vector<QX_RESULT> results(files.size(), QX_OK);
  std::vector<std::thread> helpers;
  std::size_t i = 0;
  for (auto it = std::next(files.begin(), files.empty() ? 0 : 1); it != files.end(); ++it) {
    const int fd = it->second;
    QX_RESULT* out = &results[++i];
    helpers.emplace_back([fd, out] { *out = SyncAndClose(fd); });
  }
  if (!files.empty()) results[0] = SyncAndClose(files.begin()->second);
  for (std::thread& t : helpers) t.join();
  for (const QX_RESULT rc : results)
    if (rc != QX_OK) return rc;
  return QX_OK;
}

QX_RESULT SyncGroup::ResultFor(std::uint64_t ticket) const {
  return ticket > failed_from_ && ticket <= failed_upto_ ? failed_rc_ : QX_OK;
}

void SyncGroup::RunReady(std::unique_lock<std::mutex>& l, bool after_round) {
  releasing_ = true;
  while (!pending_.empty() && pending_.front().ticket <= synced_) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    const QX_RESULT rc = ResultFor(p.ticket);
    ++figures_.reveals;
    if (after_round) ++figures_.held;
    l.unlock();
    p.reveal(rc);
    l.lock();
  }
  releasing_ = false;
  done_.notify_all();
}

}  // namespace nbibllog
