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

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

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

// A one-shot, re-armable timer: each Arm() plans one call of `fn(context)` on a thread of its
// own, replacing the call planned before. Built on a POSIX timer with thread notification
// (timer_create with SIGEV_THREAD on the monotonic clock): the kernel keeps the due time, so
// re-arming costs one call and no thread waits while nothing is planned. A call-back that has
// begun may still be running after the timer is destroyed: `context` must outlive the timer's
// last call-back (the generators' timers live as long as the process).
class OneShotTimer {
 public:
  using Callback = void (*)(void* context);

  // Creates the timer, not armed; check valid().
  OneShotTimer(Callback fn, void* context) noexcept;
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // False when the platform refused the timer (the failure was traced).
  bool valid() const noexcept { return valid_; }

  // Plans the call `ms` milliseconds from now (0 counts as 1). QX_OK; QX_EBADF for a timer
  // that is not valid; the converted, traced platform failure.
  QX_RESULT Arm(std::uint32_t ms) noexcept;

 private:
  static void Notify(union sigval value);

  Callback fn_;
  void* context_;
  timer_t id_{};
  bool valid_ = false;
};

// The count of bytes the runtime generator holds ready for the next request. For diagnostics
// and tests; it says nothing about the bytes themselves.
std::size_t RandomBufferedBytes();

}  // namespace qxpr
