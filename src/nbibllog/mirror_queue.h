// The mirror's pending-path queue: export file paths whose open or lock failed, handed from
// the writers to the retry thread.
//
// A ring of fixed-size items with a mutex and two condition variables. Writers never wait
// (a full queue drops the path: the retry thread already knows that file is unreachable); the
// retry thread waits for a path as long as its next check is due.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "qxpr/result.h"

namespace nbibllog {

class MirrorPathQueue {
 public:
  // At most this many paths wait, each shorter than kItemSize bytes.
  static constexpr std::size_t kCapacity = 10;
  static constexpr std::size_t kItemSize = 260;

  MirrorPathQueue() = default;
  MirrorPathQueue(const MirrorPathQueue&) = delete;
  MirrorPathQueue& operator=(const MirrorPathQueue&) = delete;

  // Puts `path` at the end, waiting up to `wait_ms` for room. QX_OK; QX_ENOBUFS when the queue
  // was still full when the wait ran out; QX_ENAMETOOLONG for a path of kItemSize bytes or
  // more; QX_EINTR once the queue is closed.
  QX_RESULT Put(std::string_view path, std::int64_t wait_ms);

  // Takes the oldest path into `*path`, waiting up to `wait_ms` for one. QX_OK; QX_ENOENT
  // when the wait ran out with the queue empty; QX_EINTR once the queue is closed.
  QX_RESULT Take(std::string* path, std::int64_t wait_ms);

  // Closes the queue: waiters wake, and every later call answers QX_EINTR.
  void Close();

 private:
  std::mutex lock_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::array<std::array<char, kItemSize>, kCapacity> items_{};
  std::size_t head_ = 0;   // the oldest item
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace nbibllog
