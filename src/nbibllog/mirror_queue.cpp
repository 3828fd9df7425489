// The pending-path queue.
#include "nbibllog/mirror_queue.h"

#include <chrono>
#include <cstring>

namespace nbibllog {

QX_RESULT MirrorPathQueue::Put(std::string_view path, std::int64_t wait_ms) {
  // A path must leave room for the NUL that ends it in its item: 259 bytes fit in an item of 260,
  // 260 bytes do not.
  if (path.size() >= kItemSize) return QX_ENAMETOOLONG;
  std::unique_lock hold(lock_);
  // A negative wait counts as zero, which only checks the predicate once and returns at once.
  not_full_.wait_for(hold, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                     [this] { return closed_ || count_ < kCapacity; });
  // Closing wins over room: a closed queue answers QX_EINTR even when a slot is free.
  if (closed_) return QX_EINTR;
  if (count_ == kCapacity) return QX_ENOBUFS;
  // The free slot follows the last item around the ring: with head_ 1 and count_ 9 it is slot 0.
  std::array<char, kItemSize>& item = items_[(head_ + count_) % kCapacity];
  // Zeroing the whole item leaves the NUL after the path that Take's assign stops at.
  item.fill('\0');
  std::memcpy(item.data(), path.data(), path.size());
  ++count_;
  not_empty_.notify_one();
  return QX_OK;
}

QX_RESULT MirrorPathQueue::Take(std::string* path, std::int64_t wait_ms) {
  std::unique_lock hold(lock_);
  not_empty_.wait_for(hold, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                      [this] { return closed_ || count_ > 0; });
  if (closed_) return QX_EINTR;
  if (count_ == 0) return QX_ENOENT;
  path->assign(items_[head_].data());
  head_ = (head_ + 1) % kCapacity;
  --count_;
  not_full_.notify_one();
  return QX_OK;
}

void MirrorPathQueue::Close() {
  {
    // Set under the lock, so a waiter cannot miss it between checking its predicate and starting
    // to wait.
    std::lock_guard hold(lock_);
    closed_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

}  // namespace nbibllog
