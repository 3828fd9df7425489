// Strong random bytes: the runtime generator and the crypto generator.
//
// Both generators work alike. Each has an entropy pool of its own (entropy_pool.h) that
// gathers from the sources of entropy_sources.h, and hands out ChaCha20 output under keys
// drawn from the pool with forgetting, so that neither the pool nor a generator's buffer
// reveals bytes already handed out. They reseed (gather again) when their reseed epoch moves:
// the interval between reseeds starts at 3 s and triples, up to 180 s, with every gathering
// the platform generator took part in.
//
//   runtime generator  QX_RandomBytes, QX_RandomU32/U64, QX_RandomAddEntropy; one 512-byte
//                      block under one lock; reseeds when a refill finds the interval passed.
//   crypto generator   QX_CryptoKeyMaterial and the crypto library's entropy call-back
//                      QX_CryptoEntropy; four 1024-byte slots, each with its own lock, so
//                      concurrent callers rarely wait for each other; a one-shot timer asks for
//                      the reseed when the interval has passed.
//
// Both start on first use and live until the process ends. A child made by fork() reseeds
// both before its next bytes, so parent and child never hand out the same bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "qxpr/result.h"
#include "qxpr/thread.h"

// Fills `len` bytes at `buf` with strong random bytes from the runtime generator. The caller
// owns `buf`. QX_OK; QX_EINVAL for a negative length or a null `buf` with a length above 0.
// A length of 0 touches nothing.
QX_RESULT QX_RandomBytes(void* buf, std::int64_t len);

// A strong random 32-bit or 64-bit value from the runtime generator.
std::uint32_t QX_RandomU32();
std::uint64_t QX_RandomU64();

// Feeds the caller's `value` (with its size and address) into the runtime generator's pool and
// makes the generator drop the bytes it holds ready, so that the next request depends on it.
void QX_RandomAddEntropy(std::uint64_t value);

// Fills `len` bytes at `buf` with key material from the crypto generator, starting the
// generator first if needed. The caller owns `buf`. QX_OK; QX_EINVAL for a negative length or
// a null `buf` with a length above 0 (the generator is started all the same).
QX_RESULT QX_CryptoKeyMaterial(void* buf, std::int64_t len);

// The entropy call-back for the crypto library's generators (the f_entropy of Mbed TLS's
// seeding functions): fills `len` bytes at `buf` as QX_CryptoKeyMaterial does. `context` is
// not used. Returns 0, or MBEDTLS_ERR_ENTROPY_SOURCE_FAILED for a null `buf` with a length
// above 0.
int QX_CryptoEntropy(void* context, unsigned char* buf, std::size_t len);

namespace qxpr {

// True for a request the generators accept: a length of 0 or more, and a buffer unless the
// length is 0.
constexpr bool ValidRandomRequest(const void* buf, std::int64_t len) {
  return len >= 0 && (buf != nullptr || len == 0);
}

// The building blocks of the reseed schedule, shared by both generators.

inline constexpr std::uint32_t kReseedFirstInterval = 3;  // seconds
inline constexpr std::uint32_t kReseedMaxInterval = 180;  // seconds

// The interval after a gathering whose ORed source mask is `mask`: three times `interval`,
// at most kReseedMaxInterval, when the platform generator took part; else `interval` again.
std::uint32_t NextReseedInterval(std::uint32_t interval, std::uint32_t mask);

// True when a reseed is due at the monotonic second `now`, the next reseed being planned for
// `next`: the moment has passed, or the clock went back by more than kReseedMaxInterval
// seconds (then `next` lies implausibly far ahead). Both count as the difference, taken as an
// unsigned number, exceeding kReseedMaxInterval.
bool ReseedDue(std::uint64_t next, std::uint64_t now);

// The reseed flag and epoch of one generator. Anyone (the timer included) may request a
// reseed; the next reader of the epoch takes the request up and moves the epoch on by one,
// which tells the generator to drop its buffered bytes and gather afresh. A request made while
// another is being taken up is not lost: it moves the epoch once more.
class ReseedEpoch {
 public:
  void Request() noexcept;

  // The epoch, after taking up a pending request.
  std::uint64_t Current() noexcept;

 private:
  enum Flag : std::uint32_t { kDone = 0, kRequested = 1, kInProgress = 2 };
  std::atomic<std::uint32_t> flag_{kDone};
  std::atomic<std::uint64_t> epoch_{0};
};

// A one-shot, re-armable timer: each Arm() plans one call of `fn(context)` on the timer's own
// thread, replacing the call planned before. The thread is the runtime's (QX_ThreadInit,
// named "qx-timer"), started by the first Arm() and waiting on the monotonic clock; it ends
// and is joined when the timer is stopped: by Stop(), by the destructor, and for every timer
// of the process at exit (an atexit handler, so no thread of the timer outlives main: the
// sanitizers' exit checks see only threads they know). A child made by fork() has no copy of
// the thread: there every timer counts as stopped. Once stopped, a timer plans nothing more
// (Arm answers QX_EBADF), so its owner falls back to its own checks; the generators do.
// The call-back runs with no lock of the timer held; Stop() and the destructor wait for a
// call-back that has begun, so `context` need only outlive the timer.
class OneShotTimer {
 public:
  using Callback = void (*)(void* context);

  // Creates the timer, not armed and without its thread yet.
  OneShotTimer(Callback fn, void* context) noexcept;
  // Stop().
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // False once the timer is stopped (Stop(), the process exiting, or in a forked child).
  // Lock-free: cheap enough for every draw of a generator.
  bool valid() const noexcept;

  // Plans the call `ms` milliseconds from now (0 counts as 1), starting the thread on the
  // first call. QX_OK; QX_EBADF for a stopped timer; the failure of the thread's start.
  QX_RESULT Arm(std::uint32_t ms) noexcept;

  // Cancels the planned call, waits for a call-back that has begun, ends the thread and joins
  // it. For good: later Arm() calls answer QX_EBADF. Not from the call-back itself.
  void Stop() noexcept;

  // True while the timer's thread exists (it is started by the first Arm()). For tests.
  bool HasThread() const noexcept;

  // Stops every timer of the process; what the atexit handler does.
  static void StopAll() noexcept;

 private:
  friend struct TimerRegistry;  // random.cpp: the process's timers, for exit and fork

  static std::intptr_t ThreadBody(void* self);
  void Run();

  const Callback fn_;
  void* const context_;
  mutable std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  QX_THREAD* thread_ = nullptr;  // the timer's thread, once started
  std::optional<std::chrono::steady_clock::time_point> due_;  // the planned call
  std::atomic<bool> stopped_{false};  // no more calls planned, ever (read without the lock)
  bool quit_ = false;      // the thread is asked to end
  bool orphaned_ = false;  // in a forked child: thread_ is the parent's and not joined here
  OneShotTimer* prev_ = nullptr;  // the process's list of timers (TimerRegistry's lock)
  OneShotTimer* next_ = nullptr;
};

// The count of bytes the runtime generator holds ready for the next request. For diagnostics
// and tests; it says nothing about the bytes themselves.
std::size_t RandomBufferedBytes();

}  // namespace qxpr
